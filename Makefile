# User-facing targets: `make run`, `make test`, `make bench`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: deps configure build run test bench clean test-asan test-tsan

deps:
	bash scripts/install-deps.sh

configure: deps
	@if [ ! -f $(BUILD)/build.ninja ]; then \
	  cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS); \
	fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/src/app/kyveditor $(ARGS)

# Seconds per test; the sanitizer targets scale it with the tests' own limits
# (tests/support/time_scale.h).
TEST_TIMEOUT ?= 300
SANITIZER_TIME_SCALE = 10

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout $(TEST_TIMEOUT)

# The test suites built with sanitizers, each in a build folder of its own.
SANITIZER_JOBS ?= $(JOBS)
SANITIZER_CMAKE_ARGS ?=
# The crash capture owns SIGSEGV (its test checks that), so the sanitizers
# leave that signal alone.
test-asan:
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:handle_segv=0 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/sanitizers/lsan.supp \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  $(MAKE) test BUILD=build-asan JOBS=$(SANITIZER_JOBS) TEST_TIMEOUT=$$(( 300 * $(SANITIZER_TIME_SCALE) )) \
	  CMAKE_ARGS="-DKYV_SANITIZE=address,undefined $(SANITIZER_CMAKE_ARGS)"

test-tsan:
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:handle_segv=0:suppressions=$(CURDIR)/scripts/sanitizers/tsan.supp \
	  $(MAKE) test BUILD=build-tsan JOBS=$(SANITIZER_JOBS) TEST_TIMEOUT=$$(( 300 * $(SANITIZER_TIME_SCALE) )) \
	  CMAKE_ARGS="-DKYV_SANITIZE=thread $(SANITIZER_CMAKE_ARGS)"

bench: build
	@set -e; for b in $(BUILD)/bench/bench_*; do \
	  [ -x "$$b" ] || continue; echo "== $$b"; "$$b" --benchmark_min_time=0.05; \
	done

clean:
	rm -rf $(BUILD)
