# Entry points for people and CI. `make test` is the one command CI runs.
# win32 cross-builds the Windows DLL and runs its tests under Wine.
PRESETS ?= native i386 asan tsan win32
JOBS ?= $(shell nproc)
# Seconds per fuzz target: a short bounded run inside `make test`, a longer
# one for `make fuzz`. The run inside `make test` is a gate, so its seed and
# its number of runs are fixed; `make fuzz` explores freely.
FUZZ_TEST_SECONDS ?= 20
FUZZ_TEST_SEED ?= 1
FUZZ_TEST_RUNS ?= 200000
FUZZ_SECONDS ?= 600

# `make bench`: each benchmark is repeated, in short runs in an order
# shuffled across all of them so that a change of machine load hits ours and
# the peers alike; the report uses the fastest repetition of each, the one
# least slowed down by whatever else the machine did.
BENCH_REPETITIONS ?= 15
BENCH_MIN_TIME ?= 0.1
# Public documents measured beside the generated inputs, chosen by shape
# (configuration tables, catalogues, arrays of small records, short strings,
# long texts, numbers, geometry, deep nesting, non-ASCII text; see
# docs/performance.md), from Debian packages that ship them as data
# (installed by scripts/install-deps); scripts/bench-corpus lays them out
# under build/bench-corpus. The readers bench also writes each as MessagePack
# and YAML.
BENCH_INPUTS ?= $(shell bash scripts/bench-corpus build/bench-corpus)
# The measuring run (and each run of `make bench-instructions`) is pinned to
# one core with taskset, by default the last core this make may use, so that
# the scheduler does not move it and other work disturbs it less; the build
# before it stays parallel. BENCH_CPU=N picks the core, BENCH_CPU=none (or
# empty) does not pin.
BENCH_CPU ?= $(shell python3 -c 'import os; print(max(os.sched_getaffinity(0)))')
BENCH_PIN = $(if $(filter-out none,$(BENCH_CPU)),taskset -c $(BENCH_CPU))
# BENCH_BASELINE=OLD_BENCH_JSON: the report shows each ratio before (from that
# run) and after (this one).
BENCH_BASELINE ?=
# BENCH_ONLY=NAME: `make bench-instructions` counts that one input only.
BENCH_ONLY ?=

# `make demo`: the reference host on this address, with its own state directory.
DEMO_LISTEN ?= 127.0.0.1:8080
DEMO_STATE ?= build/demo-state

.PHONY: demo demo-reset test deps build windows bench bench-instructions fuzz clean format lint dist dist-check

# Installs and builds only what the demo runs on this machine (the host and the
# plug-in, without tests), then runs it.
demo:
	bash scripts/install-deps demo
	cmake --preset demo >/dev/null
	cmake --build --preset demo -j $(JOBS) --target kel-host hsp-be-kel-license-agreement
	@bash tools/kel-host/demo ./build/demo/tools/kel-host/kel-host $(DEMO_LISTEN) $(DEMO_STATE)

# Forgets what the demo remembered: accepted agreements, region and locale, the token.
demo-reset:
	@if [ -e $(DEMO_STATE)/kel-host.lock ] && ! flock -n $(DEMO_STATE)/kel-host.lock true; then \
	  echo "demo-reset: a kel-host is running on $(DEMO_STATE); stop it first" >&2; exit 1; fi
	rm -rf $(DEMO_STATE)
	@echo "demo-reset: $(DEMO_STATE) is empty; the next make demo starts afresh"

test: deps
	bash scripts/check-format
	python3 scripts/check-layers
	$(MAKE) --no-print-directory lint
	@set -e; for p in $(PRESETS); do \
	  echo "=== preset $$p ==="; \
	  cmake --preset $$p >/dev/null; \
	  cmake --build --preset $$p -j $(JOBS); \
	  ctest --preset $$p -j $(JOBS); \
	done
	JOBS=$(JOBS) FUZZ_SEED=$(FUZZ_TEST_SEED) FUZZ_RUNS=$(FUZZ_TEST_RUNS) \
	  bash scripts/run-fuzzers $(FUZZ_TEST_SECONDS)

fuzz: deps
	JOBS=$(JOBS) bash scripts/run-fuzzers $(FUZZ_SECONDS)

deps:
	bash scripts/install-deps

# Rewrites every tracked C and C++ file as .clang-format says; `make test`
# only checks, and names the files that differ.
format:
	bash scripts/check-format --fix

# clang-tidy over runtime/, plugin/ and tools/ with the native build's
# compile database; fails on any warning.
lint:
	cmake --preset native >/dev/null
	JOBS=$(JOBS) bash scripts/lint build/native

build: deps
	cmake --preset native && cmake --build --preset native -j $(JOBS)

# The plug-in as the host loads it: a 32-bit Windows DLL.
windows: deps
	cmake --preset win32 >/dev/null && cmake --build --preset win32 -j $(JOBS)
	@echo "windows: build/win32/plugin/hsp-be-kel-license-agreement.dll"

# The files to ship, into build/dist/: the win32 zip and its symbols zip, the
# linux-x86_64 tar.gz and its symbols, the Debian packages, SHA256SUMS.
dist: deps
	JOBS=$(JOBS) bash scripts/dist

# Two clean clones of this commit in different folders, `dist` in each, and
# the archives compared byte for byte. Not part of `make test`.
dist-check: deps
	JOBS=$(JOBS) bash scripts/dist-check

bench: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)
	BENCH_INPUTS="$$(echo '$(BENCH_INPUTS)' | tr ' ' ':')" \
	  $(BENCH_PIN) \
	  ./build/release/bench/kel_bench --benchmark_repetitions=$(BENCH_REPETITIONS) \
	  --benchmark_min_time=$(BENCH_MIN_TIME) --benchmark_enable_random_interleaving=true \
	  --benchmark_out=build/release/bench.json --benchmark_out_format=json
	python3 scripts/bench-report build/release/bench.json docs/performance.md \
	  --cmake-cache build/release/CMakeCache.txt $(if $(BENCH_BASELINE),--baseline $(BENCH_BASELINE))

# Instructions per input byte of each reader and its peer under callgrind
# (scripts/bench-instructions), which the machine's load does not move.
bench-instructions: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target kel_read_once
	python3 scripts/bench-instructions --cpu '$(BENCH_CPU)' $(if $(BENCH_ONLY),--only $(BENCH_ONLY))

clean:
	rm -rf build
