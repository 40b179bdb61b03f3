# The two commands that do all the set-up on a fresh Debian 12 machine:
#   make demo   builds vorn and builds the bundled example site into examples/site/public
#   make test   builds everything and runs the tests
# make asan runs the tests under AddressSanitizer and UBSan, make tsan the site model's tests
# under ThreadSanitizer; make fuzz builds the fuzzers, make bench the benchmarks.
JOBS ?= $(shell nproc)
BUILD ?= build

.PHONY: deps configure build demo test asan tsan fuzz bench format clean

deps:
	@./scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

demo: configure
	@cmake --build $(BUILD) -j $(JOBS) --target vorn
	./$(BUILD)/vorn --source $(CURDIR)/examples/site
	@echo
	@echo "Open $(CURDIR)/examples/site/public/index.html in a browser,"
	@echo "or serve the site with live reload: ./$(BUILD)/vorn server --source $(CURDIR)/examples/site"
	@echo "(then open http://localhost:1313/)"

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

asan: deps
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=ON -DVORN_BENCHMARKS=OFF >/dev/null
	@cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# ThreadSanitizer run of the tests of the modules with worker pools.
tsan: deps
	@cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_BENCHMARKS=OFF -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target publish_test source_test vornlib_test
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -R 'publish_test|source_test|vornlib_test'

fuzz: deps
	@cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVORN_FUZZ=ON -DVORN_BENCHMARKS=OFF -DVORN_WERROR=OFF >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzzers

# Builds the benchmarks (Google Benchmark programs; run one as ./build/<dir>/<name>_bench).
bench: configure
	@cmake --build $(BUILD) -j $(JOBS) --target benchmarks

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz
