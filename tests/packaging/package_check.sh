#!/usr/bin/env bash
# package_check.sh OLDER_REVISION [JOBS] [CASE...]   (make package-check)
#
# The .deb and the .rpm tested as shipped. The older release is the project at OLDER_REVISION with
# its own version, built once and cached; the newer one is this tree, carrying the next patch
# version when its own is not newer. Both come from the release profile with only the release key
# replaced by the test key. Then: what the package tools say of the newer packages, apt's plan for
# the newer .deb on a bare minimal Debian 12 root, and on minimal Debian 12 roots the installs
# with apt and rpm and the updates from the older release (root_install_test.sh).
set -uo pipefail
older=${1:?usage: package_check.sh OLDER_REVISION [JOBS] [CASE...]}
jobs=${2:-4}
shift $(($# >= 2 ? 2 : 1))
cd "$(dirname "$0")/../.."
here=tests/packaging
work=$(mktemp -d /tmp/velto-package-check.XXXXXX)
trap 'rm -rf "$work"' EXIT

older_version=$(git show "$older:config/app.json" | python3 -c 'import json,sys; print(json.load(sys.stdin)["identity"]["version"])') || exit 1
own_version=$(python3 -c 'import json; print(json.load(open("config/app.json"))["identity"]["version"])')
newer_version=$(python3 - "$older_version" "$own_version" <<'EOF'
import sys
older, own = (tuple(int(p) for p in v.split("-")[0].split(".")) for v in sys.argv[1:3])
print(sys.argv[2] if own > older else "%d.%d.%d" % (older[0], older[1], older[2] + 1))
EOF
)
echo "package check: $older_version from $(git log -1 --format=%h "$older") against $newer_version from this tree"

"$here/release_packages.sh" "$older" "$older_version" "$work/older" "$jobs" >/dev/null || exit 1
"$here/release_packages.sh" worktree "$newer_version" "$work/newer" "$jobs" >/dev/null || exit 1

status=0
"$here/package_checks.sh" "$work/newer" build-release-check "$work/unpacked" || status=1
"$here/deb_resolves.sh" "$work/newer/velto-desktop_${newer_version}_amd64.deb" || status=1
"$here/root_install_test.sh" "$work/older" "$work/newer" "$@" || status=1
exit "$status"
