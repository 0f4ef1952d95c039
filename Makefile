# Convenience wrapper around CMake for people; CI calls `make test`.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
ARGS ?=

# The recipes below are bash (pipefail), and the makes that CMake starts do not announce
# every directory they enter and leave.
SHELL := /bin/bash
MAKEFLAGS += --no-print-directory

# Builds a tree, showing only the build's own work: an up-to-date tree prints nothing, a
# build prints what it compiles and links (and any warning), a failure shows why.
BUILD_CHATTER = ^\[ *[0-9]+%\] Built target |^Consolidate compiler generated dependencies|^ninja: no work
QUIET_BUILD = set -o pipefail; cmake --build $(1) -j $(JOBS) $(2) | \
	{ grep -v -E '$(BUILD_CHATTER)' || true; }

.PHONY: all build run test release install package clean bench bench-results

all: build

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: $(BUILD_DIR)/CMakeCache.txt
	@$(call QUIET_BUILD,$(BUILD_DIR))

# Builds QRTTest_64 and runs it on the build's simulator, e.g. make run ARGS="-b -d 2 -p 90":
# through the build's qrt-sim, so that no LD_LIBRARY_PATH can put another library first.
run: $(BUILD_DIR)/CMakeCache.txt
	@$(call QUIET_BUILD,$(BUILD_DIR),--target QRTTest_64)
	@$(BUILD_DIR)/packaging/qrt-sim QRTTest_64 $(ARGS)

# The tests of one build tree through the test preset $(1) (tree $(2)), then why each
# skipped test was skipped: CTest names them but shows the output of failures only, and a
# skipped test's last line of output is its reason.
RUN_TESTS = ctest --preset $(1) --test-dir $(2) -j $(JOBS) | tee $(2)/ctest.log; \
	status=$${PIPESTATUS[0]}; \
	awk 'FNR == NR { if (sub(/.*Test +\#[0-9]+: /, "") && /\*\*\*Skipped/) skipped[$$1]; next } \
	     /^[0-9]+\/[0-9]+ Test: / { name = $$3 } \
	     /^<end of output>$$/ && name in skipped { sub(/^([^ ]+: )?skip(ped)?: /, "", last); \
	                                             print "Skipped " name ": " last } \
	     { last = $$0 }' $(2)/ctest.log $(2)/Testing/Temporary/LastTest.log; \
	exit $$status
# A tree configured without GoogleTest has nothing to run, and says why.
NO_TESTS = if grep -s '^QRT_TESTS_OFF:' $(1)/CMakeCache.txt | \
	    sed 's/^[^=]*=/make test: no tests: /' | grep .; then exit 1; fi
# The MinGW-w64 cross builds, whose tests run under Wine, need these; Debian's wine starts
# 32-bit programs with the loader of wine32:i386.
WINDOWS_MISSING = $(strip $(foreach tool,x86_64-w64-mingw32-g++ i686-w64-mingw32-g++ wine,$(if \
	$(shell command -v $(tool)),,$(tool))) $(if $(wildcard /usr/lib/wine/wine64),$(if \
	$(wildcard /usr/lib/wine/wine),,wine32:i386)))
WINDOWS_TESTS = echo "=== $(1): $(2)"; mkdir -p $(2); \
	cmake --preset $(1) >$(2)/configure.log 2>&1 || { cat $(2)/configure.log; exit 1; }; \
	$(call NO_TESTS,$(2)); \
	{ $(call QUIET_BUILD,--preset $(1)); } && { $(call RUN_TESTS,$(1),$(2)); }

# The native tests, then both Windows builds' (skipped, saying what is missing, where their
# tools are not installed, except under CI=true). A tree configured without GoogleTest is
# configured again first, in case it was installed since.
test: build
	@if grep -qs '^QRT_TESTS_OFF:' $(BUILD_DIR)/CMakeCache.txt; then \
	    cmake $(BUILD_DIR) >/dev/null && { $(call QUIET_BUILD,$(BUILD_DIR)); }; fi
	@$(call NO_TESTS,$(BUILD_DIR))
	@$(call RUN_TESTS,native,$(BUILD_DIR))
	@if [ -z "$(WINDOWS_MISSING)" ]; then \
	    ($(call WINDOWS_TESTS,mingw-x86_64,build-win64)) && \
	    ($(call WINDOWS_TESTS,mingw-i686,build-win32)); \
	elif [ "$$CI" = true ]; then \
	    echo "make test: not installed: $(WINDOWS_MISSING)" \
	         "(CI=true: run scripts/install-toolchains)" >&2; \
	    exit 1; \
	else \
	    echo "Windows tests skipped: not installed: $(WINDOWS_MISSING)" \
	         "(scripts/install-toolchains installs them)"; \
	fi

# The release build that install and package take, in $(BUILD_DIR)-release.
release:
	cmake -S . -B $(BUILD_DIR)-release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
	@$(call QUIET_BUILD,$(BUILD_DIR)-release)

# Installs the release build, stripped, into PREFIX (default /usr/local); DESTDIR stages it
# elsewhere.
PREFIX ?= /usr/local
install: release
	cmake --install $(BUILD_DIR)-release --prefix $(PREFIX) --strip

# Builds the Debian package and a tarball into $(BUILD_DIR)-release.
package: release
	cd $(BUILD_DIR)-release && cpack

# Release build in $(BUILD_DIR)-bench, then bench/bench.py: each program against a floor
# that makes the same library calls, on the simulator and on a library that does nothing.
# Writes $(BUILD_DIR)-bench/bench.md and prints it; a minute or two.
bench:
	cmake -S . -B $(BUILD_DIR)-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
	@$(call QUIET_BUILD,$(BUILD_DIR)-bench)
	python3 bench/bench.py --build $(BUILD_DIR)-bench $(BENCH_ARGS)

# The same, and bench/RESULTS.md rewritten up to its hand-written part; only from a work
# tree without uncommitted changes, as the file names the commit it measured.
bench-results:
	@test -z "$$(git status --porcelain)" || \
	    { echo "bench-results: the work tree has uncommitted changes" >&2; exit 1; }
	$(MAKE) bench BENCH_ARGS="--results bench/RESULTS.md $(BENCH_ARGS)"

# Every folder the targets above and scripts/ build into.
clean:
	rm -rf $(BUILD_DIR) $(BUILD_DIR)-release $(BUILD_DIR)-bench build-win64 build-win32 \
	       build-sanitize build-fuzz
