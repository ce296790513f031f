# Two commands matter: `make run` (build and run the bundled example) and `make test`.
JOBS ?= $(shell nproc)
BUILD ?= build
TESTBUILD ?= build-test
FUZZBUILD ?= build-fuzz
FUZZ_SECONDS ?= 600

.PHONY: setup build run test bench bench-accuracy fuzz clean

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

# Fuzzing with libFuzzer (clang): every target of fuzz/ for FUZZ_SECONDS each, from its seed
# corpus; what it finds lands in $(FUZZBUILD)/findings-<target>/. (make test runs each
# target a few seconds through a small driver of its own, without clang.)
fuzz:
	@bash scripts/setup clang
	CC=clang CXX=clang++ cmake -S . -B $(FUZZBUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQTX_SANITIZE=ON -DQTX_FUZZ=ON >/dev/null
	cmake --build $(FUZZBUILD) -j $(JOBS) --target fuzz_program fuzz_csv fuzz_xml fuzz_catalog
	bash fuzz/run.sh $(FUZZBUILD) $(FUZZ_SECONDS)

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks

# Forecast accuracy and speed against R's forecast package; the table lands in
# $(BUILD)/bench-accuracy/result.txt too.
bench-accuracy: build
	@bash bench/accuracy/setup
	@test -f bench/accuracy/data/catalog.csv || Rscript bench/accuracy/export_data.R
	/usr/bin/python3 bench/accuracy/run.py $(BUILD)/qtx bench/accuracy/data $(BUILD)/bench-accuracy

clean:
	rm -rf $(BUILD) $(TESTBUILD) $(FUZZBUILD)
