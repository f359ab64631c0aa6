#!/usr/bin/env bash
# `make release` refuses bad input before it builds or writes anything: no key, a key whose
# password is wrong, no OpenPGP key for the repositories or one that cannot sign, a version that
# is not newer than the release folder's last manifest or its apt index.
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/velto-release-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
source "$repo/tests/packaging/shared.sh"
. "$repo/tests/packaging/release_keys.sh"
export GNUPGHOME=$work/gnupg
gpg_key=$(make_gpg_key "$GNUPGHOME" "Velto test release")
# A configured build folder as far as the checks read it; nothing gets that far to build.
fake_build() {
  mkdir -p "$work/build-$1" &&
    printf 'CMAKE_PROJECT_VERSION:STATIC=%s\nSERVICE_SITE:STRING=http://localhost:3000\n' "$1" >"$work/build-$1/CMakeCache.txt"
}
snapshot() { (cd "$work/releases" && find . -type f -exec sha256sum {} + | sort); }
# refuses NAME VERSION EXPECTED_MESSAGE [ENV...]: fails with exactly one "release:" line naming
# the fault and leaves the release folder as it was.
refuses() {
  local name=$1 version=$2 message=$3; shift 3
  fake_build "$version"
  local before; before=$(snapshot)
  local err status
  err=$(env RELEASE_GPG_KEY="$gpg_key" "$@" "$repo/packaging/release.py" --build-dir "$work/build-$version" --out "$work/releases" \
    --base-url http://localhost:3000/releases 2>&1 >/dev/null); status=$?
  check "$name: fails" test "$status" != 0
  check "$name: one line that says why" \
    bash -c '[ "$(wc -l <<<"$0")" = 1 ] && grep -q "^release: .*$1" <<<"$0"' "$err" "$message"
  check "$name: the release folder is untouched" test "$(snapshot)" = "$before"
  [ "$status" != 0 ] && grep -q "$message" <<<"$err" || echo "    got: $err"
}

mkdir -p "$work/releases"
printf '{"version": "0.2.4", "platforms": {}}\n' > "$work/releases/latest.json"
printf 'right\nright\n' | minisign -G -p "$work/locked.pub" -s "$work/locked.key" >/dev/null 2>&1
test_key=$repo/tests/fixtures/release-test.key

echo "release:"
refuses 'no key' 0.2.5 'RELEASE_SECRET_KEY_FILE is not set' RELEASE_SECRET_KEY_FILE=
refuses 'a key file that is missing' 0.2.5 'cannot read the release key' RELEASE_SECRET_KEY_FILE="$work/none.key"
refuses 'a wrong password' 0.2.5 'Wrong password' RELEASE_SECRET_KEY_FILE="$work/locked.key" RELEASE_KEY_PASSWORD=wrong
refuses 'the version already released' 0.2.4 'version 0.2.4 is not newer than the released 0.2.4' RELEASE_SECRET_KEY_FILE="$test_key"
refuses 'an older version' 0.2.3 'version 0.2.3 is not newer' RELEASE_SECRET_KEY_FILE="$test_key"
refuses 'a pre-release of the released version' 0.2.4-rc.1 'not newer' RELEASE_SECRET_KEY_FILE="$test_key"
refuses 'no OpenPGP key' 0.2.5 'RELEASE_GPG_KEY is not set' RELEASE_SECRET_KEY_FILE="$test_key" RELEASE_GPG_KEY=
refuses 'an OpenPGP key not in the keyring' 0.2.5 'cannot sign with the OpenPGP key Nobody' \
  RELEASE_SECRET_KEY_FILE="$test_key" RELEASE_GPG_KEY=Nobody
# An apt index that already lists a newer version than the manifest (a manifest put back by hand).
mkdir -p "$work/releases/dists/stable/main/binary-amd64"
printf 'Package: velto-desktop\nVersion: 0.2.6\nArchitecture: amd64\n\nPackage: other\nVersion: 9.0.0\n' \
  >"$work/releases/dists/stable/main/binary-amd64/Packages"
refuses 'a version the apt index already has' 0.2.6 'version 0.2.6 is not newer than the released 0.2.6' \
  RELEASE_SECRET_KEY_FILE="$test_key"
rm -r "$work/releases/dists"

# The same checks let a good release through.
fake_build 0.2.5
check 'a newer version with the right password passes the checks' \
  env RELEASE_SECRET_KEY_FILE="$work/locked.key" RELEASE_KEY_PASSWORD=right RELEASE_GPG_KEY="$gpg_key" "$repo/packaging/release.py" \
  --build-dir "$work/build-0.2.5" --out "$work/releases" --base-url http://localhost:3000/releases --check-only
err=$(cd "$repo" && make -s release RELEASE_SECRET_KEY_FILE= RELEASE_DIR="$work/releases" 2>&1 >/dev/null); status=$?
check 'make release without a key: fails with the one release line' \
  bash -c '[ "$0" != 0 ] && [ "$(grep -c "^release:" <<<"$1")" = 1 ] && grep -q "RELEASE_SECRET_KEY_FILE is not set" <<<"$1"' "$status" "$err"
err=$(cd "$repo" && make -s release RELEASE_SECRET_KEY_FILE="$test_key" RELEASE_GPG_KEY= RELEASE_DIR="$work/releases" 2>&1 >/dev/null); status=$?
check 'make release without an OpenPGP key: fails with the one release line' \
  bash -c '[ "$0" != 0 ] && [ "$(grep -c "^release:" <<<"$1")" = 1 ] && grep -q "RELEASE_GPG_KEY is not set" <<<"$1"' "$status" "$err"

end_checks release
