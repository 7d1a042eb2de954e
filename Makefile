# Thin wrapper over CMake + Ninja. `make run` and `make test` install what
# they need first.
ARGS ?= doc index-map
JOBS ?= 2

.PHONY: deps build build-asan run test test-release test-asan bench-startup clean

deps:
	@sh scripts/install-deps.sh

build: deps
	@cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@ninja -C build -j $(JOBS)

build-asan: deps
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDACE_SANITIZE=ON >/dev/null
	@ninja -C build-asan -j $(JOBS)

run: build
	@./build/dacecli $(ARGS)

test-release: build
	@cd build && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	@cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS)

test: test-release test-asan

clean:
	rm -rf build build-asan build-bench build-fuzz

bench-startup: build
	@sh bench/startup/run.sh
