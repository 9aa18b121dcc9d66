"""The other difference tools that bench/compare runs beside ours, and how to get them."""

import os
import shutil
import subprocess
import sys
from dataclasses import dataclass
from typing import Callable, Optional

Argv = list


@dataclass
class Tool:
    name: str
    make: Callable[..., Argv]  # (old, new, patch) -> argv
    apply: Optional[Callable[..., Argv]]  # (old, patch, out) -> argv; None: make time only
    binaries: tuple[str, ...] = ()
    package: str = ""  # Debian package that brings the binaries
    make_timeout: Optional[float] = None  # seconds; None: the general limit


def peer_tools(bsdiff_timeout: float) -> list[Tool]:
    return [
        Tool("xdelta3 -9",
             lambda old, new, patch: ["xdelta3", "-e", "-9", "-s", old, new, patch],
             lambda old, patch, out: ["xdelta3", "-d", "-s", old, patch, out],
             ("xdelta3",), "xdelta3"),
        Tool("bsdiff",
             lambda old, new, patch: ["bsdiff", old, new, patch],
             lambda old, patch, out: ["bspatch", old, out, patch],
             ("bsdiff", "bspatch"), "bsdiff", bsdiff_timeout),
        Tool("zstd -19",
             lambda old, new, patch: ["zstd", "-19", "--long=31", f"--patch-from={old}", new,
                                      "-o", patch],
             lambda old, patch, out: ["zstd", "-d", "--long=31", f"--patch-from={old}", patch,
                                      "-o", out],
             ("zstd",), "zstd"),
        # A fast setting, for reference: how quick a make can be when it does not try hard.
        Tool("zstd -3",
             lambda old, new, patch: ["zstd", "-3", f"--patch-from={old}", new, "-o", patch],
             None, ("zstd",), "zstd"),
    ]


def _missing(tool: Tool) -> bool:
    return any(shutil.which(binary) is None for binary in tool.binaries)


def _apt_install(packages: list[str]) -> None:
    environment = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    print(f"compare: installing {' '.join(packages)} with apt-get", file=sys.stderr)
    subprocess.run(["apt-get", "update", "-qq"], env=environment, check=False)
    for package in packages:
        subprocess.run(["apt-get", "install", "-y", "-qq", package], env=environment,
                       stdout=subprocess.DEVNULL, check=False)


def available(tools: list[Tool], install: bool) -> list[Tool]:
    """The tools whose programs are there, after installing missing ones when root may."""
    packages = sorted({t.package for t in tools if _missing(t)})
    if packages and install and os.geteuid() == 0:
        _apt_install(packages)
    present = []
    for tool in tools:
        if _missing(tool):
            why = "not root, cannot install" if os.geteuid() != 0 else "not installed"
            print(f"compare: {tool.name} missing ({why}): skipped", file=sys.stderr)
        else:
            present.append(tool)
    return present


def versions(tools: list[Tool]) -> str:
    """The installed package versions, so that a saved table says what it compared against."""
    found = []
    for package in sorted({t.package for t in tools}):
        result = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package],
                                capture_output=True, text=True)
        found.append(f"{package} {result.stdout.strip() or '?'}")
    return ", ".join(found)
