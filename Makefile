# Entry points for people and CI. `make test` is the one command CI runs.
PRESETS ?= native i386 asan tsan
JOBS ?= $(shell nproc)

.PHONY: test deps build bench clean

test: deps
	@set -e; for p in $(PRESETS); do \
	  echo "=== preset $$p ==="; \
	  cmake --preset $$p >/dev/null; \
	  cmake --build --preset $$p -j $(JOBS); \
	  ctest --preset $$p -j $(JOBS); \
	done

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
