# The two commands: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
STATION ?= $(or $(VESPERA_STATION_ROOT),$(HOME)/.local/share/vespera-station)

.PHONY: run test fuzz bench build runtime deps configure clean

deps:
	@tools/install-deps

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja

configure: $(BUILD)/build.ninja

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

# Only what running needs; the tests are built by `make test`.
runtime: deps configure
	cmake --build $(BUILD) -j $(JOBS) --target runtime

run: runtime
	@tools/run-station "$(BUILD)/bin" "$(STATION)"

# The build's gigabytes are written back first: tests that flush their files would otherwise wait
# behind them, and a wait of tens of seconds reads as a hang.
#
# Most tests wait (timers, the recorder's pace, the services) far more than they compute: three of
# them per build job keep the cores busy. Tests that must not run beside each other have locks.
TEST_JOBS ?= $(shell echo $$((3 * $(JOBS))))

# A failed run ends with what each failed test said of its failures: the full output above is
# long, and a shortened log keeps its end.
test: build
	sync
	cd $(BUILD) && { ctest --output-on-failure -j $(TEST_JOBS) || { \
	  echo '== The failures again, as the failed tests told them =='; \
	  awk '/its failures first/ {p = 1} /^== all it printed ==/ {p = 0} p' Testing/Temporary/LastTest.log | head -n 200; \
	  exit 1; }; }

# The fuzz targets need clang's libFuzzer: a clang build of its own with every library
# instrumented. Every target named fuzz_* is built and runs for FUZZ_SECONDS, seeded from the
# test fixtures; a fixed time, not a count of runs, so a loaded machine only finds less.
FUZZ_BUILD ?= $(BUILD)-fuzz
FUZZ_SECONDS ?= 60
FUZZERS ?= $$(ninja -C $(FUZZ_BUILD) -t targets all | sed -n 's/^\(fuzz_[A-Za-z0-9_]*\): phony$$/\1/p' | grep -v _autogen | sort -u)

fuzz: deps
	@command -v clang++ >/dev/null || { echo "make fuzz needs clang (apt-get install clang)"; exit 1; }
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DVESPERA_FUZZ=ON -DVESPERA_FUZZ_SECONDS=$(FUZZ_SECONDS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZERS)
	cd $(FUZZ_BUILD) && ctest --output-on-failure -j $(JOBS) -R '^fuzz_'

# Every bench_* target, built and run with BENCH_REPS repetitions interleaved in one run; each
# checks that both sides agree before it times anything. One table of medians at the end.
BENCH_REPS ?= 3
BENCHES ?= $$(ninja -C $(BUILD) -t targets all | sed -n 's/^\(bench_[A-Za-z0-9_]*\): phony$$/\1/p' | grep -v _autogen | sort -u)

bench: deps configure
	@benches="$(BENCHES)"; [ -n "$$benches" ] || { echo "no benchmarks: is Google Benchmark installed?"; exit 1; }; \
	cmake --build $(BUILD) -j $(JOBS) --target $$benches && mkdir -p $(BUILD)/bench-results && \
	rm -f $(BUILD)/bench-results/*.json && \
	for b in $$benches; do \
	  echo "== $$b"; \
	  $(BUILD)/bin/$$b --benchmark_repetitions=$(BENCH_REPS) --benchmark_enable_random_interleaving=true \
	    --benchmark_display_aggregates_only=true \
	    --benchmark_out=$(BUILD)/bench-results/$$b.json --benchmark_out_format=json || exit 1; \
	done && tools/bench-summary $(BUILD)/bench-results/*.json

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD)
