# Two entry points: `make run` and `make test`. Both install what is missing first.
SHELL := /bin/bash
.DEFAULT_GOAL := run

JOBS ?= $(shell nproc)
CI ?=
WERROR := $(if $(CI),ON,OFF)
CMAKE_COMMON := -G Ninja -DLOMARIN_WERROR=$(WERROR)

FRONTEND_STAMP := frontend/node_modules/.package-lock.json

.PHONY: run run-real test check-layers deps frontend build build-test build-asan test-unit test-asan test-frontend test-e2e test-fuzz fuzz bench clean

deps:
	@tools/install-deps.sh
	@$(MAKE) --no-print-directory $(FRONTEND_STAMP)

$(FRONTEND_STAMP): frontend/package.json frontend/package-lock.json
	cd frontend && npm ci --no-audit --no-fund
	@touch $@

frontend: deps
	cd frontend && npm run --silent build

# The program as users run it.
build: frontend
	cmake -S . -B build/release $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLOMARIN_TESTS=OFF
	cmake --build build/release -j $(JOBS)

# The program against the stand-in service's demo account, in a profile folder of its own.
run: build
	@tools/run-demo.sh ./build/release/src/lomarin

# The program as installed: the user's own profile and the built-in server.
run-real: build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then ./build/release/src/lomarin; else xvfb-run -a -s "-screen 0 1600x1000x24" ./build/release/src/lomarin; fi

# The test build: automation allowed, tests and benchmarks built.
build-test: frontend
	cmake -S . -B build/test $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLOMARIN_AUTOMATION=ON -DLOMARIN_BENCH=ON
	cmake --build build/test -j $(JOBS)

build-asan: frontend
	cmake -S . -B build/asan $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DLOMARIN_SANITIZE=ON -DLOMARIN_APP=OFF
	cmake --build build/asan -j $(JOBS)

test-unit: build-test
	cd build/test && ctest --output-on-failure -j $(JOBS) -LE e2e

test-asan: build-asan
	cd build/asan && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j $(JOBS) -L unit

test-frontend: deps
	cd frontend && npm run --silent typecheck && npm test --silent && npm run --silent test:browser

test-e2e: build-test
	cd build/test && ctest --output-on-failure -L e2e

# The native libraries keep their layered order (also a unit test under CTest).
check-layers:
	python3 tools/check-layers.py src

# The libFuzzer targets (clang): briefly over their seed corpus in `make test`,
# at length with `make fuzz` (FUZZ_SECONDS each).
FUZZ_SECONDS ?= 300
test-fuzz: deps
	JOBS=$(JOBS) tools/run-fuzz.sh 15

fuzz: deps
	JOBS=$(JOBS) tools/run-fuzz.sh $(FUZZ_SECONDS)

test: check-layers test-frontend test-unit test-asan test-e2e test-fuzz

bench: build-test
	tools/run-benchmarks.sh

clean:
	rm -rf build frontend/dist
