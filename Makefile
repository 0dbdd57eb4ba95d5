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
# long texts, numbers, deep nesting, non-ASCII text; see docs/performance.md),
# from Debian packages that ship them as data (installed by
# scripts/install-deps); scripts/bench-corpus lays them out under
# build/bench-corpus. The readers bench also writes each as MessagePack and
# YAML. BENCH_CPU pins the run to one core (taskset), so that other work on
# the machine moves it less.
BENCH_INPUTS ?= $(shell bash scripts/bench-corpus build/bench-corpus)
BENCH_CPU ?=

# `make demo`: the reference host on this address, with its own state directory.
DEMO_LISTEN ?= 127.0.0.1:8080
DEMO_STATE ?= build/demo-state

.PHONY: demo demo-reset test deps build windows bench fuzz clean format lint dist dist-check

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
	  $(if $(BENCH_CPU),taskset -c $(BENCH_CPU)) \
	  ./build/release/bench/kel_bench --benchmark_repetitions=$(BENCH_REPETITIONS) \
	  --benchmark_min_time=$(BENCH_MIN_TIME) --benchmark_enable_random_interleaving=true \
	  --benchmark_out=build/release/bench.json --benchmark_out_format=json
	python3 scripts/bench-report build/release/bench.json docs/performance.md \
	  --cmake-cache build/release/CMakeCache.txt

clean:
	rm -rf build
