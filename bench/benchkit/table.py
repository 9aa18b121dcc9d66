"""Prints rows as an aligned plain-text table: text columns to the left, numbers to the right."""


def _is_number(cell: str) -> bool:
    try:
        float(cell)
        return True
    except ValueError:
        return False


def format_table(headers: list[str], rows: list[list[str]]) -> str:
    widths = [max(len(str(row[i])) for row in [headers, *rows]) for i in range(len(headers))]

    def line(cells: list[str]) -> str:
        parts = []
        for i, cell in enumerate(map(str, cells)):
            right = i > 0 and (_is_number(cell) or cell in ("-", "DNF"))
            parts.append(cell.rjust(widths[i]) if right else cell.ljust(widths[i]))
        return "  ".join(parts).rstrip()

    return "\n".join([line(headers), line(["-" * w for w in widths]), *map(line, rows)])


def number(value: float, digits: int = 2) -> str:
    return f"{value:.{digits}f}"


def ratio(value: float) -> str:
    """Two decimals, and two significant digits for ratios too small for that."""
    return f"{value:.2f}" if value >= 0.095 else f"{value:.2g}"


def speed(mib_per_second: float) -> str:
    """Three significant digits: slow runs (0.0312) must not read as zero."""
    return f"{mib_per_second:.3g}"
