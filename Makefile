# The two commands: `make run` and `make test`. Both install what is missing first.
.DEFAULT_GOAL := build
MAKEFLAGS += --no-print-directory
.PHONY: build dev test-build run test bench stress bootstrap format clean package release appimage-check package-check repo-check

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

# The three packages of the release profile in build-package/: the .deb, the .rpm and the AppImage.
package: bootstrap
	@$(CMAKE_GEN) -B build-package -DVELTO_PROFILE=release -DVELTO_TESTS=OFF >/dev/null
	@packaging/build-packages.sh build-package build-package $(JOBS) >/dev/null

# The release AppImage (only the release key replaced by the test key, in build-appimage/) in
# a bare Debian 12 root: the runtime's tests, the root test, and the update from the older
# release (today's 0.2.3, built once from 0e871f3 and cached) to a signed newer one
# (tests/packaging/appimage_check.sh).
appimage-check: bootstrap
	@$(CMAKE_GEN) -B build-appimage -DVELTO_PROFILE=release -DVELTO_TESTS=OFF \
	  -DRELEASE_PUBKEY_FILE=$(CURDIR)/tests/fixtures/release-test.pub >/dev/null
	@cmake --build build-appimage -j $(JOBS) --target velto-desktop velto_desktop_files appimage_runtime
	@tests/packaging/appimage_check.sh build-appimage --update

# A signed release: the packages, their minisign signatures, the apt and dnf repositories, the
# AppImage's zsync file and latest.json in RELEASE_DIR. Needs RELEASE_SECRET_KEY_FILE (and
# RELEASE_KEY_PASSWORD for a key with a password) and RELEASE_GPG_KEY (the OpenPGP key in gpg's
# keyring that signs the repositories and the .rpm).
RELEASE_DIR ?= release
RELEASE_BASE_URL ?= https://velto.gg/releases
release: bootstrap
	@test -n "$(RELEASE_SECRET_KEY_FILE)" || { echo "release: RELEASE_SECRET_KEY_FILE is not set: name the minisign secret key" >&2; exit 1; }
	@test -n "$(RELEASE_GPG_KEY)" || { echo "release: RELEASE_GPG_KEY is not set: name the OpenPGP key that signs the repositories" >&2; exit 1; }
	@$(CMAKE_GEN) -B build-package -DVELTO_PROFILE=release -DVELTO_TESTS=OFF >/dev/null
	@packaging/release.py --build-dir build-package --key "$(RELEASE_SECRET_KEY_FILE)" --gpg-key "$(RELEASE_GPG_KEY)" --out "$(RELEASE_DIR)" \
	  --base-url "$(RELEASE_BASE_URL)" --jobs $(JOBS) $(if $(RELEASE_NOTES),--notes "$(RELEASE_NOTES)")

# The .deb and the .rpm tested as shipped (release profile, test release key) on minimal Debian 12
# roots, updating from the release of PACKAGE_CHECK_FROM (a git revision, built once and cached).
# Needs root. PACKAGE_CHECK_CASES picks among: update denied preinst rpm.
PACKAGE_CHECK_FROM ?= bd735e9
package-check: bootstrap
	@tests/packaging/package_check.sh "$(PACKAGE_CHECK_FROM)" $(JOBS) $(PACKAGE_CHECK_CASES)

# The repositories with the real packages (needs root): two releases of this tree (0.3.0, then
# 0.3.1) into one folder served on loopback; apt installs and upgrades on a minimal Debian 12 root,
# dnf into a scratch root, zsync updates the AppImage (tests/packaging/repo_check.sh).
repo-check: bootstrap
	@tests/packaging/repo_check.sh $(JOBS)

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

# The long stress run (make test runs a short form): 50 rounds against the test build and an
# optimised dev build with automation (build-stress/).
stress: test-build
	@$(CMAKE_GEN) -B build-stress -DVELTO_PROFILE=dev -DVELTO_AUTOMATION=ON -DVELTO_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build-stress -j $(JOBS)
	@bench/stress/run.sh

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build build-dev build-test build-bench build-stress build-package build-appimage build-release-check build-repo-check ui/dist
