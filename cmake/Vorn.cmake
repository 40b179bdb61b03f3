# The build's module functions.
#
# Every module is one static library named vorn_<module>. Its public include folder is the root
# of its layer (the top-level folder it sits in), so headers are included as "<module>/<file>.h"
# ("value/value.h", "gotime/gotime.h", "tpl/tpl.h") and a module sees only the layers it links.
# DEPS name other modules by their short name; third-party targets keep their own names.

# vorn_resolve_deps(OUT dep...): maps module names to their library targets.
function(vorn_resolve_deps out)
  set(result)
  foreach(d IN LISTS ARGN)
    if(TARGET vorn_${d})
      list(APPEND result vorn_${d})
    else()
      list(APPEND result ${d})
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# vorn_module(NAME [SOURCES ...] [DEPS ...])
function(vorn_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  vorn_resolve_deps(deps ${M_DEPS})
  get_filename_component(layer_root ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
  if(M_SOURCES)
    add_library(vorn_${name} STATIC ${M_SOURCES})
    target_include_directories(vorn_${name} PUBLIC ${layer_root})
    target_link_libraries(vorn_${name} PUBLIC ${deps})
  else()
    add_library(vorn_${name} INTERFACE)
    target_include_directories(vorn_${name} INTERFACE ${layer_root})
    target_link_libraries(vorn_${name} INTERFACE ${deps})
  endif()
endfunction()

# vorn_test(NAME SOURCES ... [DEPS ...])
# One GoogleTest executable per module, registered with CTest as one test.
function(vorn_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS" ${ARGN})
  vorn_resolve_deps(deps ${T_DEPS})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${deps} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "VORN_SOURCE_DIR=${PROJECT_SOURCE_DIR}" TIMEOUT 300)
endfunction()

# vorn_bench(NAME SOURCES ... [DEPS ...]): a Google Benchmark executable (not run by CTest).
# Every benchmark joins the `benchmarks` target.
if(VORN_BENCHMARKS AND NOT TARGET benchmarks)
  add_custom_target(benchmarks)
endif()
function(vorn_bench name)
  if(NOT VORN_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  vorn_resolve_deps(deps ${B_DEPS})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${deps} benchmark::benchmark Threads::Threads)
  add_dependencies(benchmarks ${name})
endfunction()

# vorn_fuzzer(NAME SOURCES ... [DEPS ...]): a libFuzzer target, built only with
# -DVORN_FUZZ=ON under clang (make fuzz). Every fuzzer joins the `fuzzers` target.
if(VORN_FUZZ AND NOT TARGET fuzzers)
  add_custom_target(fuzzers)
endif()
function(vorn_fuzzer name)
  if(NOT VORN_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;DEPS" ${ARGN})
  vorn_resolve_deps(deps ${F_DEPS})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${deps} Threads::Threads)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers ${name})
endfunction()

# vorn_tool(NAME SOURCES ... [DEPS ...]): a small program of the tools layer.
function(vorn_tool name)
  cmake_parse_arguments(X "" "" "SOURCES;DEPS" ${ARGN})
  vorn_resolve_deps(deps ${X_DEPS})
  add_executable(${name} ${X_SOURCES})
  target_link_libraries(${name} PRIVATE ${deps})
endfunction()
