# The two commands: `make run` and `make test`. Both install what is missing first.
.DEFAULT_GOAL := build
MAKEFLAGS += --no-print-directory
.PHONY: build dev test-build run test bench bootstrap format clean

JOBS ?= $(shell nproc)
CMAKE_GEN = cmake -S . -G "Unix Makefiles" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON

bootstrap:
	@scripts/bootstrap.sh

# Release profile: build/velto-desktop.
build: bootstrap
	@$(CMAKE_GEN) -B build -DVELTO_PROFILE=release -DVELTO_TESTS=OFF >/dev/null
	@cmake --build build -j $(JOBS)

# Dev profile (talks to the dev service on 127.0.0.1:3000): build-dev/velto-desktop.
dev: bootstrap
	@$(CMAKE_GEN) -B build-dev -DVELTO_PROFILE=dev -DVELTO_TESTS=OFF >/dev/null
	@cmake --build build-dev -j $(JOBS)

# Test profile (automation allowed, test release key, sanitizers): build-test/.
test-build: bootstrap
	@$(CMAKE_GEN) -B build-test -DVELTO_PROFILE=test -DVELTO_AUTOMATION=ON -DVELTO_SANITIZE=ON -DVELTO_FUZZ=ON >/dev/null
	@cmake --build build-test -j $(JOBS)

run: dev
	@scripts/run-dev.sh

test: test-build
	@scripts/test.sh

# Benchmarks: the release build against WebKitGTK's MiniBrowser (signed-in runs use the dev
# build and the dev service), plus the benchmark programs of build-bench/. Prints figures only.
bench: build dev
	@$(CMAKE_GEN) -B build-bench -DVELTO_PROFILE=test -DVELTO_AUTOMATION=ON -DVELTO_TESTS=OFF -DVELTO_BENCH=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@scripts/bench.sh

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build build-dev build-test build-bench ui/dist
