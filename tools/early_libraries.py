#!/usr/bin/env python3
"""Names the libraries of a program's closure that are worth loading first.

For every symbol relocation, the dynamic loader looks the symbol up through the loaded
libraries in order, from the program on, until one defines it. A library that binds many of its
own symbols, loaded late (Debian's libwebkit2gtk pulls in flite's voices, one of which binds
31,000 of its own), makes each of those lookups walk past a hundred and more libraries: about
20 ms of every start of the program and of each of the engine's processes. Loaded first, the
same lookups end at once.

Moving a library forward changes which definition wins only for a symbol that another library
of the closure defines too, so a library qualifies only when it exports nothing that the others
export. Prints "SONAME PATH" for each, the heaviest first; nothing when no library qualifies or
a file cannot be read (the program then links as it always did).

    early_libraries.py [--min-relocations N] ROOT [ROOT ...]

ROOT is a shared library or program whose closure (as `ldd` resolves it) is searched; the roots
themselves count among the libraries whose exports are compared.
"""

import argparse
import os
import struct
import subprocess
import sys

SHT_RELA, SHT_DYNSYM = 4, 11
STB_GLOBAL, STB_WEAK, STB_GNU_UNIQUE = 1, 2, 10
STV_HIDDEN, STV_INTERNAL = 2, 1


class Library:
    """The parts of an ELF64 little-endian shared object that the choice needs."""

    def __init__(self, path):
        with open(path, "rb") as file:
            data = file.read()
        if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
            raise ValueError(f"{path}: not a 64-bit little-endian ELF file")
        shoff, = struct.unpack_from("<Q", data, 0x28)
        shentsize, shnum = struct.unpack_from("<HH", data, 0x3A)
        sections = [struct.unpack_from("<IIQQQQIIQQ", data, shoff + i * shentsize)
                    for i in range(shnum)]
        dynsym_index = next((i for i, s in enumerate(sections) if s[1] == SHT_DYNSYM), None)
        self.exports = set()
        self.self_bound = 0
        if dynsym_index is None:
            return
        _, _, _, _, sym_offset, sym_size, strtab_index, _, _, _ = sections[dynsym_index]
        str_offset = sections[strtab_index][4]
        symbols = [struct.unpack_from("<IBBHQQ", data, sym_offset + i * 24)
                   for i in range(sym_size // 24)]
        defined = [s[3] != 0 for s in symbols]
        for name, info, other, shndx, _, _ in symbols:
            if shndx == 0 or (info >> 4) not in (STB_GLOBAL, STB_WEAK, STB_GNU_UNIQUE):
                continue
            if other & 3 in (STV_HIDDEN, STV_INTERNAL):
                continue
            end = data.index(b"\0", str_offset + name)
            self.exports.add(data[str_offset + name:end])
        for _, kind, _, _, offset, size, link, _, _, _ in sections:
            if kind != SHT_RELA or link != dynsym_index:
                continue
            for i in range(size // 24):
                _, info = struct.unpack_from("<QQ", data, offset + i * 24)
                symbol = info >> 32
                if symbol != 0 and defined[symbol]:
                    self.self_bound += 1


def closure(root):
    """The libraries `ldd` resolves for root: (soname, path) pairs."""
    listing = subprocess.run(["ldd", root], capture_output=True, text=True, check=True).stdout
    found = []
    for line in listing.splitlines():
        name, arrow, rest = line.strip().partition(" => ")
        if arrow and rest.startswith("/"):
            found.append((name, rest.split(" (")[0]))
    return found


def choose(roots, min_relocations):
    libraries = {}
    for root in roots:
        libraries.setdefault(os.path.basename(root), root)
        for soname, path in closure(root):
            libraries.setdefault(soname, path)
    parsed = {soname: Library(path) for soname, path in libraries.items()}
    chosen = []
    for soname, library in parsed.items():
        if library.self_bound < min_relocations:
            continue
        shared = any(library.exports & other.exports
                     for other_name, other in parsed.items() if other_name != soname)
        if not shared:
            chosen.append((library.self_bound, soname, libraries[soname]))
    return [(soname, path) for _, soname, path in sorted(chosen, reverse=True)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--min-relocations", type=int, default=10000)
    parser.add_argument("roots", nargs="+")
    arguments = parser.parse_args()
    try:
        chosen = choose(arguments.roots, arguments.min_relocations)
    except (OSError, ValueError, subprocess.CalledProcessError, struct.error) as error:
        print(f"early_libraries.py: {error}; no library goes first", file=sys.stderr)
        return 0
    for soname, path in chosen:
        print(soname, path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
