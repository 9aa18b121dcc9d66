"""Helpers shared by the benchmark scripts bench/run and bench/compare."""
