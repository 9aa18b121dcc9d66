"""Finds the project's programs for the benchmarks, building them in Release when needed.

Each program can be named in the environment instead (BENCH_DELTAGEN, BENCH_DELTAPLY,
BENCH_PAIRGEN, BENCH_MEASURE; not DELTAGEN and DELTAPLY, which switch the programs' command
listing on); the rest come from a Release build in BENCH_BUILD_DIR, by default
build-bench-release at the top of the repository. That build leaves out the tests: the benchmarks
need none of them, and they may not build while the programs are being worked on.
"""

import os
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import Optional

REPO = Path(__file__).resolve().parents[2]
DEFAULT_BUILD_DIR = REPO / "build-bench-release"

# Where each target's executable lands inside the build directory.
TARGET_PATHS = {
    "deltagen": "programs/deltagen",
    "deltaply": "programs/deltaply",
    "pairgen": "bench/pairgen",
    "measure": "bench/measure",
}
REQUIRED = ["pairgen", "measure", "deltagen", "deltaply"]


@dataclass
class Programs:
    deltagen: Path
    deltaply: Path
    pairgen: Path
    measure: Path


def build_dir() -> Path:
    return Path(os.environ.get("BENCH_BUILD_DIR", DEFAULT_BUILD_DIR))


def _from_environment(target: str) -> Optional[Path]:
    value = os.environ.get("BENCH_" + target.upper())
    return Path(value) if value else None


def _cmake(args: list[str], log: Path) -> bool:
    with open(log, "a") as out:
        result = subprocess.run(["cmake", *args], stdout=out, stderr=subprocess.STDOUT)
    return result.returncode == 0


def _configure(directory: Path, log: Path) -> None:
    if (directory / "CMakeCache.txt").exists():
        return  # cmake --build configures again by itself when a CMakeLists.txt changed
    directory.mkdir(parents=True, exist_ok=True)
    args = ["-S", str(REPO), "-B", str(directory), "-DCMAKE_BUILD_TYPE=Release",
            "-DDELTA_BUILD_TESTS=OFF"]
    if not _cmake(args, log):
        sys.exit(f"bench: configuring the Release build failed; see {log}")


def _build(directory: Path, targets: list[str], log: Path) -> bool:
    jobs = str(os.cpu_count() or 2)
    return _cmake(["--build", str(directory), "-j", jobs, "--target", *targets], log)


def _build_missing(missing: list[str]) -> None:
    directory = build_dir()
    log = directory / "bench-build.log"
    directory.mkdir(parents=True, exist_ok=True)
    log.write_text("")
    print(f"bench: building {', '.join(missing)} in {directory}", file=sys.stderr)
    _configure(directory, log)
    required = [t for t in missing if t in REQUIRED]
    if required and not _build(directory, required, log):
        sys.exit(f"bench: building {', '.join(required)} failed; see {log}")


def locate(build: bool) -> Programs:
    """The programs to run; with build=True the ones not named in the environment are built."""
    paths = {t: _from_environment(t) for t in TARGET_PATHS}
    missing = [t for t, p in paths.items() if p is None]
    if build and missing:
        _build_missing(missing)
    for target in missing:
        paths[target] = build_dir() / TARGET_PATHS[target]
    for target in REQUIRED:
        if not paths[target].is_file():
            sys.exit(f"bench: {target} not found at {paths[target]}")
    return Programs(paths["deltagen"], paths["deltaply"], paths["pairgen"], paths["measure"])


def describe_checkout() -> str:
    """The commit the programs were built from, so that a saved table says what it measured."""
    def git(*args: str) -> str:
        result = subprocess.run(["git", "-C", str(REPO), *args], capture_output=True, text=True)
        return result.stdout.strip()
    commit = git("rev-parse", "--short", "HEAD") or "unknown"
    changed = git("status", "--porcelain", "--untracked-files=no")
    dirty = " (with uncommitted changes)" if changed else ""
    return commit + dirty
