# The two commands a newcomer needs: `make run` and `make test` (see README.md).
BUILD     ?= build
JOBS      ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all setup configure build test run cluster bench asan tsan fuzz tidy format clean torture

all: build

setup:
	@sh scripts/setup.sh

configure: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DVELMORRA_WERROR=ON $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The differential test against SQLite at a million records (minutes); its
# short run is part of `make test`. TORTURE_SEED=N replays one seed.
torture: build
	cd $(BUILD) && TORTURE_LONG=1 ./tests/torture/table_torture_tests --gtest_filter=Torture.Long

# Builds only what runs: the module, the host and the tool.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target Velmorra2009 velmorra-host vdb
	@sh scripts/run.sh $(BUILD)

# N hosts (default 3) behind nginx on one address; see README.md.
N ?= 3
cluster: configure
	cmake --build $(BUILD) -j $(JOBS) --target Velmorra2009 velmorra-host
	@sh scripts/cluster.sh $(N) $(BUILD)

bench:
	@EXTRA_PACKAGES="debian-handbook sqlite3" sh scripts/setup.sh
	cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DVELMORRA_BENCH=ON $(CMAKE_ARGS)
	cmake --build $(BUILD)-bench -j $(JOBS)
	@sh scripts/bench.sh $(BUILD)-bench

# The long crash run: the vdb process stopped before every file operation of many random workloads.
CRASH_ROUNDS ?= 200
crash: build
	cd $(BUILD)/tools/vdb && VDB_CRASH_ROUNDS=$(CRASH_ROUNDS) ./vdb_tool_tests --gtest_filter='CommitFaults.AStopped*'

# The whole suite under AddressSanitizer and UBSan, with the invariant checks on
# (the Asan build type defines VDB_CHECK_INVARIANTS).
asan: setup
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=Asan $(CMAKE_ARGS)
	cmake --build $(BUILD)-asan -j $(JOBS)
	cd $(BUILD)-asan && ctest --output-on-failure -j $(JOBS)

# Every fuzz target under libFuzzer (clang), FUZZ_TIME seconds each (default 60).
fuzz: setup
	CXX=clang++ CC=clang cmake -S . -B $(BUILD)-fuzz -DCMAKE_BUILD_TYPE=Fuzz -DVDB_EXPR_FUZZ=ON -DVDB_TABLE_FUZZ=ON $(CMAKE_ARGS)
	cmake --build $(BUILD)-fuzz -j $(JOBS) --target expr_lexer_fuzz expr_parser_fuzz expr_check_fuzz expr_textsearch_fuzz table_files_fuzz
	@sh scripts/fuzz.sh . $(BUILD)-fuzz

# The threaded parts under ThreadSanitizer: the application (32 sessions
# searching at once on one shared book image), the web layer, the host and the
# components. TSAN_FILTER narrows them to some tests (a GoogleTest filter).
TSAN_FILTER ?= *
TSAN_BINARIES = app/velmorra_app_tests webhost/webframe_tests engine/components/vdb_components_tests host/velmorra_host_tests
tsan: setup
	cmake -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=Tsan $(CMAKE_ARGS)
	cmake --build $(BUILD)-tsan -j $(JOBS) --target $(notdir $(TSAN_BINARIES)) velmorra-host host_test_module
	cd $(BUILD)-tsan && for t in $(TSAN_BINARIES); do \
	  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ./$$t --gtest_filter='$(TSAN_FILTER)' || exit 1; done

# clang-tidy's naming and unused-code checks (.clang-tidy) over every source.
tidy: build
	@sh scripts/tidy.sh $(BUILD) $(FILES)

# Rewrites every C++ source by .clang-format (the test "format" checks it).
format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(BUILD)-bench $(BUILD)-asan $(BUILD)-tsan $(BUILD)-fuzz
