"""The apt and dnf repositories of a release folder, signed with the release OpenPGP key.

Every tool here is the distribution's own: gpg signs, apt-ftparchive writes the apt indices,
rpmsign signs the .rpm and createrepo_c writes the dnf metadata. The key is named by its
fingerprint, key id or user id in gpg's keyring (GNUPGHOME); it must sign without a prompt (no
passphrase, or one the agent already holds).
"""
import gzip
import os
import re
import shutil
import subprocess
import tempfile

SUITE = "stable"
COMPONENT = "main"
ARCHITECTURE = "amd64"
APT_INDEX = os.path.join("dists", SUITE, COMPONENT, f"binary-{ARCHITECTURE}")
KEYRING = "velto-archive-keyring.gpg"
ARMORED_KEY = "velto-archive-keyring.asc"
DNF_REPO_FILE = "velto.repo"


class RepositoryError(Exception):
    pass


def run(command, what, **kwargs):
    process = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if process.returncode != 0:
        lines = [line for line in (process.stdout + "\n" + process.stderr).splitlines() if line.strip()]
        raise RepositoryError(f"{what}: {lines[-1] if lines else 'exit status ' + str(process.returncode)}")
    return process.stdout


def apt_ftparchive(arguments, what, cwd):
    # apt-ftparchive reports a package it cannot read with "E:" lines yet exits 0, leaving it out
    # of the index: that is a failure here.
    process = subprocess.run(["apt-ftparchive", *arguments], capture_output=True, text=True, cwd=cwd)
    errors = [line for line in process.stderr.splitlines() if line.startswith("E:")]
    if process.returncode != 0 or errors:
        lines = errors or [line for line in process.stderr.splitlines() if line.strip()]
        raise RepositoryError(f"{what}: {' '.join(lines[-2:]) if lines else 'exit status ' + str(process.returncode)}")
    return process.stdout


def gpg(key, *arguments):
    return ["gpg", "--batch", "--yes", "--no-tty", "--local-user", key, *arguments]


def check_key(key):
    """Proves before anything is built that the key is there and signs."""
    if not key:
        raise RepositoryError("RELEASE_GPG_KEY is not set: name the OpenPGP key that signs the repositories")
    for tool in ("gpg", "apt-ftparchive", "createrepo_c", "rpmsign"):
        if not shutil.which(tool):
            raise RepositoryError(f"{tool} is missing (scripts/bootstrap.sh installs it)")
    with tempfile.TemporaryDirectory() as scratch:
        probe = os.path.join(scratch, "probe")
        with open(probe, "w") as f:
            f.write("repository key check\n")
        run(gpg(key, "--detach-sign", "--output", probe + ".sig", probe), f"cannot sign with the OpenPGP key {key}")


def export_public_key(key, folder):
    """The key for apt's signed-by= (binary) and for dnf's gpgkey= (armored)."""
    with open(os.path.join(folder, KEYRING), "wb") as f:
        f.write(subprocess.run(["gpg", "--batch", "--export", key], capture_output=True, check=True).stdout)
    with open(os.path.join(folder, ARMORED_KEY), "w", encoding="ascii") as f:
        f.write(run(["gpg", "--batch", "--armor", "--export", key], "cannot export the OpenPGP key"))


def sign_rpm(key, path):
    # rpm's own default names gpg2, which Debian does not ship under that name.
    run(["rpmsign", "--addsign", "--define", f"__gpg {shutil.which('gpg') or 'gpg'}",
         "--define", f"_gpg_name {key}", path],
        f"cannot sign {os.path.basename(path)} with rpmsign")


def write_apt_repository(key, folder):
    """dists/stable with the Packages index of every .deb at the top of `folder`, its Release and
    the two signed forms apt reads (InRelease, and Release with Release.gpg)."""
    index = os.path.join(folder, APT_INDEX)
    os.makedirs(index, exist_ok=True)
    packages = apt_ftparchive(["packages", "."], "apt-ftparchive packages failed", folder)
    with open(os.path.join(index, "Packages"), "w", encoding="utf-8") as f:
        f.write(packages)
    with gzip.GzipFile(os.path.join(index, "Packages.gz"), "wb", mtime=0) as f:
        f.write(packages.encode("utf-8"))
    suite = os.path.join(folder, "dists", SUITE)
    fields = {"Origin": "Velto", "Label": "Velto", "Suite": SUITE, "Codename": SUITE,
              "Architectures": ARCHITECTURE, "Components": COMPONENT,
              "Description": "Velto desktop companion"}
    options = [item for name, value in fields.items()
               for item in ("-o", f"APT::FTPArchive::Release::{name}={value}")]
    release = apt_ftparchive([*options, "release", "."], "apt-ftparchive release failed", suite)
    with open(os.path.join(suite, "Release"), "w", encoding="utf-8") as f:
        f.write(release)
    release_path = os.path.join(suite, "Release")
    run(gpg(key, "--digest-algo", "SHA512", "--clearsign", "--output", os.path.join(suite, "InRelease"),
            release_path), "cannot sign InRelease")
    run(gpg(key, "--digest-algo", "SHA512", "--armor", "--detach-sign", "--output",
            os.path.join(suite, "Release.gpg"), release_path), "cannot sign Release.gpg")


def write_dnf_repository(key, folder, base_url):
    """repodata/ over every .rpm in `folder`, its repomd.xml signed (repomd.xml.asc), and the
    velto.repo that users drop into /etc/yum.repos.d/."""
    run(["createrepo_c", "--quiet", "--general-compress-type", "gz", "--no-database", folder],
        "createrepo_c failed")
    repomd = os.path.join(folder, "repodata", "repomd.xml")
    run(gpg(key, "--armor", "--detach-sign", "--output", repomd + ".asc", repomd), "cannot sign repomd.xml")
    base = base_url.rstrip("/")
    with open(os.path.join(folder, DNF_REPO_FILE), "w", encoding="utf-8") as f:
        f.write(f"[velto]\nname=Velto\nbaseurl={base}\nenabled=1\ngpgcheck=1\nrepo_gpgcheck=1\n"
                f"gpgkey={base}/{ARMORED_KEY}\n")


def apt_versions(folder):
    """The velto-desktop versions that the folder's apt index lists (none without one)."""
    try:
        with open(os.path.join(folder, APT_INDEX, "Packages"), encoding="utf-8") as f:
            text = f.read()
    except FileNotFoundError:
        return []
    except OSError as error:
        raise RepositoryError(f"cannot read the apt index of {folder}: {error}")
    versions = []
    for stanza in text.split("\n\n"):
        if re.search(r"^Package: velto-desktop$", stanza, re.M):
            match = re.search(r"^Version: (\S+)$", stanza, re.M)
            if match:
                versions.append(match.group(1))
    return versions
