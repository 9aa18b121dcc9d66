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


# How much memory is filled and given back before each timed run (see warm_memory).
warm_memory_mib = 0


def warm_memory(mib: int) -> None:
    """Fills `mib` MiB and gives them back, so that the timed run finds memory ready for it.

    On a virtual machine whose host takes back the memory its guest leaves free (free page
    reporting), the first touch of memory that no process has used for a few seconds costs far
    more than on bare metal: 16 MiB of random data made in 0.17 s right after an idle moment and in
    0.06 s right after another process had used 400 MiB. Whichever tool ran just after a large one
    was favoured. Filling memory before every run puts all tools on the same footing, that of a
    machine where free memory is simply there.
    """
    if mib > 0:
        block = b"\x01" * (mib << 20)
        del block


def measure(measure_program: Path, argv: list, timeout: Optional[float] = None) -> Run:
    """Runs argv once; its standard output is thrown away (deltagen's report is long).

    What earlier runs left to be written is written first, so that no run pays for another's
    output being flushed to disk while it is timed, and memory is warmed (see warm_memory).
    """
    os.sync()
    warm_memory(warm_memory_mib)
    with tempfile.NamedTemporaryFile("r", prefix="measure-", suffix=".txt") as result:
        command = [str(measure_program), "-o", result.name]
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
