"""The benchmark mode: its blocks, their running totals, and that two runs agree on
every figure except times and speeds."""
import re
import subprocess
import sys

ENGINE = sys.argv[1]
TIMEOUT = 300
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def bench(*args):
    result = subprocess.run([ENGINE, "-mode", "bench", "-tsize", "16", *args], stdin=subprocess.DEVNULL,
                            capture_output=True, text=True, timeout=TIMEOUT)
    check(result.returncode == 0, f"bench {args} exited with {result.returncode}")
    return result.stdout


BLOCK = re.compile(
    r"Time: \d+\.\d\d, Nodes: ab=(\d+\.\d\d)M, qs=(\d+\.\d\d)M, nps: \d+\.\d\dM\n"
    r"Cache hitrate: tt=\d+\.\d\d eval=\d+\.\d\d\n"
    r"Pruned nodes: \d+\n"
    r" score (?:cp|mate) -?\d+ pv (?:[a-h][1-8][a-h][1-8][qrbn]? )*\n"
    r"\n")


def blocks(output):
    lines = output.split("\n", 1)
    check(lines[0] == "Initializing hash table with size: 16MB", f"first line: {lines[0]!r}")
    body = lines[1] if len(lines) > 1 else ""
    found = BLOCK.findall(body)
    check(len(found) == 8 and BLOCK.sub("", body) == "", f"expected eight blocks, got:\n{body}")
    return found


def deterministic(output):
    # Times and speeds vary from run to run; everything else must not.
    return re.sub(r"Time: \d+\.\d\d|nps: \d+\.\d\dM", "", output)


first = bench("-depth", "5")
second = bench("-depth", "5")
totals = blocks(first)
blocks(second)
check(deterministic(first) == deterministic(second), "two runs at depth 5 differ:\n" + first + "\n" + second)
node_totals = [float(ab) + float(qs) for ab, qs in totals]
check(node_totals == sorted(node_totals) and node_totals[-1] > 0, f"node figures are not running totals: {node_totals}")

# Depths 1 and 2 both search the depth-2 iteration only.
check(deterministic(bench("-depth", "1")) == deterministic(bench("-depth", "2")), "depth 1 and depth 2 differ")

refused = bench("-depth", "-3")
check(refused == "Initializing hash table with size: 16MB\nThe benchmark depth must be 0 or more.\n",
      f"negative depth: {refused!r}")

for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
