# Convenience wrapper around CMake's presets (CMakePresets.json) for people; CI calls `make test`.
# Each target runs one preset or workflow; what is here is what presets cannot say: the number
# of jobs, the install prefix, and which Windows builds can run here.

# The native preset's tree, which `run` uses.
BUILD_DIR := build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
ARGS ?=

# The builds of the presets take their parallelism from this; the test runs from -j below,
# since a test preset's own number of jobs outranks CTEST_PARALLEL_LEVEL.
export CMAKE_BUILD_PARALLEL_LEVEL := $(JOBS)

# The recipes below are bash (pipefail), and the makes that CMake starts do not announce
# every directory they enter and leave.
SHELL := /bin/bash
MAKEFLAGS += --no-print-directory

# Builds a tree, showing only the build's own work: an up-to-date tree prints nothing, a
# build prints what it compiles and links (and any warning), a failure shows why.
BUILD_CHATTER = ^\[ *[0-9]+%\] Built target |^Consolidate compiler generated dependencies|^ninja: no work
QUIET_BUILD = set -o pipefail; cmake --build $(1) -j $(JOBS) $(2) | \
	{ grep -v -E '$(BUILD_CHATTER)' || true; }

# Runs the workflow preset $(1), whose tree is $(2), keeping all it prints in
# $(2)/workflow.log and showing it without the build's chatter, the blank lines that start
# a step, and the configure step's output, which is shown only when that step fails.
WORKFLOW = set -o pipefail; mkdir -p $(2); \
	cmake --workflow --preset $(1) 2>&1 | tee $(2)/workflow.log | \
	awk '/^Executing workflow step / { configuring = /: configure preset/; held = ""; fresh = 1; next } \
	     configuring { held = held $$0 "\n"; next } \
	     fresh && /^$$/ || /$(BUILD_CHATTER)/ { next } \
	     { fresh = 0; print; fflush() } \
	     END { if (configuring) printf "%s", held }'

# The steps of the test workflow $(1) (its configure, build and test presets, of that name)
# in tree $(2), with JOBS tests at once. The configure step's output goes to
# $(2)/configure.log, shown when that step fails; its stderr (warnings, and the line saying
# that a Wine prefix is being created) shows as it comes. Then the build's work without its
# chatter, and the tests, after which ctest names each skipped test's reason
# (tests/skip_reasons.sh). A tree configured without GoogleTest has nothing to run, and says
# why.
TESTS = set -o pipefail; mkdir -p $(2); \
	cmake --preset $(1) >$(2)/configure.log || { cat $(2)/configure.log; exit 1; }; \
	$(call QUIET_BUILD,--preset $(1)) || exit 1; \
	if grep -s '^QRT_TESTS_OFF:' $(2)/CMakeCache.txt | \
	    sed 's/^[^=]*=/make test: no tests: /' | grep .; then exit 1; fi; \
	ctest --preset $(1) -j $(JOBS)

# The MinGW-w64 cross builds, whose tests run under Wine, need these; Debian's wine starts
# 32-bit programs with the loader of wine32:i386.
WINDOWS_MISSING = $(strip $(foreach tool,x86_64-w64-mingw32-g++ i686-w64-mingw32-g++ wine,$(if \
	$(shell command -v $(tool)),,$(tool))) $(if $(wildcard /usr/lib/wine/wine64),$(if \
	$(wildcard /usr/lib/wine/wine),,wine32:i386)))

# Whether this machine runs 32-bit x86 programs at all (a kernel may be built or started
# without them), which Wine's 32-bit loader needs: the machine's situation, not a missing
# tool, so the 32-bit Windows suite is skipped, saying why, under CI=true too.
RUNS_32BIT = $(shell /usr/lib/wine/wine --version >/dev/null 2>&1 && echo yes)
NO_32BIT = this machine runs no 32-bit programs (Wine's 32-bit loader does not start)

.PHONY: all build run test release install package clean bench bench-results

all: build

$(BUILD_DIR)/CMakeCache.txt:
	cmake --preset native

build: $(BUILD_DIR)/CMakeCache.txt
	@$(call QUIET_BUILD,--preset native)

# Builds QRTTest_64 and runs it on the build's simulator, e.g. make run ARGS="-b -d 2 -p 90":
# through the build's qrt-sim, so that no LD_LIBRARY_PATH can put another library first.
run: $(BUILD_DIR)/CMakeCache.txt
	@$(call QUIET_BUILD,$(BUILD_DIR),--target QRTTest_64)
	@$(BUILD_DIR)/packaging/qrt-sim QRTTest_64 $(ARGS)

# The native workflow's steps (build/), then both Windows builds' (build-win64/, build-win32/;
# skipped, saying what is missing, where their tools are not installed, except under CI=true;
# the 32-bit one also where this machine runs no 32-bit programs).
test:
	@$(call TESTS,native,build)
	@if [ -z "$(WINDOWS_MISSING)" ]; then \
	    (echo "=== mingw-x86_64: build-win64"; $(call TESTS,mingw-x86_64,build-win64)) || exit 1; \
	    if [ -n "$(RUNS_32BIT)" ]; then \
	        (echo "=== mingw-i686: build-win32"; $(call TESTS,mingw-i686,build-win32)); \
	    else \
	        echo "Windows 32-bit tests skipped: $(NO_32BIT); scripts/check-package still" \
	             "builds the 32-bit ZIP"; \
	    fi; \
	elif [ "$$CI" = true ]; then \
	    echo "make test: not installed: $(WINDOWS_MISSING)" \
	         "(CI=true: run scripts/install-toolchains)" >&2; \
	    exit 1; \
	else \
	    echo "Windows tests skipped: not installed: $(WINDOWS_MISSING)" \
	         "(scripts/install-toolchains installs them)"; \
	fi

# The release build that install and package take, in build-release/.
release:
	@$(call WORKFLOW,release,build-release)

# Installs the release build, stripped, into PREFIX (default /usr/local); DESTDIR stages it
# elsewhere.
PREFIX ?= /usr/local
install: release
	cmake --install build-release --prefix $(PREFIX) --strip

# The Debian packages and the tarball, from the release build, into build-release/.
package:
	@$(call WORKFLOW,package,build-release)

# Release build in build-bench/, then bench/bench.py: each program against a floor that makes
# the same library calls, on the simulator and on a library that does nothing. Writes
# build-bench/bench.md and prints it; a minute or two.
bench:
	@$(call WORKFLOW,bench,build-bench)
	python3 bench/bench.py --build build-bench $(BENCH_ARGS)

# The same, and bench/RESULTS.md rewritten up to its hand-written part; only from a work
# tree without uncommitted changes, as the file names the commit it measured.
bench-results:
	@test -z "$$(git status --porcelain)" || \
	    { echo "bench-results: the work tree has uncommitted changes" >&2; exit 1; }
	$(MAKE) bench BENCH_ARGS="--results bench/RESULTS.md $(BENCH_ARGS)"

# Every folder the targets above and scripts/ build into.
clean:
	rm -rf build build-release build-bench build-win64 build-win32 build-win64-release \
	       build-win32-release build-sanitize build-fuzz
