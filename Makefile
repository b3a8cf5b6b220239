# Two entry points do all set-up on a fresh Debian machine:
#   make test   install what is missing, build, run every test but the long
#               real runs (label "long": cd build && ctest -L long)
#   make run    install what is missing, build, run the main job
BUILD     ?= build
JOBS      ?= $(shell nproc)
PACKAGES  := g++ cmake ninja-build libgtest-dev libgmock-dev zlib1g-dev libarchive-dev \
             qt6-base-dev qt6-qpa-plugins fonts-dejavu-core poppler-utils unrtf libwpd-tools \
             xvfb xauth openbox xdotool x11-utils
BENCH_PACKAGES := libbenchmark-dev libsqlite3-dev libxbase64-dev
SUDO      := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: deps build test run sanitize bench fuzz clean

deps:
	@missing=""; for p in $(PACKAGES) $(EXTRA_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get update -qq && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	fi

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# In CI (CI=true) the suite also runs under the sanitizers, and the clang
# build with each fuzz target run briefly keeps `make fuzz` working.
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600 -LE long
	@if [ "$${CI:-}" = "true" ] && [ "$(BUILD)" = "build" ]; then \
	  $(MAKE) sanitize && $(MAKE) fuzz FUZZ_SECONDS=10; fi

# The desktop program on sample tables made by the engine (kept between runs,
# so edits survive; the million-record table is made once).
run: build
	./$(BUILD)/desktop/kelvaret_samples $(BUILD)/tables --million > /dev/null
	cd $(BUILD) && ./desktop/kelvaret tables/Expenses.svi tables/Contacts.svi

sanitize:
	$(MAKE) test BUILD=build-asan CMAKE_ARGS="-DSV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"

bench:
	$(MAKE) build EXTRA_PACKAGES="$(BENCH_PACKAGES)" BUILD=build-bench \
	  CMAKE_ARGS="-DSV_BUILD_BENCH=ON -DSV_BUILD_TESTS=OFF -DSV_IO_COUNTERS=ON -DCMAKE_BUILD_TYPE=Release"
	./build-bench/bench/sorvbench --out=bench/results/engine-vs-peers.md
	./build-bench/bench/componentbench --benchmark_min_time=0.2
	./build-bench/bench/filterbench
	./build-bench/bench/statusbench
	./build-bench/bench/readerbench --out=bench/results/readers-beside-writer.md

# Builds every program with clang under the sanitizers, then runs each
# libFuzzer target for FUZZ_SECONDS (make fuzz FUZZ_SECONDS=600).
FUZZ_SECONDS  ?= 60
FUZZ_PACKAGES := clang libclang-rt-14-dev
fuzz:
	$(MAKE) deps EXTRA_PACKAGES="$(FUZZ_PACKAGES)"
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DSV_FUZZ=ON -DSV_BUILD_TESTS=OFF \
	  -DSV_FUZZ_SECONDS=$(FUZZ_SECONDS)
	cmake --build build-fuzz -j $(JOBS)
	cmake --build build-fuzz --target fuzz-run

clean:
	rm -rf $(BUILD) build-asan build-bench build-fuzz
