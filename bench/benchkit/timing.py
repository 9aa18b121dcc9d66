"""Runs commands under bench/measure and sums up repetitions as medians."""

import os
import statistics
import subprocess
import tempfile
from dataclasses import dataclass
from pathlib import Path
from typing import Optional


@dataclass
class Run:
    exit: int
    signal: int
    timed_out: bool
    wall: float  # seconds
    peak_kib: int
    stderr: str

    @property
    def ok(self) -> bool:
        return self.exit == 0 and self.signal == 0 and not self.timed_out

    def failure(self) -> str:
        """A short word for what went wrong, for the tables."""
        if self.timed_out:
            return "DNF"
        if self.signal:
            return f"signal {self.signal}"
        return f"exit {self.exit}"


def _parse(line: str) -> dict[str, str]:
    return dict(field.split("=", 1) for field in line.split())


def _quiet_environment() -> dict[str, str]:
    """The environment without DELTAGEN and DELTAPLY: set to anything, they make the programs list
    every command, which would be timed too."""
    return {k: v for k, v in os.environ.items() if k not in ("DELTAGEN", "DELTAPLY")}


# MiB that `measure -w` fills in huge pages and gives back just before each timed command starts.
warm_memory_mib = 0


def measure(measure_program: Path, argv: list, timeout: Optional[float] = None) -> Run:
    """Runs argv once; its standard output is thrown away (deltagen's report is long).

    What earlier runs left to be written is written first, so that no run pays for another's
    output being flushed to disk while it is timed. On a virtual machine that gives free memory back
    to its host, the first touch of memory left idle costs far more than on bare metal (deltagen on
    a 24 MiB pair spent 0.75 s in the kernel right after a 7-second zstd run, 0.02 s straight after
    a run of its own), so `measure -w` first fills memory in huge pages, the kind the programs
    take, and gives it back: every tool then finds hot memory.
    """
    os.sync()
    with tempfile.NamedTemporaryFile("r", prefix="measure-", suffix=".txt") as result:
        command = [str(measure_program), "-o", result.name, "-w", str(warm_memory_mib)]
        if timeout:
            command += ["-t", str(timeout)]
        command += ["--", *map(str, argv)]
        finished = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, text=True, errors="replace",
                                  env=_quiet_environment())
        fields = _parse(result.read())
    if not fields:
        raise RuntimeError(f"measure gave no result for {argv}: {finished.stderr}")
    return Run(int(fields["exit"]), int(fields["signal"]), fields["timed_out"] == "1",
               float(fields["wall_s"]), int(fields["maxrss_kib"]), finished.stderr)


def median_wall(runs: list[Run]) -> float:
    return statistics.median(r.wall for r in runs)


def median_peak_mib(runs: list[Run]) -> float:
    return statistics.median(r.peak_kib for r in runs) / 1024


def same_bytes(a: Path, b: Path) -> bool:
    return subprocess.run(["cmp", "-s", str(a), str(b)]).returncode == 0
