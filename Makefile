# Convenience wrapper around CMake for people; CI calls `make test`.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
ARGS ?=

.PHONY: all build run test install package clean bench bench-results

all: build

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Runs QRTTest_64 on the simulator, e.g. make run ARGS="-b -d 2 -p 45".
run: build
	$(BUILD_DIR)/app/QRTTest_64 $(ARGS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)
	JOBS=$(JOBS) scripts/test-windows  # MinGW-w64 builds under Wine; skipped without them

# Installs into PREFIX (default /usr/local); DESTDIR stages it elsewhere.
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

# Builds the Debian package and a tarball into $(BUILD_DIR) in release mode.
package:
	cmake -S . -B $(BUILD_DIR)-release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
	cmake --build $(BUILD_DIR)-release -j $(JOBS)
	cd $(BUILD_DIR)-release && cpack

# Release build in $(BUILD_DIR)-bench, then bench/bench.py: each program against a floor
# that makes the same library calls, on the simulator and on a library that does nothing.
# Writes $(BUILD_DIR)-bench/bench.md and prints it; a minute or two.
bench:
	cmake -S . -B $(BUILD_DIR)-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
	cmake --build $(BUILD_DIR)-bench -j $(JOBS)
	python3 bench/bench.py --build $(BUILD_DIR)-bench $(BENCH_ARGS)

# The same, and bench/RESULTS.md rewritten up to its hand-written part; only from a work
# tree without uncommitted changes, as the file names the commit it measured.
bench-results:
	@test -z "$$(git status --porcelain)" || \
	    { echo "bench-results: the work tree has uncommitted changes" >&2; exit 1; }
	$(MAKE) bench BENCH_ARGS="--results bench/RESULTS.md $(BENCH_ARGS)"

clean:
	rm -rf $(BUILD_DIR) $(BUILD_DIR)-release $(BUILD_DIR)-bench build-win64 build-win32 build-sanitize build-fuzz
