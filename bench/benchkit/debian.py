"""Debian packages for the real pairs: checked with apt-cache madison, fetched once, unpacked.

Each package version is downloaded with `apt-get download` into a cache folder and taken from
there on every later run, so that a version which has left the archive still serves once it has
been fetched. Nothing is installed.
"""

import os
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from pathlib import Path


@dataclass(frozen=True)
class Package:
    name: str
    version: str

    @property
    def label(self) -> str:
        return f"{self.name} {self.version}"


class Archive:
    """Downloads into `cache`; runs `apt-get update` once, before its first download."""

    def __init__(self, cache: Path):
        self.cache = cache
        self.updated = False

    def deb(self, package: Package) -> Path:
        """The package's .deb in the cache, downloaded first if it is not there."""
        found = self._cached(package)
        if found:
            return found
        self._update_once()
        if package.version not in listed_versions(package.name):
            sys.exit(f"bench: {package.label} is not in the cache and apt-cache madison no longer "
                     f"lists it; name newer versions in bench/benchkit/real_pairs.py")
        self.cache.mkdir(parents=True, exist_ok=True)
        print(f"compare: downloading {package.label}", file=sys.stderr, flush=True)
        result = subprocess.run(["apt-get", "download", "-q", f"{package.name}={package.version}"],
                                cwd=self.cache, capture_output=True, text=True)
        found = self._cached(package)
        if result.returncode != 0 or not found:
            sys.exit(f"bench: apt-get download {package.label} failed: {result.stderr.strip()}")
        return found

    def _cached(self, package: Package):
        # apt names the file NAME_VERSION_ARCH.deb, the epoch's colon written as %3a.
        version = package.version.replace(":", "%3a")
        return next(iter(sorted(self.cache.glob(f"{package.name}_{version}_*.deb"))), None)

    def _update_once(self) -> None:
        if self.updated or os.geteuid() != 0:
            return
        environment = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        subprocess.run(["apt-get", "update", "-qq"], env=environment, check=False)
        self.updated = True


def listed_versions(name: str) -> set[str]:
    """The versions of a package that apt-cache madison lists: the ones that can be downloaded."""
    result = subprocess.run(["apt-cache", "madison", name], capture_output=True, text=True)
    return {line.split("|")[1].strip() for line in result.stdout.splitlines() if "|" in line}


def unpack(deb: Path, directory: Path) -> Path:
    """The package's files under `directory`, as `dpkg-deb -x` lays them out."""
    directory.mkdir(parents=True, exist_ok=True)
    subprocess.run(["dpkg-deb", "-x", str(deb), str(directory)], check=True)
    return directory


def unpacked_file(deb: Path, path: str, destination: Path) -> None:
    """Copies one file of the package (its path inside, as /usr/sbin/mariadbd) to destination."""
    with tempfile.TemporaryDirectory(dir=destination.parent) as scratch:
        tree = unpack(deb, Path(scratch))
        (tree / path.lstrip("/")).rename(destination)
