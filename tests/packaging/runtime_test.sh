#!/usr/bin/env bash
# The AppImage runtime on a small AppImage of its own: arguments, variables and the exit status
# reach AppRun and come back; nothing stays mounted or extracted; bad images fail clearly.
# Usage: runtime_test.sh RUNTIME
set -uo pipefail
runtime=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/velto-runtime-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
source "$here/shared.sh"
mounts_under() { grep -c " $1/" /proc/self/mounts || true; }

mkdir -p AppDir/usr/share
cat > AppDir/AppRun <<'EOF'
#!/bin/sh
printf 'APPIMAGE=%s\nAPPDIR=%s\nOWD=%s\nARGV0=%s\n' "$APPIMAGE" "$APPDIR" "$OWD" "$ARGV0"
for a in "$@"; do printf 'arg=%s\n' "$a"; done
cat "$APPDIR/usr/share/data.txt"
exit "${APPRUN_STATUS:-0}"
EOF
chmod 755 AppDir/AppRun
echo "payload from the image" > AppDir/usr/share/data.txt
ln -s usr/share/data.txt AppDir/data-link
mksquashfs AppDir image.sqfs -comp zstd -root-owned -noappend -quiet -no-progress >/dev/null
cat "$runtime" image.sqfs > Test.AppImage
chmod 755 Test.AppImage
mkdir -p tmp caller
export TMPDIR=$work/tmp

echo "runtime:"
check 'the file is a type-2 AppImage ("AI" 0x02 at byte 8)' \
  test "$(od -An -tx1 -j8 -N3 Test.AppImage | tr -d ' \n')" = 414902
check 'the image starts where the ELF section headers end' \
  test "$(./Test.AppImage --appimage-offset)" = "$(stat -c %s "$runtime")"

# Mounted, where FUSE works on this machine.
if out=$(cd caller && APPRUN_STATUS=0 ../Test.AppImage probe 2>&1) && grep -q '^APPDIR=.*/.mount_' <<<"$out"; then
  echo "  FUSE is usable here (/dev/fuse): testing the mounted path"
  out=$(cd caller && APPRUN_STATUS=7 ../Test.AppImage "two words" --flag 2>"$work/err"); status=$?
  check 'mounted: the exit status of AppRun comes back' test "$status" = 7
  check 'mounted: the arguments arrive unchanged' \
    test "$(grep '^arg=' <<<"$out")" = "$(printf 'arg=two words\narg=--flag')"
  check 'mounted: APPIMAGE names the image, OWD the caller, ARGV0 the command' \
    grep -qx "APPIMAGE=$work/Test.AppImage" <<<"$out"
  check 'mounted: OWD' grep -qx "OWD=$work/caller" <<<"$out"
  check 'mounted: ARGV0' grep -qx "ARGV0=../Test.AppImage" <<<"$out"
  check 'mounted: files of the image are readable' grep -qx "payload from the image" <<<"$out"
  check 'mounted: stderr stays clean' test ! -s "$work/err"
  check 'mounted: nothing is left mounted or behind in TMPDIR' \
    test "$(mounts_under "$TMPDIR")" = 0 -a -z "$(ls -A "$TMPDIR")"
  # A signal to the runtime reaches the program, and the image is unmounted after it.
  cat > AppDir/AppRun <<'EOF'
#!/bin/sh
trap 'echo got-term > "$OWD/term"; exit 3' TERM
echo started > "$OWD/started"
while :; do sleep 0.05; done
EOF
  mksquashfs AppDir image2.sqfs -comp zstd -root-owned -noappend -quiet -no-progress >/dev/null
  cat "$runtime" image2.sqfs > Wait.AppImage && chmod 755 Wait.AppImage
  (cd caller && exec ../Wait.AppImage) &
  runner=$!
  for _ in $(seq 200); do [ -e caller/started ] && break; sleep 0.05; done
  kill -TERM "$runner"
  wait "$runner"; status=$?
  check 'mounted: SIGTERM reaches the program, whose status comes back' \
    test "$status" = 3 -a "$(cat caller/term 2>/dev/null)" = got-term
  check 'mounted: unmounted after a signal' test "$(mounts_under "$TMPDIR")" = 0
else
  echo "  FUSE is not usable here (/dev/fuse or fusermount3 missing): testing --appimage-extract-and-run only"
  check 'without FUSE the runtime names fusermount3 or FUSE' grep -qi 'fuse' <<<"$out"
fi

