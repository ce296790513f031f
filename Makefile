# Two commands matter: `make run` (build and run the bundled example) and `make test`.
#
# Parallel jobs: `make -j3 test` builds within make's own three job slots; `make test JOBS=3`
# gives the number outright; with neither, every core is used. The tests run with as many
# jobs as the build.
JOBS ?=
BUILD ?= build
TESTBUILD ?= build-test
FUZZBUILD ?= build-fuzz
FUZZ_SECONDS ?= 600
KILLS ?= 50
# The road campaign's seeds under make fuzz (make test runs three fixed seeds and one drawn).
CAMPAIGN_SEEDS ?= $(shell seq 1 40)
PREFIX ?= /usr/local
# WERROR=ON turns the compiler's warnings into errors (.ci/run builds so).
WERROR ?= OFF

# Evaluated when a recipe runs, when MAKEFLAGS holds make's -j and its job server.
jobcount = $(or $(JOBS),$(patsubst -j%,%,$(filter -j%,$(MAKEFLAGS))),$(shell nproc))
# cmake --build joins make's job server when there is one (the recipe lines that use it are
# marked `+`): a -j of its own would override the user's.
buildjobs = $(if $(JOBS),-j $(JOBS),$(if $(findstring jobserver,$(MAKEFLAGS)),,-j $(jobcount)))

.PHONY: setup build run install test bench bench-accuracy fuzz fuzz-build clean

setup:
	@bash scripts/setup

# Only qtx, its two modules, their catalogs and ZUNHELP: no test library is needed.
build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQTX_TESTS=OFF >/dev/null
	+cmake --build $(BUILD) $(buildjobs) --target qtx

run: build
	bash examples/run.sh $(BUILD)

# qtx in PREFIX/bin, its modules in PREFIX/lib/qtx, its message catalogs and ZUNHELP in
# PREFIX/share/qtx, the reference in PREFIX/share/doc/qtx. The installed binaries are stripped;
# build/ keeps its debug information.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX) --strip

# Tests run under AddressSanitizer and UndefinedBehaviorSanitizer.
test:
	@bash scripts/setup test
	python3 tools/check_layers.py
	cmake -S . -B $(TESTBUILD) -DCMAKE_BUILD_TYPE=Debug -DQTX_SANITIZE=ON -DQTX_TESTS=ON -DQTX_WERROR=$(WERROR) >/dev/null
	+cmake --build $(TESTBUILD) $(buildjobs)
	cd $(TESTBUILD) && ctest --output-on-failure -j $(jobcount)

# Fuzzing with libFuzzer (clang): every target of fuzz/ for FUZZ_SECONDS each, from its seed
# corpus; what it finds lands in $(FUZZBUILD)/findings-<target>/. (make test runs each
# target a few seconds through a small driver of its own, without clang.) Then the fault
# walks at every point of their steps, the failures of operator new at every call of a qtx run
# (make test walks a sample of both), and KILLS kills of an engine and a diagnose run.
# fuzz-build only builds them (.ci/run does, so that the clang build cannot rot unseen).
fuzz-build:
	@bash scripts/setup fuzz
	CC=clang CXX=clang++ cmake -S . -B $(FUZZBUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQTX_SANITIZE=ON -DQTX_FUZZ=ON >/dev/null
	+cmake --build $(FUZZBUILD) $(buildjobs) --target fuzz_program fuzz_csv fuzz_xml fuzz_catalog fuzz_model fuzz_inest \
	  fuzz_inevent fuzz_external fuzz_userfunc fuzz_score fuzz_ucmspec test_platform qtx

fuzz: fuzz-build
	bash fuzz/run.sh $(FUZZBUILD) $(FUZZ_SECONDS)
	cd $(FUZZBUILD) && QTX_WALK=full ./test_platform --gtest_filter='Faults/*'
	# operator new is replaced by preloading: under g++, whose sanitizer runtime is a shared library.
	cmake -S . -B $(TESTBUILD) -DCMAKE_BUILD_TYPE=Debug -DQTX_SANITIZE=ON -DQTX_TESTS=ON >/dev/null
	+cmake --build $(TESTBUILD) $(buildjobs) --target qtx zunqtxen zunqtxdi qtx_fail_new qtx_fail_malloc
	QTX_WALK=full bash tests/oom/walk.sh $(TESTBUILD)/qtx $(TESTBUILD)/libqtx_fail_new.so .
	# And malloc, calloc and realloc at every call of a forecasting step.
	QTX_WALK=full bash tests/oom/walk.sh $(TESTBUILD)/qtx "$(TESTBUILD)/libqtx_fail_new.so $(TESTBUILD)/libqtx_fail_malloc.so" . malloc
	# Every numeric attribute of the documents at every value of the walk (make test takes one each).
	python3 tests/programs/number_walk.py $(TESTBUILD)/qtx --full
	# The road campaign at CAMPAIGN_SEEDS, every road and data set (UCM on weekly data too).
	python3 tests/campaign/campaign.py $(TESTBUILD)/qtx $(foreach s,$(CAMPAIGN_SEEDS),--seed $(s)) --jobs $(jobcount)
	python3 fuzz/road_invariants.py $(TESTBUILD)/qtx
	bash fuzz/kill.sh $(FUZZBUILD) $(KILLS)

bench: build
	@bash scripts/setup bench
	cmake -S . -B $(BUILD) -DQTX_BENCH=ON >/dev/null
	+cmake --build $(BUILD) $(buildjobs) --target benchmarks

# Forecast accuracy and speed against R's forecast package; the table lands in
# $(BUILD)/bench-accuracy/result.txt too.
bench-accuracy: build
	@bash bench/accuracy/setup
	@test -f bench/accuracy/data/catalog.csv || Rscript bench/accuracy/export_data.R
	/usr/bin/python3 bench/accuracy/run.py $(BUILD)/qtx bench/accuracy/data $(BUILD)/bench-accuracy

clean:
	rm -rf $(BUILD) $(TESTBUILD) $(FUZZBUILD)
