#!/usr/bin/env bash
# release_packages.sh REVISION VERSION OUT_DIR [JOBS]
#
# The .deb and the .rpm of the project at REVISION (a git revision, or "worktree" for the files as
# they are now), built as shipped: the release profile, no sanitizers, no automation, the shipped
# identifier and service site, with only the release public key replaced by the test key, so that
# packaging/release.py with tests/fixtures/release-test.key signs releases it accepts. VERSION is
# the version the build carries. The packages are cut and signed into OUT_DIR as a release
# (latest.json, the packages and their .minisig, and, from trees whose release step writes them,
# the apt and dnf repositories signed with RELEASE_GPG_KEY from GNUPGHOME, or with a throw-away
# key made here), served under https://SERVICE_SITE/releases.
#
# A git revision is built once in a detached git worktree and kept in
# ${VELTO_RELEASE_CACHE:-/var/cache/velto-test-releases}/COMMIT-VERSION, so later runs copy it.
set -euo pipefail
(($# >= 3)) || {
  echo "usage: $0 REVISION VERSION OUT_DIR [JOBS]" >&2
  exit 2
}
revision=$1 version=$2 out=$3 jobs=${4:-4}
repo=$(cd "$(dirname "$0")/../.." && pwd)
test_pub=$repo/tests/fixtures/release-test.pub
test_key=$repo/tests/fixtures/release-test.key
cache=${VELTO_RELEASE_CACHE:-/var/cache/velto-test-releases}
mkdir -p "$cache" "$out"
if [ -z "${RELEASE_GPG_KEY:-}" ]; then
  . "$repo/tests/packaging/release_keys.sh"
  export GNUPGHOME=$cache/gnupg
  # No key yet (the first run makes the folder): gpg fails, which must not end the script.
  RELEASE_GPG_KEY=$(GNUPGHOME=$GNUPGHOME gpg --batch --list-secret-keys --with-colons 2>/dev/null |
    awk -F: '$1 == "fpr" { print $10; exit }') || true
  [ -n "$RELEASE_GPG_KEY" ] || RELEASE_GPG_KEY=$(make_gpg_key "$GNUPGHOME" "Velto test release")
  export RELEASE_GPG_KEY
fi

# The service's site of a source tree's release profile: its packages talk to nothing else.
release_site() { sed -n 's/.*set(_default_site "\(https:[^"]*\)").*/\1/p' "$1/CMakeLists.txt" | head -n 1; }

# build SOURCE BUILD_DIR: configures and cuts the signed release of SOURCE into BUILD_DIR/release.
build() {
  local source=$1 build_dir=$2 site
  site=$(release_site "$source")
  [ -n "$site" ] || {
    echo "release_packages: no https release site in $source/CMakeLists.txt" >&2
    return 1
  }
  cmake -S "$source" -B "$build_dir" -G "Unix Makefiles" -DVELTO_PROFILE=release -DVELTO_TESTS=OFF \
    -DVELTO_AUTOMATION=OFF -DVELTO_SANITIZE=OFF -DVELTO_VERSION="$version" \
    -DRELEASE_PUBKEY_FILE="$test_pub" >"$build_dir.log" 2>&1 || {
    tail -n 30 "$build_dir.log" >&2
    return 1
  }
  rm -rf "$build_dir/release"
  "$source/packaging/release.py" --build-dir "$build_dir" --key "$test_key" --out "$build_dir/release" \
    --base-url "$site/releases" --jobs "$jobs" --notes "Release $version" >>"$build_dir.log" 2>&1 || {
    tail -n 30 "$build_dir.log" >&2
    return 1
  }
}

if [ "$revision" = worktree ]; then
  build_dir=$repo/build-release-check
  mkdir -p "$build_dir"
  build "$repo" "$build_dir"
else
  commit=$(git -C "$repo" rev-parse --verify "$revision^{commit}")
  entry=$cache/$commit-$version
  exec 9>"$cache/.lock-$commit"
  flock 9
  if [ ! -s "$entry/release/latest.json" ]; then
    echo "release_packages: building $version from $(git -C "$repo" log -1 --format='%h %s' "$commit") (cached once)" >&2
    source=$cache/src-$commit
    if [ ! -d "$source" ]; then
      git -C "$repo" worktree add --detach "$source" "$commit" >/dev/null 2>&1
    fi
    # The interface's packages come from that commit's own lock file.
    (cd "$source" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
    rm -rf "$entry"
    mkdir -p "$entry"
    build "$source" "$entry/build"
    mv "$entry/build/release" "$entry/release"
    rm -rf "$entry/build"
    git -C "$repo" worktree remove --force "$source" >/dev/null 2>&1 || rm -rf "$source"
    git -C "$repo" worktree prune
  fi
  build_dir=$entry
  flock -u 9
fi
cp -a "$build_dir/release/." "$out/"
echo "$out"
