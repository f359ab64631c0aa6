#!/usr/bin/env python3
"""Cuts a release from a configured build tree.

Builds the AppImage, the .deb and the .rpm (packaging/build-packages.sh), signs each with
minisign (the trusted comment names the version, which the updater checks against the manifest)
and writes them with the release manifest `latest.json` into the release folder. Every check runs
before anything is built or written: a missing key, a key that does not sign (a wrong password)
or a version that is not newer than the folder's last manifest stops with one line and leaves the
folder as it was.

The key's password, if it has one, comes from RELEASE_KEY_PASSWORD.
"""
import argparse
import base64
import datetime
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MANIFEST = "latest.json"
PLATFORMS = {
    "linux-x86_64-appimage": "Velto-{v}-x86_64.AppImage",
    "linux-x86_64-deb": "velto-desktop_{v}_amd64.deb",
    "linux-x86_64-rpm": "velto-desktop-{v}-1.x86_64.rpm",
}
SEMVER = re.compile(
    r"^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(?:-([0-9A-Za-z.-]+))?(?:\+([0-9A-Za-z.-]+))?$")


class ReleaseError(Exception):
    pass


def parse_version(text):
    match = SEMVER.match(text.lstrip("v"))
    if not match:
        raise ReleaseError(f"{text!r} is not a semantic version")
    return match


def identifiers_key(text):
    # Numeric identifiers rank below alphanumeric ones and compare as numbers.
    return [(0, int(part), "") if part.isdigit() else (1, 0, part) for part in text.split(".")]


def is_newer(candidate, previous):
    a, b = parse_version(candidate), parse_version(previous)
    core_a, core_b = tuple(int(a.group(i)) for i in (1, 2, 3)), tuple(int(b.group(i)) for i in (1, 2, 3))
    if core_a != core_b:
        return core_a > core_b
    pre_a, pre_b = a.group(4), b.group(4)
    if pre_a != pre_b:
        if pre_a is None:
            return True
        if pre_b is None:
            return False
        return identifiers_key(pre_a) > identifiers_key(pre_b)
    build_a, build_b = a.group(5), b.group(5)
    if build_a == build_b or build_a is None:
        return False
    return build_b is None or identifiers_key(build_a) > identifiers_key(build_b)


def cache_value(build_dir, name):
    try:
        with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as cache:
            for line in cache:
                if line.startswith(name + ":"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    raise ReleaseError(f"{build_dir} is not a configured build folder (no {name})")


def minisign_sign(key, path, comment, password):
    process = subprocess.run(
        ["minisign", "-S", "-s", key, "-m", path, "-x", path + ".minisig", "-t", comment],
        input=(password + "\n") if password is not None else "",
        capture_output=True, text=True)
    if process.returncode != 0:
        lines = [line for line in process.stderr.splitlines() if line.strip()] or \
            [line for line in process.stdout.splitlines() if line.strip()]
        raise ReleaseError(f"cannot sign with {key}: {lines[-1] if lines else 'minisign failed'}")


def check(args, version, password):
    if not args.key:
        raise ReleaseError("RELEASE_SECRET_KEY_FILE is not set: name the minisign secret key")
    if not os.path.isfile(args.key) or not os.access(args.key, os.R_OK):
        raise ReleaseError(f"cannot read the release key {args.key}")
    previous_manifest = os.path.join(args.out, MANIFEST)
    if os.path.exists(previous_manifest):
        try:
            with open(previous_manifest, encoding="utf-8") as f:
                previous = json.load(f)["version"]
        except (OSError, ValueError, KeyError) as error:
            raise ReleaseError(f"cannot read the last manifest {previous_manifest}: {error}")
        if not is_newer(version, previous):
            raise ReleaseError(f"version {version} is not newer than the released {previous}")
    # A trial signature proves the key and its password before anything is built.
    with tempfile.TemporaryDirectory() as scratch:
        probe = os.path.join(scratch, "probe")
        with open(probe, "w") as f:
            f.write("release key check\n")
        minisign_sign(args.key, probe, "release key check", password)


def publish(args, version, password):
    os.makedirs(os.path.dirname(os.path.abspath(args.out)) or ".", exist_ok=True)
    staging = tempfile.mkdtemp(prefix=".release-", dir=os.path.dirname(os.path.abspath(args.out)))
    try:
        build = subprocess.run([os.path.join(HERE, "build-packages.sh"), args.build_dir, staging,
                                str(args.jobs)], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               text=True)
        if build.returncode != 0:
            tail = [line for line in build.stderr.splitlines() if line.strip()]
            raise ReleaseError(f"building the packages failed: {tail[-1] if tail else 'see the build'}")
        now = int(time.time())
        platforms = {}
        for key, pattern in PLATFORMS.items():
            name = pattern.format(v=version)
            path = os.path.join(staging, name)
            if not os.path.isfile(path):
                raise ReleaseError(f"the package {name} was not built")
            minisign_sign(args.key, path, f"timestamp:{now}\tfile:{name}\tversion:{version}", password)
            with open(path + ".minisig", "rb") as f:
                signature = base64.b64encode(f.read()).decode("ascii")
            platforms[key] = {"url": args.base_url.rstrip("/") + "/" + name, "signature": signature}
        manifest = {
            "version": version,
            "pub_date": datetime.datetime.fromtimestamp(now, datetime.timezone.utc)
            .strftime("%Y-%m-%dT%H:%M:%SZ"),
            "platforms": platforms,
        }
        if args.notes:
            manifest["notes"] = args.notes
        with open(os.path.join(staging, MANIFEST), "w", encoding="utf-8") as f:
            json.dump(manifest, f, indent=2)
            f.write("\n")
        # The packages first, the manifest last: a reader never sees a manifest whose files are
        # missing.
        os.makedirs(args.out, exist_ok=True)
        for name in sorted(os.listdir(staging)):
            if name != MANIFEST:
                os.replace(os.path.join(staging, name), os.path.join(args.out, name))
        os.replace(os.path.join(staging, MANIFEST), os.path.join(args.out, MANIFEST))
    finally:
        shutil.rmtree(staging, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--key", default=os.environ.get("RELEASE_SECRET_KEY_FILE", ""))
    parser.add_argument("--out", required=True, help="the release folder")
    parser.add_argument("--base-url", required=True, help="address the packages are served under")
    parser.add_argument("--notes", default="")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--check-only", action="store_true")
    args = parser.parse_args()
    password = os.environ.get("RELEASE_KEY_PASSWORD")
    try:
        version = cache_value(args.build_dir, "CMAKE_PROJECT_VERSION")
        parse_version(version)
        check(args, version, password)
        if not args.check_only:
            publish(args, version, password)
    except ReleaseError as error:
        print(f"release: {error}", file=sys.stderr)
        return 1
    if not args.check_only:
        print(f"release: {version} written to {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
