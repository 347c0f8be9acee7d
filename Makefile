# The two commands a new user needs: `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: run test build configure packages clean

packages:
	@tools/ensure-packages

configure: packages
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@tools/setup-test-printer
	@cd $(BUILD_DIR) && ctest --output-on-failure --timeout 300 -j $(JOBS)
	@tools/check-robustness

run: build
	@tools/run-with-simulator $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
