# Thin wrapper over CMake + Ninja. `make run` and `make test` install what
# they need first.
ARGS ?= doc index-map
JOBS ?= 2

.PHONY: deps build build-asan run backend test test-release test-asan bench-startup bench-backend bench-mcp install deb clean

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

# `make backend` builds and starts the loopback service in the foreground
# (Ctrl-C stops it); it uses KELP_DATA_DIR and KELP_REPO_ROOT like the CLI.
BACKEND_LISTEN ?= 127.0.0.1:7411
backend: build
	@./build/dace-backend --listen $(BACKEND_LISTEN)

# `make install PREFIX=/opt/dace` (DESTDIR is honoured) installs the programs,
# the shipped library, the manual pages, the bash completion and the README.
# It needs only what building needs: its own tree, without the tests.
PREFIX ?= /usr/local
INSTALL_BUILD ?= build-install
install:
	@sh scripts/install-deps.sh --build
	@cmake -S . -B $(INSTALL_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DDACE_TESTS=OFF >/dev/null
	@ninja -C $(INSTALL_BUILD) -j $(JOBS) dacecli dace-backend dace-mcp generated_docs
	@cmake --install $(INSTALL_BUILD) --prefix $(PREFIX) --component programs

# `make deb` builds build/dacecli_<version>_<arch>.deb from the release build.
deb: build
	@cd build && cpack -G DEB

test-release: build
	@cd build && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	@cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS)

test: test-release test-asan

clean:
	rm -rf build build-asan build-bench build-fuzz build-install

bench-startup: build
	@sh bench/startup/run.sh

# ---- Fuzzing and the text-layer benchmark ----------------------------------
# `make fuzz` builds the libFuzzer targets with clang-16 and runs each for
# FUZZ_SECONDS (default 60), FUZZ_JOBS at a time, under nice; new inputs go
# to fuzz/corpus-run/<target> (not tracked), crashes to
# fuzz/corpus-run/<target>-crash-*. A target's dictionary is
# fuzz/<target>.dict when there is one, else fuzz/markdown.dict.
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 2
FUZZ_BUILD ?= build-fuzz
FUZZ_TARGETS ?= frontmatter outline scan links json parsers query postings router mcp

fuzz: deps
	@cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DDACE_FUZZ=ON \
		-DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_C_COMPILER=clang-16 >/dev/null
	@ninja -C $(FUZZ_BUILD) -j $(JOBS) fuzz_all
	@for t in $(FUZZ_TARGETS); do mkdir -p fuzz/corpus-run/$$t; done
	@printf '%s\n' $(FUZZ_TARGETS) | xargs -P $(FUZZ_JOBS) -I{} sh -c \
		'dict=fuzz/{}.dict; [ -f $$dict ] || dict=fuzz/markdown.dict; \
		nice -n 19 ./$(FUZZ_BUILD)/fuzz/fuzz_{} -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 \
		-print_final_stats=1 -dict=$$dict -artifact_prefix=fuzz/corpus-run/{}- \
		fuzz/corpus-run/{} fuzz/corpus/{} >fuzz/corpus-run/{}.log 2>&1; \
		rc=$$?; grep -hE "^(Done|stat::number_of_executed_units|==[0-9]+==ERROR|SUMMARY|invariant)" \
		fuzz/corpus-run/{}.log | sed "s/^/{}: /"; exit $$rc'

# `make bench-frontmatter` runs the text-layer benchmark (outline + scan +
# links over a generated 1 MiB document).
BENCH_BUILD ?= build-bench

bench-frontmatter: deps
	@cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DDACE_BENCH=ON >/dev/null
	@ninja -C $(BENCH_BUILD) -j $(JOBS) frontmatter_bench
	@./$(BENCH_BUILD)/bench/frontmatter_bench

# The store benchmark: `dacecli doc manifests` against cat of the same
# manifest files, at 1,000 and 10,000 documents (bench/store/run.sh).
bench-store: deps
	@cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DDACE_BENCH=ON >/dev/null
	@ninja -C $(BENCH_BUILD) -j $(JOBS) dacecli store_bench_gen
	@sh bench/store/run.sh $(BENCH_BUILD)

# Per-call cost against the size of the library (1,000, 10,000 and 50,000
# documents): reading one document, list and index-map against cat of the
# manifests, the first call after a bulk change (bench/store/scale.sh).
.PHONY: bench-store-scale
bench-store-scale: deps
	@cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DDACE_BENCH=ON >/dev/null
	@ninja -C $(BENCH_BUILD) -j $(JOBS) dacecli store_bench_gen
	@sh bench/store/scale.sh $(BENCH_BUILD)

# The disclosure benchmark: `doc read --section` on the shipped library
# against a bare C program, and `doc list --limit 50` and `doc index-map` on
# 10,000 documents against cat of their manifests (bench/disclosure/run.sh).
DISC_BENCH_BUILD ?= build-disc-rel
.PHONY: bench-disclosure

bench-disclosure: deps
	@cmake -S . -B $(DISC_BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DDACE_BENCH=ON >/dev/null
	@ninja -C $(DISC_BENCH_BUILD) -j $(JOBS) dacecli store_bench_gen
	@sh bench/disclosure/run.sh $(DISC_BENCH_BUILD)

# The search benchmark: `doc search` (rare words, common words, 20 words, 32
# prefixes) against one `doc read --section` on 10,000 documents plus the
# shipped library; the first read and search after an import against the
# same calls settled; reads while another process holds the index's write
# lock (bench/search/run.sh; SCALE=1 adds 50,000 documents).
.PHONY: bench-search

bench-search: deps
	@cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DDACE_BENCH=ON >/dev/null
	@ninja -C $(BENCH_BUILD) -j $(JOBS) dacecli store_bench_gen search_stages
	@sh bench/search/run.sh $(BENCH_BUILD)

# The project benchmark: offline `dacecli context` in a project whose board is
# the shipped phyboard-am64x package, against a bare C program
# (bench/project/run.sh).
.PHONY: bench-project

bench-project: build
	@sh bench/project/run.sh build

# The intake benchmark: a 64 MiB import against sha256sum plus two cp of the
# file, its peak memory, the stages apart, and a package of 1,000 small
# files (bench/intake/run.sh).
.PHONY: bench-intake

bench-intake: deps
	@cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DDACE_BENCH=ON >/dev/null
	@ninja -C $(BENCH_BUILD) -j $(JOBS) dacecli intake_stages
	@sh bench/intake/run.sh $(BENCH_BUILD)

# The service under load with wrk, and attached against offline reads, on
# 10,000 documents (bench/backend/run.sh; SOAK_SECONDS=300 adds the soak).
bench-backend: deps
	@cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DDACE_BENCH=ON >/dev/null
	@ninja -C $(BENCH_BUILD) -j $(JOBS) dacecli dace-backend store_bench_gen
	@sh bench/backend/run.sh $(BENCH_BUILD)

# doc import-tree on a generated tree of 10,000 pages: pages/s and peak
# memory of the first import, the unchanged re-run against find
# (bench/import-tree/run.sh; TREE_PAGES sets the size).
.PHONY: bench-import-tree
bench-import-tree: build
	@sh bench/import-tree/run.sh build

# One MCP `read` round trip on a running dace-mcp against one `dacecli doc
# read` process (bench/mcp/run.sh).
bench-mcp: build
	@sh bench/mcp/run.sh build
