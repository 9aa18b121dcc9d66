"""What deltagen's zlib pass costs on its own.

deltagen compresses the whole command stream with one zlib call (level 9, 15-bit window, memory
level 8, default strategy). Doing the same again on the commands of a finished build file, with the
same zlib library, gives the time that pass took, so that the rest of deltagen's run can be told
apart from it. It also checks that the build file holds exactly what that one call produces.
"""

import statistics
import time
import zlib
from dataclasses import dataclass
from pathlib import Path

HEADER_SIZE = 37
UNCOMPRESSED_LENGTH_AT = 21


@dataclass
class ZlibPass:
    seconds: float  # median time of one level-9 call over the commands
    same_bytes: bool  # the build file's commands equal that call's output (or stay stored)


def _compress(commands: bytes) -> bytes:
    compressor = zlib.compressobj(9, zlib.DEFLATED, 15, 8, zlib.Z_DEFAULT_STRATEGY)
    return compressor.compress(commands) + compressor.flush()


def measure_zlib_pass(build_file: Path, reps: int = 3) -> ZlibPass:
    data = build_file.read_bytes()
    body = data[HEADER_SIZE:]
    uncompressed = int.from_bytes(data[UNCOMPRESSED_LENGTH_AT:UNCOMPRESSED_LENGTH_AT + 4], "little")
    commands = zlib.decompress(body) if uncompressed else body
    timings = []
    for _ in range(reps):
        start = time.perf_counter()
        compressed = _compress(commands)
        timings.append(time.perf_counter() - start)
    # Stored commands mean that the zlib form was not strictly shorter.
    same = compressed == body if uncompressed else len(compressed) >= len(commands)
    return ZlibPass(statistics.median(timings), same)
