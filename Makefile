# The two set-up commands are `make run` and `make test`; the rest are for developers.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
CTEST_ARGS ?=
# Kills of the writer in `make soak` (`make test` kills it 200 times), and the kill points of each operation of the
# kill-anywhere tests there (`make test` tries 24 of each; `all` is every counted call of each, thousands in all).
SOAK_KILLS ?= 3000
SOAK_KILL_POINTS ?= all
# Builds in other clones or worktrees share ccache's results: paths are hashed relative to the clone.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
# The default, the sanitizer and the thread-sanitizer builds together outgrow ccache's usual 5 GB, which would evict the
# results CI needs next time. A size already set in the environment wins.
CCACHE_MAXSIZE ?= 12G
export CCACHE_MAXSIZE

# The threaded parts whose tests run under ThreadSanitizer (`make tsan`): their
# folders and test programs.
TSAN_FOLDERS := base core/http core/repository core/environment
TSAN_TESTS := base_tests core_http_tests core_repository_tests core_environment_tests

.PHONY: run test build package pictures asan tsan tidy bench bench-compare fuzz soak deps clean

deps:
	@scripts/install-deps.sh

build: deps
	@cmake --preset default >/dev/null
	@cmake --build --preset default -j $(JOBS)

# The launcher, as a user starts the program.
run: build
	@build/default/app/quelb

test: build
	ctest --preset default -j $(JOBS) $(CTEST_ARGS)
ifeq ($(CI),true)
	@$(MAKE) --no-print-directory asan
	@$(MAKE) --no-print-directory tsan
endif

# The Debian package build/default/package/quelb_<version>_amd64.deb, made by CPack from the default build as it
# stands (the program is not compiled again); `sudo apt install ./build/default/package/quelb_*_amd64.deb`.
package: build
	@rm -rf build/default/package
	@cpack --config build/default/CPackConfig.cmake -B build/default/package >/dev/null
	@ls build/default/package/quelb_*_amd64.deb

# The README's picture of the project page, taken again from the program as
# built and written into docs/ when the page changed (`make test` writes its
# copy into the build folder and leaves docs/ alone).
pictures: build
	cd frontend && QUELB_FRONTEND_HARNESS=$(CURDIR)/build/default/app/server/quelb_frontend_harness \
	  QUELB_PROGRAM=$(CURDIR)/build/default/app/quelb_test_hooks QUELB_PICTURES=$(CURDIR)/docs \
	  node --test e2e/readme-screenshot.test.mjs

asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS) $(CTEST_ARGS)

tsan: deps
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan -j $(JOBS) --target $(TSAN_TESTS)
	@for d in $(TSAN_FOLDERS); do \
	  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	    ctest --test-dir build/tsan/$$d -j $(JOBS) --timeout 1200 --output-on-failure $(CTEST_ARGS) || exit 1; done

# clang-tidy over the units that have not passed as they are (as `make test` runs it); when they pass, the key of
# every unit is written into .clang-tidy-passed, which is committed with the change, so that CI checks none again.
tidy: build
	@scripts/check-cpp-tidy.mjs --jobs $(JOBS) --changed --record

# The checks at length: clang-tidy over the whole tree (its keys recorded as by `make tidy`), the whole-file writes
# killed (KILL_SEED=<n> repeats a run), then every operation of the kill-anywhere tests killed, and given a full
# disk, at each of its counted calls.
soak: build
	scripts/check-cpp-tidy.mjs --jobs $(JOBS) --record
	KILLS=$(SOAK_KILLS) build/default/app/tests/kill_writes/kill_writes_tests
	KILL_POINTS=$(SOAK_KILL_POINTS) ctest --preset default -j $(JOBS) --timeout 7200 -R 'Kill|Crash' -E '^KillWrites\.' $(CTEST_ARGS)

bench: build
	@for b in build/default/bench/*/bench_*; do [ -x "$$b" ] || continue; echo "== $$b"; "$$b" || exit 1; done

# Every benchmark against those of BASE (a commit or branch), built in a worktree under build/bench-compare/ (ccache
# shares the work): each summary runs base then head, ROUNDS times (2: A B A B), pinned to the same processors, and a
# figure whose median is more than 10 % worse fails (scripts/bench-compare.mjs; ONLY=zip,litedb for some of them).
ROUNDS ?= 2
bench-compare: build
	@if [ -z "$(BASE)" ]; then echo "usage: make bench-compare BASE=<commit> [ONLY=<folders>] [ROUNDS=<n>]"; exit 2; fi
	@scripts/bench-compare.mjs --base "$(BASE)" --jobs $(JOBS) --rounds $(ROUNDS) $(if $(ONLY),--only $(ONLY))

# Each target starts from its corpus in build/fuzz/corpus/<target>, the
# committed seeds in fuzz/seeds/<target> and the repository's own samples
# (collected into build/fuzz/samples). A crash stops here with its input saved
# under build/fuzz/crashes/<target>/; its report is shown from the error to the
# summary, without the memory map after it, and the full output is in
# build/fuzz/logs.
# The sanitizers name a crash's frames through llvm-19's symbolizer (installed
# with --fuzz); without it the stack shows bare addresses. An
# ASAN_SYMBOLIZER_PATH of your own wins.
FUZZ_SYMBOLIZER := /usr/lib/llvm-19/bin/llvm-symbolizer
fuzz:
	@scripts/install-deps.sh --fuzz
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)
	@build/fuzz/fuzz/collect_samples . build/fuzz/samples >/dev/null
	@mkdir -p build/fuzz/logs
	@for f in build/fuzz/fuzz/fuzz_$(or $(FUZZ_TARGET),*); do [ -x "$$f" ] || continue; n=$${f##*/fuzz_}; \
	  mkdir -p build/fuzz/corpus/$$n build/fuzz/crashes/$$n; echo "== $$n ($(FUZZ_SECONDS) s)"; \
	  seeds=; for d in fuzz/seeds/$$n build/fuzz/samples/$$n; do [ -d $$d ] && seeds="$$seeds $$d"; done; \
	  ASAN_SYMBOLIZER_PATH="$${ASAN_SYMBOLIZER_PATH:-$(FUZZ_SYMBOLIZER)}" \
	    "$$f" -max_total_time=$(FUZZ_SECONDS) -artifact_prefix=build/fuzz/crashes/$$n/ \
	    build/fuzz/corpus/$$n $$seeds >build/fuzz/logs/$$n.log 2>&1; status=$$?; \
	  grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)' build/fuzz/logs/$$n.log; \
	  if [ $$status -ne 0 ]; then log=build/fuzz/logs/$$n.log; \
	    report=$$(sed -n '/ERROR: \|runtime error: /,/^SUMMARY: /p' $$log | head -n 60); \
	    if [ -n "$$report" ]; then printf '%s\n' "$$report"; tail -n 3 $$log; else tail -n 30 $$log; fi; \
	    echo "fuzz_$$n failed (exit $$status); inputs in build/fuzz/crashes/$$n/"; exit 1; fi; done

clean:
	rm -rf build
