# Entry points for people and CI. `make test` is the one command CI runs.
PRESETS ?= native i386 asan tsan
JOBS ?= $(shell nproc)
# Seconds per fuzz target: a short bounded run inside `make test`, a longer
# one for `make fuzz`.
FUZZ_TEST_SECONDS ?= 20
FUZZ_SECONDS ?= 600

.PHONY: test deps build bench fuzz clean

test: deps
	@set -e; for p in $(PRESETS); do \
	  echo "=== preset $$p ==="; \
	  cmake --preset $$p >/dev/null; \
	  cmake --build --preset $$p -j $(JOBS); \
	  ctest --preset $$p -j $(JOBS); \
	done
	JOBS=$(JOBS) bash scripts/run-fuzzers $(FUZZ_TEST_SECONDS)

fuzz: deps
	JOBS=$(JOBS) bash scripts/run-fuzzers $(FUZZ_SECONDS)

deps:
	bash scripts/install-deps

build: deps
	cmake --preset native && cmake --build --preset native -j $(JOBS)

bench: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)
	./build/release/bench/kel_bench --benchmark_out=build/release/bench.json --benchmark_out_format=json

clean:
	rm -rf build
