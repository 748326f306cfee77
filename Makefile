# Entry points for a fresh machine: `make run` shows the program at work, `make test` runs the suite.
VERSION ?= dev
BUILD_DATE ?= unknown
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: deps build run test bench clean

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja \
		-DKESTROVA_VERSION="$(VERSION)" -DKESTROVA_BUILD_DATE="$(BUILD_DATE)" >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@bash scripts/demo.sh $(BUILD_DIR)/kestrova-cli

test: build
	@ctest --test-dir $(BUILD_DIR) -j $(JOBS) --output-on-failure --timeout 600

bench: build
	@bash bench/startup.sh $(BUILD_DIR)/kestrova-cli
	@bash bench/probe.sh $(BUILD_DIR)/kestrova-cli
	@bash bench/http.sh $(BUILD_DIR)
	@bash bench/local.sh $(BUILD_DIR)
	@bash bench/cloud.sh $(BUILD_DIR)
	@bash bench/metadata.sh $(BUILD_DIR)/kestrova-cli
	@bash bench/update-check.sh $(BUILD_DIR)/kestrova-cli-versioned

clean:
	@rm -rf $(BUILD_DIR)

# npm release packages: release builds with the version stamped in, packed into dist/
# (scripts/package.sh says which platforms it could not build here).
.PHONY: package
package: deps
	@test "$(VERSION)" != dev || { echo "make package: name the release, e.g. make package VERSION=0.3.0" >&2; exit 2; }
	@bash scripts/package.sh "$(VERSION)" dist
