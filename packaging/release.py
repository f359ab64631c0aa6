#!/usr/bin/env python3
"""Cuts a release from a configured build tree.

Builds the AppImage, the .deb and the .rpm (packaging/build-packages.sh), writes the AppImage's
update information into it and signs the .rpm with the release OpenPGP key, signs each package
with minisign (the trusted comment names the version, which the updater checks against the
manifest), and writes them into the release folder with the apt repository (dists/), the dnf
repository (repodata/, velto.repo), the public OpenPGP key, the AppImage's zsync file (latest/)
and, last, the release manifest `latest.json`. Every check runs before anything is built or
written: a missing key, a key that does not sign (a wrong password) or a version that is not
newer than the folder's last manifest or apt index stops with one line and leaves the folder as
it was. Everything is made in a staging folder beside it and moved into place at the end.

The minisign key's password, if it has one, comes from RELEASE_KEY_PASSWORD; the OpenPGP key is
named by RELEASE_GPG_KEY (see packaging/repositories.py).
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

import repositories
import update_info

HERE = os.path.dirname(os.path.abspath(__file__))
MANIFEST = "latest.json"
PLATFORMS = {
    "linux-x86_64-appimage": "Velto-{v}-x86_64.AppImage",
    "linux-x86_64-deb": "velto-desktop_{v}_amd64.deb",
    "linux-x86_64-rpm": "velto-desktop-{v}-1.x86_64.rpm",
}
APPIMAGE, DEB, RPM = (PLATFORMS[f"linux-x86_64-{kind}"] for kind in ("appimage", "deb", "rpm"))
# Earlier releases' packages stay listed in the repositories beside the new ones.
EARLIER_PACKAGE = re.compile(r"^velto-desktop(_[^/_]+_amd64\.deb|-[^/]+-1\.x86_64\.rpm)$")
# Folders written whole by each release, replaced at once.
INDEX_FOLDERS = ("dists", "repodata", update_info.ZSYNC_FOLDER)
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


def released_versions(out):
    """The versions the folder already offers: its manifest's and its apt index's."""
    versions = []
    previous_manifest = os.path.join(out, MANIFEST)
    if os.path.exists(previous_manifest):
        try:
            with open(previous_manifest, encoding="utf-8") as f:
                versions.append(json.load(f)["version"])
        except (OSError, ValueError, KeyError) as error:
            raise ReleaseError(f"cannot read the last manifest {previous_manifest}: {error}")
    try:
        versions += [v for v in repositories.apt_versions(out) if SEMVER.match(v.lstrip("v"))]
    except repositories.RepositoryError as error:
        raise ReleaseError(str(error))
    return versions


def check(args, version, password):
    if not args.key:
        raise ReleaseError("RELEASE_SECRET_KEY_FILE is not set: name the minisign secret key")
    if not os.path.isfile(args.key) or not os.access(args.key, os.R_OK):
        raise ReleaseError(f"cannot read the release key {args.key}")
    for previous in released_versions(args.out):
        if not is_newer(version, previous):
            raise ReleaseError(f"version {version} is not newer than the released {previous}")
    # A trial signature proves the key and its password before anything is built.
    with tempfile.TemporaryDirectory() as scratch:
        probe = os.path.join(scratch, "probe")
        with open(probe, "w") as f:
            f.write("release key check\n")
        minisign_sign(args.key, probe, "release key check", password)
    try:
        repositories.check_key(args.gpg_key)
    except repositories.RepositoryError as error:
        raise ReleaseError(str(error))
    if not shutil.which("zsyncmake"):
        raise ReleaseError("zsyncmake is missing (scripts/bootstrap.sh installs it)")


def build_packages(args, version, staging):
    if args.packages:
        for pattern in PLATFORMS.values():
            name = pattern.format(v=version)
            if not os.path.isfile(os.path.join(args.packages, name)):
                raise ReleaseError(f"the package {name} is not in {args.packages}")
            shutil.copy2(os.path.join(args.packages, name), os.path.join(staging, name))
        return
    build = subprocess.run([os.path.join(HERE, "build-packages.sh"), args.build_dir, staging,
                            str(args.jobs)], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           text=True)
    if build.returncode != 0:
        tail = [line for line in build.stderr.splitlines() if line.strip()]
        raise ReleaseError(f"building the packages failed: {tail[-1] if tail else 'see the build'}")


def carry_earlier_packages(out, staging):
    """Links the folder's earlier .deb and .rpm into the staging folder for the indices; returns
    their names, which are not moved back."""
    carried = []
    if not os.path.isdir(out):
        return carried
    for name in sorted(os.listdir(out)):
        if EARLIER_PACKAGE.match(name) and not os.path.exists(os.path.join(staging, name)):
            source = os.path.join(out, name)
            try:
                os.link(source, os.path.join(staging, name))
            except OSError:
                shutil.copy2(source, os.path.join(staging, name))
            carried.append(name)
    return carried


def write_repositories(args, staging):
    repositories.export_public_key(args.gpg_key, staging)
    repositories.write_apt_repository(args.gpg_key, staging)
    repositories.write_dnf_repository(args.gpg_key, staging, args.base_url)


def replace_folder(staging, out, name):
    # The old folder steps aside before the new one takes its name, then goes.
    target = os.path.join(out, name)
    old = None
    if os.path.lexists(target):
        old = tempfile.mkdtemp(prefix=f".old-{name}-", dir=out)
        os.replace(target, os.path.join(old, name))
    os.replace(os.path.join(staging, name), target)
    if old:
        shutil.rmtree(old, ignore_errors=True)


def publish(args, version, password, site):
    os.makedirs(os.path.dirname(os.path.abspath(args.out)) or ".", exist_ok=True)
    staging = tempfile.mkdtemp(prefix=".release-", dir=os.path.dirname(os.path.abspath(args.out)))
    try:
        build_packages(args, version, staging)
        try:
            update_info.embed(os.path.join(staging, APPIMAGE.format(v=version)),
                              update_info.update_information(site))
            repositories.sign_rpm(args.gpg_key, os.path.join(staging, RPM.format(v=version)))
        except (update_info.UpdateInfoError, repositories.RepositoryError) as error:
            raise ReleaseError(str(error))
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
        carried = carry_earlier_packages(args.out, staging)
        try:
            write_repositories(args, staging)
            update_info.write_zsync(staging, APPIMAGE.format(v=version))
        except (update_info.UpdateInfoError, repositories.RepositoryError) as error:
            raise ReleaseError(str(error))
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
        # The packages first, then the indices that name them, the manifest last: a reader never
        # sees an index or a manifest whose files are missing.
        os.makedirs(args.out, exist_ok=True)
        for name in sorted(os.listdir(staging)):
            if name != MANIFEST and name not in carried and name not in INDEX_FOLDERS:
                os.replace(os.path.join(staging, name), os.path.join(args.out, name))
        for name in INDEX_FOLDERS:
            replace_folder(staging, args.out, name)
        os.replace(os.path.join(staging, MANIFEST), os.path.join(args.out, MANIFEST))
    finally:
        shutil.rmtree(staging, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--key", default=os.environ.get("RELEASE_SECRET_KEY_FILE", ""))
    parser.add_argument("--gpg-key", default=os.environ.get("RELEASE_GPG_KEY", ""),
                        help="OpenPGP key (fingerprint or user id in gpg's keyring) for the repositories")
    parser.add_argument("--packages", default="",
                        help="publish the packages already built in this folder instead of building them")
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
        site = cache_value(args.build_dir, "SERVICE_SITE")
        check(args, version, password)
        if not args.check_only:
            publish(args, version, password, site)
    except ReleaseError as error:
        print(f"release: {error}", file=sys.stderr)
        return 1
    if not args.check_only:
        print(f"release: {version} written to {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
