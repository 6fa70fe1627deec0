# The two commands a newcomer needs: `make demo` and `make test`. To install: `make install`
# (PREFIX, default /usr/local; DESTDIR for a staged install) or `make package` (a .deb).

BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_BRIEF_SECONDS ?= 6
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX     ?= /usr/local
CMAKE_FLAGS = -G Ninja -DZET_WERROR=ON

.PHONY: all deps configure build program test test-normal test-asan fuzz-build fuzz fuzz-brief demo \
        install package bench format clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# What is installed: the program, its man page and its completion (no tests, tools or benchmarks).
program: configure
	@cmake --build $(BUILD) -j $(JOBS) --target zetvupdt zetvupdt_docs

test-normal: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 600

test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DZET_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) --timeout 900

# The fuzz targets (clang's libFuzzer with ASan and UBSan) get a brief run after both suites.
test: test-normal test-asan
	@$(MAKE) --no-print-directory fuzz-brief

fuzz-build: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DZET_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target zet_fuzz

# Every fuzz target for FUZZ_SECONDS (its corpus is kept in $(FUZZ_BUILD)/fuzz/corpus).
fuzz: fuzz-build
	FUZZ_SECONDS=$(FUZZ_SECONDS) tests/fuzz/run $(FUZZ_BUILD)

fuzz-brief: fuzz-build
	FUZZ_BRIEF_SECONDS=$(FUZZ_BRIEF_SECONDS) tests/fuzz/run --brief $(FUZZ_BUILD)

# Only the program and the sample maker: the demo needs nothing else.
demo: configure
	@cmake --build $(BUILD) -j $(JOBS) --target zetvupdt make_samples
	@scripts/demo $(BUILD)

install: program
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian package, in $(BUILD): zetvupdt_VERSION_ARCH.deb (install it with dpkg -i).
package: program
	@cd $(BUILD) && cpack -G DEB

bench: deps
	@cmake -S . -B build-bench $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DZET_BENCH=ON >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@scripts/bench build-bench

format:
	@find src tests bench tools -name '*.cpp' -o -name '*.h' 2>/dev/null | xargs -r clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) build-bench
