# The README's commands. Every target installs what it needs first.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
VEXA := $(BUILD_DIR)/tools/vexa/vexa
DEMO_DIR ?= $(BUILD_DIR)/demo

.PHONY: all deps configure build test test-asan test-tsan demo bench fuzz clean format format-check

# CI builds treat warnings as errors and checks the formatting before the tests.
ifeq ($(CI),true)
CMAKE_FLAGS += -DVEXA_WERROR=ON
TEST_GATES := format-check
endif

# Every C++ file we keep under version control (generated headers live in the build folder).
FORMAT_FILES = $(shell git ls-files '*.cpp' '*.h' 2>/dev/null)

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: $(TEST_GATES) build
	@ctest --test-dir $(BUILD_DIR) --output-on-failure --timeout 300 -j $(JOBS)

# The same suite under the sanitizers, each in its own build folder.
test-asan: deps
	@$(MAKE) --no-print-directory test BUILD_DIR=build-asan CMAKE_FLAGS="-DVEXA_SANITIZE=address,undefined -DVEXA_BUILD_BENCH=OFF"

test-tsan: deps
	@$(MAKE) --no-print-directory test BUILD_DIR=build-tsan CMAKE_FLAGS="-DVEXA_SANITIZE=thread -DVEXA_BUILD_BENCH=OFF"

demo: build
	@scripts/demo.sh $(VEXA) $(DEMO_DIR)

bench: build
	@scripts/bench.sh $(BUILD_DIR)

# Every libFuzzer target for FUZZ_SECONDS each, in a clang build of its own (build-fuzz/).
FUZZ_SECONDS ?= 30
fuzz: deps
	@JOBS=$(JOBS) scripts/fuzz.sh $(FUZZ_SECONDS)

format: deps
	@clang-format -i $(FORMAT_FILES)

format-check: deps
	@clang-format --dry-run --Werror $(FORMAT_FILES) || { echo "format-check: run 'make format'" >&2; exit 1; }

clean:
	rm -rf $(BUILD_DIR)
