"""Writes unpacked package trees into one uncompressed tar, the same bytes for the same files.

Members come in sorted order of their paths, each under the name of its package, and carry one
fixed time, owner root and the mode the package gave them, so that two tars differ only where
the files do.
"""

import hashlib
import os
import tarfile
from pathlib import Path

FIXED_MTIME = 1704067200  # 2024-01-01 00:00 UTC


def _entries(name: str, tree: Path):
    """(path in the tar, path on disk) of every directory, file and link, in sorted order."""
    found = [(name, tree)]
    for directory, subdirectories, files in os.walk(tree):
        for entry in subdirectories + files:
            path = Path(directory) / entry
            found.append((f"{name}/{path.relative_to(tree)}", path))
    return sorted(found)


def _digest(path: Path) -> str:
    with open(path, "rb") as data:
        return hashlib.file_digest(data, "sha256").hexdigest()


def write_tar(destination: Path, trees: dict[str, Path]) -> dict[str, str]:
    """Writes the trees (package name -> unpacked folder) to destination.

    Returns each regular file's or link's path in the tar with a digest of its content (a link's
    target), so that two tars can be told apart file by file.
    """
    contents = {}
    with tarfile.open(destination, "w", format=tarfile.PAX_FORMAT) as tar:
        for name in sorted(trees):
            for arcname, path in _entries(name, trees[name]):
                info = tar.gettarinfo(str(path), arcname)
                info.mtime, info.uid, info.gid = FIXED_MTIME, 0, 0
                info.uname = info.gname = "root"
                if info.isfile():
                    contents[arcname] = _digest(path)
                    with open(path, "rb") as data:
                        tar.addfile(info, data)
                else:
                    if info.issym() or info.islnk():
                        contents[arcname] = "-> " + info.linkname
                    tar.addfile(info)
    return contents
