# Entry points for people and CI. `make test` is the one command CI runs.
PRESETS ?= native i386 asan tsan
JOBS ?= $(shell nproc)
# Seconds per fuzz target: a short bounded run inside `make test`, a longer
# one for `make fuzz`. The run inside `make test` is a gate, so its seed and
# its number of runs are fixed; `make fuzz` explores freely.
FUZZ_TEST_SECONDS ?= 20
FUZZ_TEST_SEED ?= 1
FUZZ_TEST_RUNS ?= 200000
FUZZ_SECONDS ?= 600

# `make bench`: each benchmark is repeated, in an order shuffled across all of
# them so that a change of machine load hits ours and the peers alike; the
# report uses the medians.
BENCH_REPETITIONS ?= 3

# `make demo`: the reference host on this address, with its own state directory.
DEMO_LISTEN ?= 127.0.0.1:8080
DEMO_STATE ?= build/demo-state

.PHONY: demo test deps build bench fuzz clean

demo: build
	@url=http://$(DEMO_LISTEN); \
	echo "kel-host: state in $(DEMO_STATE), texts from examples/assets; stop with Ctrl-C"; \
	echo "Try, in another terminal:"; \
	echo "  curl -s $$url/kel-license-agreement/v1/agreements"; \
	echo "  curl -s $$url/kel-license-agreement/v1/all-agreements"; \
	echo "  curl -sN $$url/host/v1/events"; \
	echo "  curl -s -X POST -d '' $$url/kel-license-agreement/v1/agreements/1/accept"; \
	echo "  curl -s -X POST -H 'Content-Type: application/json' -d '{\"region\":\"EUW\",\"locale\":\"de_DE\"}' $$url/host/v1/region-locale"; \
	echo "  curl -s $$url/host/v1/openapi.json"; \
	echo "  curl -s -X POST -d '' $$url/kel-license-agreement/v1/agreements/2/decline   # quits the host"; \
	exec ./build/native/tools/kel-host/kel-host run --listen $(DEMO_LISTEN) \
	  --assets examples/assets --state-dir $(DEMO_STATE)


test: deps
	python3 scripts/check-layers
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

build: deps
	cmake --preset native && cmake --build --preset native -j $(JOBS)

bench: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)
	./build/release/bench/kel_bench --benchmark_repetitions=$(BENCH_REPETITIONS) \
	  --benchmark_enable_random_interleaving=true \
	  --benchmark_out=build/release/bench.json --benchmark_out_format=json
	python3 scripts/bench-report build/release/bench.json docs/performance.md \
	  --cmake-cache build/release/CMakeCache.txt

clean:
	rm -rf build
