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

# Ends by listing every skipped test with its reason, whatever the outcome.
test: build
	@tools/setup-test-printer
	@status=0; \
	(cd $(BUILD_DIR) && ctest --output-on-failure --timeout 300 -j $(JOBS)) || status=$$?; \
	if [ $$status -eq 0 ]; then tools/check-robustness || status=$$?; fi; \
	tools/list-skipped-tests $(BUILD_DIR); \
	if [ -f build-asan/Testing/Temporary/LastTest.log ]; then tools/list-skipped-tests build-asan; fi; \
	exit $$status

run: build
	@tools/run-with-simulator $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
