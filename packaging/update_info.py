"""The AppImage's update information: the `.upd_info` ELF section that AppImage update tools
read, and the `.zsync` file they fetch from the address it names.

The section is reserved (1024 zero bytes) by our runtime; the string is written into it here,
before the image is signed, so that the minisign signature and the zsync checksums cover it.
"""
import os
import struct
import subprocess

SECTION = ".upd_info"
ZSYNC_NAME = "Velto-x86_64.AppImage.zsync"
ZSYNC_FOLDER = "latest"


class UpdateInfoError(Exception):
    pass


def update_information(service_site):
    return f"zsync|{service_site.rstrip('/')}/releases/{ZSYNC_FOLDER}/{ZSYNC_NAME}"


def find_section(data, name):
    """(file offset, size) of the named section of a little-endian ELF64 file."""
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        raise UpdateInfoError("not a little-endian 64-bit ELF file")
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)
    if shentsize < 64 or shstrndx >= shnum or shoff + shnum * shentsize > len(data):
        raise UpdateInfoError("the ELF section header table is damaged")

    def header(index):
        # sh_name, sh_type, sh_flags, sh_addr, sh_offset, sh_size
        return struct.unpack_from("<IIQQQQ", data, shoff + index * shentsize)

    names_offset, names_size = header(shstrndx)[4:6]
    names = data[names_offset:names_offset + names_size]
    for index in range(shnum):
        name_at, kind, _, _, offset, size = header(index)
        end = names.find(b"\0", name_at)
        if names[name_at:end].decode("ascii", "replace") == name:
            if kind == 8:  # SHT_NOBITS: reserved in memory only, nothing to write into
                raise UpdateInfoError(f"the section {name} has no bytes in the file")
            if offset + size > len(data):
                raise UpdateInfoError(f"the section {name} lies past the end of the file")
            return offset, size
    raise UpdateInfoError(f"the runtime has no {name} section")


def embed(path, text):
    """Writes `text` into the image's .upd_info section, zero-filling the rest of it."""
    with open(path, "r+b") as f:
        header = f.read(64)
        if len(header) < 64:
            raise UpdateInfoError("not an ELF file")
        shoff, = struct.unpack_from("<Q", header, 0x28)
        shentsize, shnum = struct.unpack_from("<HH", header, 0x3A)
        f.seek(0)
        head = f.read(shoff + shnum * shentsize)  # the runtime up to its section header table
        offset, size = find_section(head, SECTION)
        payload = text.encode("utf-8")
        if len(payload) >= size:
            raise UpdateInfoError(f"the update information needs {len(payload) + 1} bytes; {SECTION} has {size}")
        f.seek(offset)
        f.write(payload + b"\0" * (size - len(payload)))


def write_zsync(folder, image_name):
    """folder/latest/Velto-x86_64.AppImage.zsync for the image at the top of folder; its address
    of the image is relative (../NAME), so it holds wherever the folder is served."""
    target = os.path.join(folder, ZSYNC_FOLDER)
    os.makedirs(target, exist_ok=True)
    process = subprocess.run(
        ["zsyncmake", "-u", f"../{image_name}", "-f", "Velto-x86_64.AppImage",
         "-o", os.path.join(target, ZSYNC_NAME), image_name],
        cwd=folder, capture_output=True, text=True)
    if process.returncode != 0:
        lines = [line for line in process.stderr.splitlines() if line.strip()]
        raise UpdateInfoError(f"zsyncmake failed: {lines[-1] if lines else 'exit status ' + str(process.returncode)}")
