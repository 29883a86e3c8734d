"""The whole perft suite file, run from the build folder as the README says."""
import os
import re
import subprocess
import sys

BINARY = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "./quorvin"
DEPTH = 5


def main():
    with open("perftsuite.epd") as file:
        rows = [line.rstrip("\n").split(";") for line in file if line.strip()]
    expected_total = sum(sum(int(count) for count in row[1 : DEPTH + 1]) for row in rows)

    result = subprocess.run(
        [BINARY, "-mode", "perftsuite", "-depth", str(DEPTH)],
        stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=540,
    )
    out = result.stdout
    problems = []
    if result.returncode != 0 or result.stderr:
        problems.append(f"status {result.returncode}, stderr {result.stderr!r}")
    if len(rows) != 126:
        problems.append(f"perftsuite.epd has {len(rows)} positions")
    lines = [line for line in out.splitlines() if re.match(r"\d+:", line)]
    for number, (row, line) in enumerate(zip(rows, lines), start=1):
        # Lines with fewer counts than the depth stop early.
        counts = "".join(f"\t{d}={row[d]}" for d in range(1, min(DEPTH, len(row) - 1) + 1))
        if not re.fullmatch(rf"{number}:{counts}\tnps=\d+\.\d\dM", line):
            problems.append(f"position {number}: {line!r}")
    if len(lines) != len(rows):
        problems.append(f"{len(lines)} result lines for {len(rows)} positions")
    if "\nFailed tests: 0/126\n" not in out:
        problems.append("no 'Failed tests: 0/126'")
    if not re.search(rf"\n{expected_total} nodes in \d+\.\d\d seconds with nps=\d+\.\d\dM\nCache hits: \d+, Cache misses: \d+\n\Z", out):
        problems.append(f"totals line is not for {expected_total} nodes")
    summary = out[out.find("\nFailed tests"):].strip()
    print(summary)
    for problem in problems:
        print("FAIL:", problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
