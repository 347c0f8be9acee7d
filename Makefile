# The commands a new user needs: `make run`, `make test` and `make package`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: run test build configure packages package clean fuzz-long

packages:
	@tools/ensure-packages

configure: packages
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# Every test, then `make run` itself on a virtual display (tools/check-run).
# Ends by listing every skipped test with its reason, whatever the outcome.
test: build
	@tools/check-layers
	@tools/setup-test-printer
	@status=0; \
	(cd $(BUILD_DIR) && ctest --output-on-failure --timeout 300 -j $(JOBS)) || status=$$?; \
	if [ $$status -eq 0 ]; then tools/check-run $(BUILD_DIR) || status=$$?; fi; \
	if [ $$status -eq 0 ]; then tools/check-robustness || status=$$?; fi; \
	if [ $$status -eq 0 ]; then tools/check-package $(BUILD_DIR) || status=$$?; fi; \
	tools/list-skipped-tests $(BUILD_DIR); \
	if [ -f build-asan/Testing/Temporary/LastTest.log ]; then tools/list-skipped-tests build-asan; fi; \
	exit $$status

# Each fuzz target for FUZZ_SECONDS (ten minutes unless told), or until it
# has run FUZZ_RUNS inputs; FUZZ_TARGETS picks some. Then a table per
# target: inputs run, inputs a second, edges covered, findings.
FUZZ_SECONDS ?= 600
fuzz-long: packages
	@tools/check-robustness --fuzz-only --long $(FUZZ_SECONDS) \
		$(if $(FUZZ_RUNS),--runs $(FUZZ_RUNS)) $(if $(FUZZ_TARGETS),--targets "$(FUZZ_TARGETS)")

# Only the program and the simulated instrument, after making sure there is
# a display to show the window on. The program records in RUN_FOLDER.
RUN_FOLDER ?= .
run: packages
	@tools/run-with-simulator --check-display
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target ostrel-vibrations vibsim
	@tools/run-with-simulator $(BUILD_DIR) $(RUN_FOLDER)

# build/ostrel-vibrations_<version>_amd64.deb; install it with
# `sudo apt install ./build/ostrel-vibrations_*.deb`. Built in a folder of its
# own without the tests and benchmarks: everything else is what install()
# rules may put into the package.
package: packages
	@tools/ensure-packages dpkg-dev file
	@cmake -S . -B $(BUILD_DIR)/deb -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DOSTREL_BUILD_TESTS=OFF -DOSTREL_BUILD_BENCHMARKS=OFF >/dev/null
	@cmake --build $(BUILD_DIR)/deb -j $(JOBS)
	@cd $(BUILD_DIR)/deb && cpack -G DEB -B "$(abspath $(BUILD_DIR))"
	@rm -rf $(BUILD_DIR)/_CPack_Packages

clean:
	rm -rf $(BUILD_DIR)
