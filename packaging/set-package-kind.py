#!/usr/bin/env python3
"""Writes the package kind (APP, DEB, RPM) into a program file's 27-byte marker.

The program keeps "__VELTO_PACKAGE_KIND_IS_" followed by three letters once in its file; the
updater reads the letters to know how it was shipped. Exactly one marker must be found.
"""
import os
import sys

PREFIX = b"__VELTO_PACKAGE_KIND_IS_"
KINDS = {"APP", "DEB", "RPM"}


def main() -> int:
    if len(sys.argv) != 3 or sys.argv[2] not in KINDS:
        print("usage: set-package-kind.py PROGRAM APP|DEB|RPM", file=sys.stderr)
        return 2
    path, kind = sys.argv[1], sys.argv[2]
    with open(path, "rb") as f:
        data = bytearray(f.read())
    found = []
    start = data.find(PREFIX)
    while start != -1:
        letters = data[start + len(PREFIX):start + len(PREFIX) + 3]
        if len(letters) == 3 and letters.isalpha() and letters.isupper():
            found.append(start)
        start = data.find(PREFIX, start + 1)
    if len(found) != 1:
        print(f"set-package-kind: {path} holds {len(found)} package-kind markers, not 1", file=sys.stderr)
        return 1
    at = found[0] + len(PREFIX)
    data[at:at + 3] = kind.encode()
    mode = os.stat(path).st_mode
    with open(path, "r+b") as f:
        f.write(data)
    os.chmod(path, mode)
    return 0


if __name__ == "__main__":
    sys.exit(main())
