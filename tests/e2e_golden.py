"""Golden output: the deterministic text of bench, perft, divide and a few UCI searches,
compared byte for byte (times and speeds masked) with tests/golden.txt.

Run with --record after a change that is meant to alter a figure, and say why in the
commit. Every UCI search runs in a fresh process so that no table is carried over.
"""
import os
import re
import subprocess
import sys
import tempfile

BINARY = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "./quorvin"
FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden.txt")
TIMEOUT = 300

START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"
KIWIPETE = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1"
# Black in check; white to mate in one; white already mated.
IN_CHECK = "rnbqkbnr/ppp2ppp/8/1B1pp3/4P3/8/PPPP1PPP/RNBQK1NR b KQkq - 1 3"
MATE_IN_ONE = "6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1"
MATED = "rnb1kbnr/pppp1ppp/8/4p3/5PPq/8/PPPPP2P/RNBQKBNR w KQkq - 1 3"

MASKS = [
    (re.compile(r"Time: \d+\.\d\d"), "Time: T"),
    (re.compile(r"Seconds: \d+\.\d\d"), "Seconds: T"),
    (re.compile(r"nps: (?:\d+\.\d\d|inf|-?nan)M"), "nps: N"),
    (re.compile(r" nps \d+"), " nps N"),
    (re.compile(r" time \d+"), " time T"),
]


def mask(text):
    for pattern, replacement in MASKS:
        text = pattern.sub(replacement, text)
    return text


def run(args, stdin=None):
    with tempfile.TemporaryDirectory(prefix="quorvin-golden-") as folder:
        result = subprocess.run([BINARY, *args], input=stdin, capture_output=True, text=True, cwd=folder,
                                timeout=TIMEOUT)
    return f"$ quorvin {' '.join(args)}\n" + mask(result.stdout) + f"[status {result.returncode}]\n"


def uci_search(fen, depth):
    position = "position startpos" if fen == START else f"position fen {fen}"
    return run(["-mode", "uci"], stdin=f"uci\nisready\n{position}\ngo depth {depth}\nisready\nquit\n")


def capture():
    parts = [run(["-mode", "bench", "-depth", "6"])]
    for fen in (START, KIWIPETE):
        for mode in ("perft", "divide"):
            parts.append(run(["-mode", mode, "-depth", "4", "-fen", fen, "-tsize", "16"]))
    for fen in (START, IN_CHECK, MATE_IN_ONE, MATED):
        parts.append(uci_search(fen, 6))
    return "".join(parts)


def main():
    output = capture()
    if "--record" in sys.argv[2:]:
        with open(FIXTURE, "w") as file:
            file.write(output)
        print(f"recorded {FIXTURE}")
        return 0
    with open(FIXTURE) as file:
        expected = file.read()
    if output == expected:
        return 0
    want, got = expected.splitlines(), output.splitlines()
    for number, (a, b) in enumerate(zip(want, got), 1):
        if a != b:
            print(f"first difference at line {number}:\n  expected: {a}\n  got:      {b}")
            break
    else:
        print(f"outputs differ in length: expected {len(want)} lines, got {len(got)}")
    return 1


if __name__ == "__main__":
    sys.exit(main())
