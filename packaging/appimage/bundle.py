#!/usr/bin/env python3
"""Fills an AppDir with the stack the program runs on, taken from this build machine.

Usage: bundle.py APPDIR

APPDIR/usr/bin/velto-desktop is already installed. This adds, under APPDIR/usr/lib:
WebKitGTK's helper processes and injected bundle (webkit2gtk-4.1/), glib-networking's TLS module
(gio/modules/), the gdk-pixbuf loaders with their loaders.cache, every shared library these and
the program need except the host's base (host_base.txt), and GTK's GSettings schemas under
usr/share. Each bundled ELF file finds its libraries through its own RUNPATH ($ORIGIN), so no
LD_LIBRARY_PATH leaks into the programs that Velto starts. The build machine's fixed paths for
WebKit's helpers, GIO's modules and the library folder of gdk-pixbuf, GTK and GStreamer are
rewritten in the bundled copies to paths relative to APPDIR/usr, the folder AppRun works in
(see packaging/appimage/README.md).
"""

import os
import re
import shutil
import subprocess
import sys

MULTIARCH = "/usr/lib/x86_64-linux-gnu"
HERE = os.path.dirname(os.path.abspath(__file__))

# Fixed paths compiled into a library, and where the same files live in the AppDir, relative to
# APPDIR/usr (AppRun's working folder).
# gdk-pixbuf (its loaders and loaders.cache), GTK (its modules and immodules.cache) and GStreamer
# (its plugins) build their folders on the library folder itself, which then becomes the image's
# `lib`: no environment variable is needed, so none leaks into programs that Velto starts.
RELOCATIONS = {
    "libwebkit2gtk-4.1.so.0": (MULTIARCH + "/webkit2gtk-4.1", "lib/webkit2gtk-4.1"),
    "libgio-2.0.so.0": (MULTIARCH + "/gio/modules", "lib/gio/modules"),
    "libgdk_pixbuf-2.0.so.0": (MULTIARCH, "lib"),
    "libgtk-3.so.0": (MULTIARCH, "lib"),
    "libgstreamer-1.0.so.0": (MULTIARCH, "lib"),
}
WEBKIT_HELPERS = ["WebKitWebProcess", "WebKitNetworkProcess",
                  "injected-bundle/libwebkit2gtkinjectedbundle.so"]
GIO_MODULES = ["libgiognutls.so"]
# Libraries the program opens itself at run time (the status icon's): not in its DT_NEEDED list.
OPENED_AT_RUN_TIME = ["libayatana-appindicator3.so.1"]
PIXBUF_DIR = "gdk-pixbuf-2.0/2.10.0"


def fail(message):
    print(f"bundle: {message}", file=sys.stderr)
    sys.exit(1)


def host_base():
    """Sonames that come from the machine the AppImage runs on, never from the image."""
    names = set()
    with open(os.path.join(HERE, "host_base.txt")) as listing:
        for line in listing:
            line = line.split("#", 1)[0].strip()
            if line:
                names.add(line)
    return names


def is_host_base(soname, base):
    return soname in base or soname.startswith("libnss_")


def needed_libraries(path):
    """(soname, resolved path) of every library the loader would map for `path` on this machine."""
    result = subprocess.run(["ldd", path], capture_output=True, text=True)
    if result.returncode != 0:
        fail(f"ldd {path}: {result.stderr.strip() or result.stdout.strip()}")
    found = []
    for line in result.stdout.splitlines():
        match = re.match(r"\s*(\S+) => (\S+) \(0x", line)
        if match:
            found.append((match.group(1), match.group(2)))
        elif "=> not found" in line:
            fail(f"{path} needs {line.split()[0]}, which this machine does not have")
    return found


def direct_needs(path):
    """The sonames `path` itself names (DT_NEEDED), in order."""
    result = subprocess.run(["readelf", "-d", path], capture_output=True, text=True)
    if result.returncode != 0:
        fail(f"readelf -d {path}: {result.stderr.strip()}")
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", result.stdout)


def copy_file(source, target):
    os.makedirs(os.path.dirname(target), exist_ok=True)
    shutil.copy2(os.path.realpath(source), target)
    os.chmod(target, 0o755 if os.access(source, os.X_OK) else 0o644)


def set_runpath(path, libdir):
    relative = os.path.relpath(libdir, os.path.dirname(path))
    runpath = "$ORIGIN" if relative == "." else f"$ORIGIN/{relative}"
    subprocess.run(["patchelf", "--set-rpath", runpath, path], check=True)


def padded_relative(original, relative):
    """`relative` written with as many bytes as `original`: "." then slashes, which name the same
    folder, so the string table keeps its layout."""
    padding = len(original) - len(relative)
    if padding < 2:
        fail(f"{relative} is not shorter than {original}")
    return "." + "/" * (padding - 1) + relative


