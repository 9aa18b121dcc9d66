"""Real pairs made of two versions of Debian packages, built once into a cache folder.

Two pairs are one file taken from each version of a package: a shared library that keeps its
debug information and symbol table (Python's debug build, one of the few that Debian does not
strip), and a database server. The third is large: OLD is an uncompressed tar of every file of
several packages in their older versions, NEW the same tar with each package in its newer
version, so that the files a version changed are replaced, and those it added or dropped are
added or gone.
Every version named here is one that apt-cache madison listed when it was chosen; once fetched, a
version stays in the cache and is not downloaded again.
"""

import shutil
import sys
import tempfile
from dataclasses import dataclass
from pathlib import Path

from .debian import Archive, Package, unpack, unpacked_file
from .pairs import Pair
from .tar_tree import write_tar


@dataclass(frozen=True)
class Update:
    """One package going from an older version to a newer one."""
    name: str
    old: str
    new: str

    @property
    def versions(self) -> tuple[Package, Package]:
        return Package(self.name, self.old), Package(self.name, self.new)


@dataclass(frozen=True)
class FilePair:
    slug: str  # the pair's folder in the cache
    update: Update
    path: str  # the file inside the package


LIBPYTHON_DBG = Update("libpython3.11-dbg", "3.11.2-6+deb12u8", "3.11.2-6+deb12u9")
MARIADB_SERVER = Update("mariadb-server-core", "1:10.11.18-0+deb12u1", "1:10.11.19-0+deb12u1")

FILE_PAIRS = [
    FilePair("libpython3.11d", LIBPYTHON_DBG, "/usr/lib/x86_64-linux-gnu/libpython3.11d.so.1.0"),
    FilePair("mariadbd", MARIADB_SERVER, "/usr/sbin/mariadbd"),
]

TAR_SLUG = "packages-tar"
TAR_PACKAGES = [
    Update("openjdk-17-jre-headless", "17.0.19+10-1~deb12u2", "17.0.21.1+2-1~deb12u1"),
    Update("mariadb-test-data", "1:10.11.18-0+deb12u1", "1:10.11.19-0+deb12u1"),
    MARIADB_SERVER,
    Update("postgresql-15", "15.18-0+deb12u1", "15.20-0+deb12u1"),
    Update("libpython3.11-testsuite", "3.11.2-6+deb12u8", "3.11.2-6+deb12u9"),
]


def _file_pair_name(pair: FilePair) -> str:
    name = Path(pair.path).name
    return f"{name} ({pair.update.name} {pair.update.old} to {pair.update.new})"


def _tar_pair_name() -> str:
    return f"tar of {len(TAR_PACKAGES)} packages, older versions to newer"


def _build_file_pair(pair: FilePair, archive: Archive, folder: Path) -> None:
    for package, side in zip(pair.update.versions, ("old", "new")):
        unpacked_file(archive.deb(package), pair.path, folder / side)


def _build_tar_pair(archive: Archive, folder: Path) -> None:
    sides = {"old": {}, "new": {}}
    with tempfile.TemporaryDirectory(dir=folder) as scratch:
        for update in TAR_PACKAGES:
            for package, side in zip(update.versions, ("old", "new")):
                tree = unpack(archive.deb(package), Path(scratch) / f"{side}-{update.name}")
                sides[side][update.name] = tree
        print("compare: writing the tar pair", file=sys.stderr, flush=True)
        old_files = write_tar(folder / "old", sides["old"])
        new_files = write_tar(folder / "new", sides["new"])
    changed = sum(1 for path, digest in new_files.items() if old_files.get(path, digest) != digest)
    added, dropped = len(new_files.keys() - old_files.keys()), len(old_files.keys() - new_files)
    (folder / "summary").write_text(
        f"{len(old_files)} files in OLD, {changed} replaced, {added} added, {dropped} dropped\n")


def _cached_pair(folder: Path, build) -> None:
    """Builds a pair into `folder` unless it is there already; a build cut short leaves none."""
    if (folder / "old").is_file() and (folder / "new").is_file():
        return
    partial = folder.with_name(folder.name + ".partial")
    shutil.rmtree(partial, ignore_errors=True)
    partial.mkdir(parents=True)
    build(partial)
    shutil.rmtree(folder, ignore_errors=True)
    partial.rename(folder)


def real_pairs(cache: Path) -> list[Pair]:
    """The real pairs, built into cache/pairs from the packages in cache/debs when not there."""
    archive = Archive(cache / "debs")
    pairs = []
    for pair in FILE_PAIRS:
        folder = cache / "pairs" / pair.slug
        _cached_pair(folder, lambda into, p=pair: _build_file_pair(p, archive, into))
        pairs.append(Pair(_file_pair_name(pair), folder / "old", folder / "new"))
    folder = cache / "pairs" / TAR_SLUG
    _cached_pair(folder, lambda into: _build_tar_pair(archive, into))
    print(f"compare: tar pair: {(folder / 'summary').read_text().strip()}", file=sys.stderr)
    pairs.append(Pair(_tar_pair_name(), folder / "old", folder / "new"))
    return pairs

