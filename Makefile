# make run ARGS='--help'   installs what is missing, builds, runs vn-cli with ARGS
# make test                installs what is missing, builds, runs every test
PRESET ?= release
BUILD_DIR := $(if $(filter release,$(PRESET)),build,build-$(PRESET))
ARGS ?=

.PHONY: deps configure build run test unit e2e asan fuzz format format-check bench clean

deps:
	@scripts/install-deps.sh

configure:
	@test -f $(BUILD_DIR)/build.ninja || cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET)

run: deps build
	@./$(BUILD_DIR)/vn-cli $(ARGS)

unit: build
	@ctest --preset $(PRESET)

e2e: build
	@cd tests && VN_CLI_BIN=$(CURDIR)/$(BUILD_DIR)/vn-cli node --test --test-concurrency=8 e2e/

test: deps
	@$(MAKE) --no-print-directory unit e2e

asan: deps
	@$(MAKE) --no-print-directory PRESET=asan unit

# The decoders and the socket.io packet parser under libFuzzer, FUZZ_SECONDS each.
FUZZ_SECONDS ?= 60
fuzz: deps
	@scripts/fuzz-records.sh $(FUZZ_SECONDS)
	@scripts/fuzz-sio.sh $(FUZZ_SECONDS)

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

format-check:
	@git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

bench: deps build
	@scripts/bench-startup.sh $(BUILD_DIR)/vn-cli
	@scripts/bench-version.sh $(BUILD_DIR)/vn-cli
	@scripts/bench-files.sh $(BUILD_DIR)/tests/bench/bench_files
	@scripts/bench-http.sh $(BUILD_DIR)

clean:
	rm -rf build build-debug build-asan
