# Third-party libraries, all from Debian packages (see scripts/install-deps).
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(tomlplusplus REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(fmt REQUIRED)
find_package(CURL REQUIRED)
find_package(Boost REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)

# cmark-gfm is only the Markdown benchmark's comparison. It ships no CMake package on Debian;
# wrap the library and its extensions.
if(VORN_BENCHMARKS)
  find_library(CMARK_GFM_LIB cmark-gfm REQUIRED)
  find_library(CMARK_GFM_EXT_LIB cmark-gfm-extensions REQUIRED)
  add_library(cmark_gfm INTERFACE)
  target_link_libraries(cmark_gfm INTERFACE ${CMARK_GFM_EXT_LIB} ${CMARK_GFM_LIB})
endif()
