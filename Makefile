# Entry points for a fresh machine: `make run` shows the program at work, `make test` runs the suite.
# Each target first installs the package groups it needs (scripts/install-deps.sh).
VERSION ?= dev
BUILD_DATE ?= unknown
BUILD_DIR ?= build
LINT_DIR ?= build-lint
JOBS ?= $(shell nproc)
# Compiler warnings are errors in CI builds.
WERROR ?= $(if $(filter true,$(CI)),ON,OFF)

.PHONY: program build run test lint lint-tests format bench clean

# Configures the folder $(1) with the extra cmake options $(2); cmake's output is shown only when
# it fails.
define configure
@out=$$(cmake -S . -B $(1) -G Ninja -DKESTROVA_WERROR=$(WERROR) \
	-DKESTROVA_VERSION="$(VERSION)" -DKESTROVA_BUILD_DATE="$(BUILD_DATE)" $(2) 2>&1) \
	|| { printf '%s\n' "$$out" >&2; exit 1; }
endef

# The program alone, with only what building and running it need.
program:
	@bash scripts/install-deps.sh --run
	$(call configure,$(BUILD_DIR),-DKESTROVA_TESTS=OFF)
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target kestrova-cli

# The program, the test binaries and the benchmark drivers.
build:
	@bash scripts/install-deps.sh --test
	$(call configure,$(BUILD_DIR),-DKESTROVA_TESTS=ON)
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: program
	@bash scripts/demo.sh $(BUILD_DIR)/kestrova-cli

test: build
	@ctest --test-dir $(BUILD_DIR) -j $(JOBS) --output-on-failure --timeout 600

# Every C++ file in the house style (.clang-format), then clang-tidy (.clang-tidy) over the
# program's sources. Its own folder, configured without precompiled headers, so that every file is
# checked with exactly the includes it names, and without -Werror, so that clang's own warnings
# about libstdc++ 12 (a deprecated get_temporary_buffer behind std::stable_sort) do not fail it:
# the checks are errors by themselves.
CXX_FILES = $(shell git ls-files '*.cpp' '*.hpp')
lint:
	@bash scripts/install-deps.sh --lint
	@clang-format-19 --dry-run --Werror $(CXX_FILES)
	$(call configure,$(LINT_DIR),-DKESTROVA_TESTS=OFF -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON -DKESTROVA_WERROR=OFF)
	@run-clang-tidy-19 -quiet -p $(LINT_DIR) -j $(JOBS) '^$(CURDIR)/src/'

# The same checks over the tests and the benchmark drivers: a target of its own, because on two
# cores it takes twice as long as the program's (about five minutes), more than CI can spend.
lint-tests:
	@bash scripts/install-deps.sh --lint --test
	$(call configure,$(LINT_DIR)-tests,-DKESTROVA_TESTS=ON -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON -DKESTROVA_WERROR=OFF)
	@run-clang-tidy-19 -quiet -p $(LINT_DIR)-tests -j $(JOBS) '^$(CURDIR)/(tests|bench)/'

# Rewrites every C++ file in the house style.
format:
	@bash scripts/install-deps.sh --lint
	@clang-format-19 -i $(CXX_FILES)

bench: build
	@bash bench/startup.sh $(BUILD_DIR)/kestrova-cli
	@bash bench/probe.sh $(BUILD_DIR)/kestrova-cli
	@bash bench/http.sh $(BUILD_DIR)
	@bash bench/local.sh $(BUILD_DIR)
	@bash bench/cloud.sh $(BUILD_DIR)
	@bash bench/metadata.sh $(BUILD_DIR)/kestrova-cli
	@bash bench/update-check.sh $(BUILD_DIR)/kestrova-cli-versioned
	@bash bench/mcp.sh $(BUILD_DIR)

clean:
	@rm -rf $(BUILD_DIR) $(LINT_DIR)

# npm release packages: release builds with the version stamped in, packed into dist/
# (scripts/package.sh says which platforms it could not build here).
.PHONY: package
package:
	@bash scripts/install-deps.sh --test
	@test "$(VERSION)" != dev || { echo "make package: name the release, e.g. make package VERSION=0.3.0" >&2; exit 2; }
	@bash scripts/package.sh "$(VERSION)" dist
