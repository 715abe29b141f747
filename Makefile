# make run ARGS='--help'   installs what is missing, builds, runs vn-cli with ARGS; standard
#                          output carries only what vn-cli prints (the rest goes to stderr)
# make test                installs what is missing, builds, runs every test
MAKEFLAGS += --no-print-directory
PRESET ?= release
BUILD_DIR := $(if $(filter release,$(PRESET)),build,build-$(PRESET))
ARGS ?=

.PHONY: deps test-deps configure build quiet-build run test unit e2e asan asan-e2e fuzz format format-check check-includes bench clean

deps:
	@scripts/install-deps.sh

# The test programs and the e2e scenarios run the Node fakes, which need tests/node_modules.
test-deps:
	@scripts/install-deps.sh --tests

configure:
	@test -f $(BUILD_DIR)/build.ninja || cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET)

# Only the program, and nothing of the build on standard output, so that `make run ARGS=... | jq .`
# reads the program's output alone (scripts/quiet-build.sh: a failed build shows its log on stderr).
quiet-build: configure
	@scripts/quiet-build.sh $(PRESET) vn-cli $(BUILD_DIR)/quiet-build.log

run: deps quiet-build
	@./$(BUILD_DIR)/vn-cli $(ARGS)

unit: build test-deps
	@ctest --preset $(PRESET)

e2e: build test-deps
	@cd tests && VN_CLI_BIN=$(CURDIR)/$(BUILD_DIR)/vn-cli node --test --test-concurrency=8 e2e/

test: deps test-deps
	@$(MAKE) unit e2e

asan: deps test-deps
	@$(MAKE) PRESET=asan unit

# End-to-end tests against the sanitized binary, failing on any sanitizer report (default: the
# hardening tests; E2E='e2e/x.test.mjs ...' for others).
E2E ?=
asan-e2e: deps test-deps
	@$(MAKE) PRESET=asan build
	@scripts/asan-e2e.sh $(E2E)

# The decoders, the socket.io packet parser and the cookie readers under libFuzzer, FUZZ_SECONDS each.
FUZZ_SECONDS ?= 60
fuzz: deps
	@scripts/fuzz-records.sh $(FUZZ_SECONDS)
	@scripts/fuzz-sio.sh $(FUZZ_SECONDS)
	@scripts/fuzz-cookies.sh $(FUZZ_SECONDS)

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

format-check:
	@git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

# Fails on an #include that runs upward between packages, or on DEPS that say otherwise.
check-includes:
	@scripts/check-includes.sh

bench: deps build
	@scripts/bench-startup.sh $(BUILD_DIR)/vn-cli
	@scripts/bench-version.sh $(BUILD_DIR)/vn-cli
	@scripts/bench-files.sh $(BUILD_DIR)/tests/bench/bench_files
	@scripts/bench-records.sh $(BUILD_DIR)
	@scripts/bench-http.sh $(BUILD_DIR)
	@scripts/bench-projects.sh $(BUILD_DIR)/vn-cli
	@scripts/bench-projects-export.sh $(BUILD_DIR)/vn-cli
	@scripts/bench-members.sh $(BUILD_DIR)/vn-cli
	@scripts/bench-apps.sh $(BUILD_DIR)/vn-cli
	@scripts/bench-images.sh $(BUILD_DIR)/vn-cli
	@scripts/bench-distros.sh $(BUILD_DIR)/vn-cli
	@scripts/bench-local-status.sh $(BUILD_DIR)/tests/bench/bench_local_status
	@scripts/bench-relay.sh $(BUILD_DIR)/vn-cli
	@node tests/bench/builds_monitor_bench.mjs $(BUILD_DIR)/vn-cli
	@node tests/bench/downloads_bench.mjs $(BUILD_DIR)/vn-cli
	@node tests/bench/tests_console_bench.mjs $(BUILD_DIR)/vn-cli
	@node tests/bench/local_package_bench.mjs $(BUILD_DIR)/vn-cli
	@node tests/bench/users_get_bench.mjs $(BUILD_DIR)/vn-cli
	@node tests/bench/cookies_bench.mjs $(BUILD_DIR)/vn-cli

clean:
	rm -rf build build-debug build-asan
