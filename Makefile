# Two entry points for a fresh Debian 12 machine: `make run` and `make test`.
JOBS ?= $(shell nproc)
BUILD ?= build
CMAKE_GEN = -G Ninja

.PHONY: all deps run test test-windows build-dev build-release bench fuzz tools clean

all: build-release

deps:
	./scripts/install-deps

RELEASE_CONFIGURE = cmake -S . -B $(BUILD)/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DZV_SANITIZE=OFF \
	-DZV_BUILD_TESTS=OFF -DZV_BUILD_BENCH=OFF

build-release: deps
	$(RELEASE_CONFIGURE)
	cmake --build $(BUILD)/release -j $(JOBS)

# Builds only the desktop program, and says first when there is no display to show it on.
run: deps
	@./scripts/run-app --check-display
	$(RELEASE_CONFIGURE)
	cmake --build $(BUILD)/release -j $(JOBS) --target Zelvaro
	./scripts/run-app $(BUILD)/release

# Sources compile as one unit per library or program (unity build): the test build instantiates the same JSON and
# test templates once a target instead of once a file. UNITY=OFF compiles file by file; UNITY_BATCH=n makes
# batches of n sources (0: one batch per target).
UNITY ?= ON
UNITY_BATCH ?= 0

# The test build compiles with clang: at -O0 under the sanitizers it compiles this tree in less than half the CPU time
# of GCC, whose warnings the release build (`make run`, `make bench`) still checks. DEV_CXX=g++ DEV_CC=gcc builds it
# with GCC.
DEV_CC ?= clang
DEV_CXX ?= clang++

build-dev: deps
	@# CMake forgets every option given with a new compiler, so a folder configured for another compiler starts afresh.
	@if [ -f $(BUILD)/dev/CMakeCache.txt ] && \
	    ! grep -qx "CMAKE_CXX_COMPILER:[A-Z]*=$$(command -v $(DEV_CXX))" $(BUILD)/dev/CMakeCache.txt; then \
	  echo "build-dev: $(BUILD)/dev was configured for another compiler; configuring it for $(DEV_CXX)"; \
	  rm -rf $(BUILD)/dev/CMakeCache.txt $(BUILD)/dev/CMakeFiles; \
	fi
	cmake -S . -B $(BUILD)/dev $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DZV_SANITIZE=ON -DZV_BUILD_BENCH=OFF \
		-DCMAKE_C_COMPILER=$(DEV_CC) -DCMAKE_CXX_COMPILER=$(DEV_CXX) \
		-DCMAKE_UNITY_BUILD=$(UNITY) -DCMAKE_UNITY_BUILD_BATCH_SIZE=$(UNITY_BATCH)
	cmake --build $(BUILD)/dev -j $(JOBS)

test: build-dev
	cd $(BUILD)/dev && xvfb-run -a -s "-screen 0 1920x1080x24" ctest --output-on-failure -j $(JOBS) --timeout 600

# The developer programs of tests/cli (a fake production service, a fake update server, the CAM server alone, a plate
# drawn as a picture), which the test build leaves out.
tools: build-dev
	cmake --build $(BUILD)/dev -j $(JOBS) --target zv_dev_tools

# The Windows side, cross-built with mingw-w64 and run under wine64.
test-windows: deps
	./scripts/test-windows $(BUILD)/win $(JOBS)

bench: deps
	cmake -S . -B $(BUILD)/release-bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DZV_SANITIZE=OFF -DZV_BUILD_TESTS=OFF -DZV_BUILD_BENCH=ON
	cmake --build $(BUILD)/release-bench -j $(JOBS)
	@echo "benchmarks built in $(BUILD)/release-bench (bench_* executables)"

fuzz: deps
	cmake -S . -B $(BUILD)/fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZV_FUZZ=ON -DZV_BUILD_TESTS=OFF -DZV_BUILD_BENCH=OFF
	cmake --build $(BUILD)/fuzz -j $(JOBS)
	@echo "fuzz targets built in $(BUILD)/fuzz/tests (fuzz_* executables)"

clean:
	rm -rf $(BUILD)