def relocate(path, original, relative):
    with open(path, "rb") as library:
        data = library.read()
    old = original.encode()
    new = padded_relative(original, relative).encode()
    # Only whole paths or their prefixes ("<dir>" and "<dir>/..."), never a longer folder name.
    pattern = re.compile(re.escape(old) + rb"(?=[\0/])")
    data, count = pattern.subn(new, data)
    if count == 0:
        fail(f"{os.path.basename(path)} does not hold {original}: the relocation needs a review")
    if old in data:
        fail(f"{os.path.basename(path)} still holds {original} in a form this script does not know")
    with open(path, "wb") as library:
        library.write(data)


def write_pixbuf_cache(usr):
    """loaders.cache naming each loader relative to APPDIR/usr, as AppRun runs the program there."""
    query = os.path.join(MULTIARCH, "gdk-pixbuf-2.0", "gdk-pixbuf-query-loaders")
    loaders = os.path.join("lib", PIXBUF_DIR, "loaders")
    modules = sorted(os.path.join(loaders, name) for name in os.listdir(os.path.join(usr, loaders)))
    result = subprocess.run([query, *modules], cwd=usr, capture_output=True, text=True,
                            env={**os.environ, "LD_LIBRARY_PATH": os.path.join(usr, "lib")})
    if result.returncode != 0:
        fail(f"gdk-pixbuf-query-loaders: {result.stderr.strip()}")
    cache = result.stdout.replace(usr + "/", "")
    if cache.count('"lib/') < len(modules):
        fail("gdk-pixbuf-query-loaders did not list every bundled loader")
    with open(os.path.join(usr, "lib", PIXBUF_DIR, "loaders.cache"), "w") as out:
        out.write(cache)


def compile_schemas(usr):
    schemas = os.path.join(usr, "share", "glib-2.0", "schemas")
    os.makedirs(schemas, exist_ok=True)
    for name in sorted(os.listdir("/usr/share/glib-2.0/schemas")):
        if name.startswith("org.gtk.Settings.") and name.endswith(".gschema.xml"):
            shutil.copy2(os.path.join("/usr/share/glib-2.0/schemas", name), schemas)
    subprocess.run(["glib-compile-schemas", "--strict", schemas], check=True)


def main():
    if len(sys.argv) != 2:
        fail("usage: bundle.py APPDIR")
    usr = os.path.join(os.path.abspath(sys.argv[1]), "usr")
    libdir = os.path.join(usr, "lib")
    program = os.path.join(usr, "bin", "velto-desktop")
    if not os.path.isfile(program):
        fail(f"{program} is missing: install the build tree first")
    if shutil.which("patchelf") is None:
        fail("patchelf is missing (scripts/bootstrap.sh installs it)")

    # The entry points: the program, WebKit's helpers, the modules GLib and GTK load at run time.
    roots = [program]
    for helper in WEBKIT_HELPERS:
        target = os.path.join(libdir, "webkit2gtk-4.1", helper)
        copy_file(os.path.join(MULTIARCH, "webkit2gtk-4.1", helper), target)
        roots.append(target)
    for module in GIO_MODULES:
        target = os.path.join(libdir, "gio", "modules", module)
        copy_file(os.path.join(MULTIARCH, "gio", "modules", module), target)
        roots.append(target)
    for soname in OPENED_AT_RUN_TIME:
        target = os.path.join(libdir, soname)
        copy_file(os.path.join(MULTIARCH, soname), target)
        roots.append(target)
    loader_dir = os.path.join(MULTIARCH, PIXBUF_DIR, "loaders")
    for name in sorted(os.listdir(loader_dir)):
        target = os.path.join(libdir, PIXBUF_DIR, "loaders", name)
        copy_file(os.path.join(loader_dir, name), target)
        roots.append(target)
    # GStreamer's plugins are not carried: an empty folder keeps the host's, built against another
    # GStreamer, from being loaded.
    os.makedirs(os.path.join(libdir, "gstreamer-1.0"), exist_ok=True)

    # Walks the DT_NEEDED graph from the entry points, stopping at the host's base: what only a
    # host library needs (libXau for libxcb, say) is the host's too, and a copy in the image
    # would never be used. ldd tells where each name resolves on this machine.
    base = host_base()
    bundled = {}
    pending = list(roots)
    while pending:
        path = pending.pop()
        where = dict(needed_libraries(path))
        for soname in direct_needs(path):
            if is_host_base(soname, base) or soname in bundled:
                continue
            if soname not in where:
                fail(f"{path} needs {soname}, which ldd does not resolve")
            target = os.path.join(libdir, soname)
            copy_file(where[soname], target)
            bundled[soname] = target
            pending.append(where[soname])

    for soname, (original, relative) in RELOCATIONS.items():
        if soname not in bundled:
            fail(f"{soname} was expected among the bundled libraries")
        relocate(bundled[soname], original, relative)

    for path in roots + list(bundled.values()):
        set_runpath(path, libdir)

    write_pixbuf_cache(usr)
    compile_schemas(usr)
    # GTK's input-method modules are not carried (the host's are built against its own GTK).
    os.makedirs(os.path.join(libdir, "gtk-3.0", "3.0.0"), exist_ok=True)
    open(os.path.join(libdir, "gtk-3.0", "3.0.0", "immodules.cache"), "w").close()
    print(f"bundle: {len(bundled)} libraries", file=sys.stderr)


if __name__ == "__main__":
    main()
