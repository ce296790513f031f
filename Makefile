# Two commands matter: `make run` (build and run the bundled example) and `make test`.
JOBS ?= $(shell nproc)
BUILD ?= build
TESTBUILD ?= build-test

.PHONY: setup build run test bench clean

setup:
	@bash scripts/setup

# Only qtx and its two modules; the tests are built by `make test` in their own folder.
build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target qtx

run: build
	bash examples/run.sh $(BUILD)

# Tests run under AddressSanitizer and UndefinedBehaviorSanitizer.
test: setup
	cmake -S . -B $(TESTBUILD) -DCMAKE_BUILD_TYPE=Debug -DQTX_SANITIZE=ON >/dev/null
	cmake --build $(TESTBUILD) -j $(JOBS)
	cd $(TESTBUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks

clean:
	rm -rf $(BUILD) $(TESTBUILD)
