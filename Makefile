# Convenience wrapper around CMake for people; CI calls `make test`.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
ARGS ?=

.PHONY: all build run test install package clean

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

clean:
	rm -rf $(BUILD_DIR) $(BUILD_DIR)-release build-win64 build-win32 build-sanitize build-fuzz