# Where FUSE cannot mount, the runtime says so in one line and runs from an extracted copy.
fallback_check() { # fallback_check NAME WORD OUTPUT STATUS
  local name=$1 word=$2 out=$3 status=$4
  check "$name: runs from an extracted copy with AppRun's status" \
    test "$status" = 6 -a -n "$(grep "^APPDIR=.*/appimage_extracted_" <<<"$out")"
  check "$name: one line on standard error, naming $word" \
    test "$(grep -c . "$work/err")" = 1 -a -n "$(grep -F "$word" "$work/err")"
  check "$name: nothing mounted or left behind" \
    test "$(mounts_under "$TMPDIR")" = 0 -a -z "$(ls -A "$TMPDIR")"
}
if command -v unshare >/dev/null && [ "$(id -u)" = 0 ]; then
  # A root whose /dev has no fuse node: a private mount namespace with a bare /dev.
  out=$(cd caller && unshare -m sh -c 'mount -t tmpfs none /dev && mknod -m 666 /dev/null c 1 3 &&
    APPRUN_STATUS=6 exec ../Test.AppImage x' 2>"$work/err"); status=$?
  fallback_check 'without /dev/fuse' /dev/fuse "$out" "$status"
  # A user without fusermount3 on PATH.
  mkdir -p "$work/bin" "$work/usertmp" && ln -sf /bin/cat "$work/bin/cat"
  chmod 755 "$work" && chmod 1777 "$work/usertmp"
  out=$(cd caller && setpriv --reuid=nobody --regid=nogroup --clear-groups env PATH="$work/bin" \
    TMPDIR="$work/usertmp" APPRUN_STATUS=6 ../Test.AppImage x 2>"$work/err"); status=$?
  TMPDIR=$work/usertmp fallback_check 'without fusermount3' fusermount3 "$out" "$status"
fi

# Extract and run: a private copy, removed afterwards.
out=$(cd caller && APPRUN_STATUS=5 ../Test.AppImage --appimage-extract-and-run a b 2>&1); status=$?
check 'extract-and-run: the exit status comes back' test "$status" = 5
check 'extract-and-run: the program sees its own arguments only' \
  test "$(grep '^arg=' <<<"$out")" = "$(printf 'arg=a\narg=b')"
check 'extract-and-run: files of the image are readable' grep -qx "payload from the image" <<<"$out"
check 'extract-and-run: the copy is removed' test -z "$(ls -A "$TMPDIR")"

out=$(cd caller && APPIMAGE_EXTRACT_AND_RUN=1 ../Test.AppImage c 2>&1); status=$?
check 'APPIMAGE_EXTRACT_AND_RUN=1: runs from a private copy, removed afterwards' \
  test "$status" = 0 -a "$(grep '^arg=' <<<"$out")" = arg=c -a -z "$(ls -A "$TMPDIR")"
check 'APPIMAGE_EXTRACT_AND_RUN=1: never mounts' grep -q "^APPDIR=$TMPDIR/appimage_extracted_" <<<"$out"

# Extract into ./squashfs-root.
(cd caller && ../Test.AppImage --appimage-extract >/dev/null); status=$?
check 'extract: succeeds' test "$status" = 0
check 'extract: regular files with their content and mode' \
  cmp -s caller/squashfs-root/usr/share/data.txt AppDir/usr/share/data.txt
check 'extract: AppRun stays executable' test -x caller/squashfs-root/AppRun
check 'extract: symbolic links stay links' \
  test "$(readlink caller/squashfs-root/data-link)" = usr/share/data.txt

# Bad input: a message, a failure status, nothing mounted.
cp "$runtime" Bare.AppImage
head -c $(($(stat -c %s Test.AppImage) - 4096)) Test.AppImage > Truncated.AppImage
{ cat "$runtime"; head -c 64 image.sqfs; } > HeaderOnly.AppImage
chmod 755 Bare.AppImage Truncated.AppImage HeaderOnly.AppImage
# Damaged inside: the superblock is whole but the tables behind it are zeroed.
cp Test.AppImage Corrupt.AppImage
size=$(stat -c %s Test.AppImage) start=$(stat -c %s "$runtime")
dd if=/dev/zero of=Corrupt.AppImage bs=1 seek=$((start + 96)) count=$((size - start - 96)) \
  conv=notrunc status=none
chmod 755 Bare.AppImage Truncated.AppImage HeaderOnly.AppImage Corrupt.AppImage
for case in Bare Truncated HeaderOnly Corrupt; do
  for how in mounted --appimage-extract-and-run; do
    args=(); [ "$how" = mounted ] || args=("$how")
    err=$(./$case.AppImage "${args[@]}" 2>&1 >/dev/null); status=$?
    check "$case image ($how): fails with one line and leaves nothing mounted or behind" \
      test "$status" != 0 -a "$(grep -c . <<<"$err")" = 1 -a "$(mounts_under "$TMPDIR")" = 0 \
      -a -z "$(ls -A "$TMPDIR")"
  done
done
err=$(TMPDIR=$work/missing ./Test.AppImage --appimage-extract-and-run 2>&1); status=$?
check 'extract-and-run into a folder that cannot be made: fails with a message' \
  test "$status" != 0 -a -n "$err"
err=$(cd /proc && "$work/Test.AppImage" --appimage-extract 2>&1); status=$?
check 'extract where nothing can be written: fails with a message' \
  test "$status" != 0 -a -n "$err"
check 'after all of it nothing is mounted' test "$(mounts_under "$TMPDIR")" = 0

end_checks "runtime"
