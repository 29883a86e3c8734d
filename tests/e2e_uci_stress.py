"""UCI loop under stress: a few hundred "go", "stop", "isready" and "position" commands
sent at random moments (seeded), alone or several in one write, many of them while a
search runs. Every "go" must get exactly one "bestmove", every "isready" one "readyok",
and "quit" must end the process with status 0.
"""

import os
import queue
import random
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from uci_driver import Engine  # noqa: E402

COMMANDS = 400
DEADLINE_SECONDS = 120

POSITIONS = [
    "position startpos",
    "position startpos moves e2e4 e7e5 g1f3 b8c6",
    "position fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "position fen 8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1 moves b4b1",
    # No legal move: checkmate and stalemate.
    "position fen rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3",
    "position fen 7k/5Q2/6K1/8/8/8/8/8 b - - 0 1",
    # Refused or cut short: the engine must go on with a sound position.
    "position startpos moves e2e4 e7e5 e1e3 d2d4",
    "position nonsense",
]
GOES = [
    "go depth 1", "go depth 2", "go depth 3", "go depth 4",
    "go movetime 10", "go movetime 40",
    "go wtime 300 btime 300", "go wtime 2000 btime 2000 winc 20 binc 20",
    "go nodes 2000", "go infinite",
]
BESTMOVE = re.compile(r"^bestmove ([a-h][1-8][a-h][1-8][nbrq]?|0000)$")


def main():
    rng = random.Random(6)
    failures = []
    sent_go = sent_ready = 0
    got_best = got_ready = 0
    bad_lines = []
    ended = False

    def drain(wait=0.0):
        nonlocal got_best, got_ready, ended
        stop_at = time.monotonic() + wait
        while True:
            try:
                _, line = engine.lines.get(timeout=max(0.0, stop_at - time.monotonic()))
            except queue.Empty:
                return
            if line is None:
                ended = True
                return
            if line.startswith("bestmove"):
                got_best += 1
                if not BESTMOVE.match(line):
                    bad_lines.append(line)
                if got_best > sent_go:
                    bad_lines.append(f"{line} (more best moves than searches)")
            elif line == "readyok":
                got_ready += 1

    engine = Engine()
    try:
        start = time.monotonic()
        engine.send("uci\n")
        for _ in range(COMMANDS):
            # A write holds one to three commands, so that "stop", "isready" or a new
            # "position" often arrive in the same read as the "go" before them.
            batch = []
            for _ in range(rng.choice([1, 1, 1, 2, 2, 3])):
                kind = rng.random()
                if kind < 0.35:
                    batch.append(rng.choice(GOES))
                elif kind < 0.6:
                    batch.append("stop")
                elif kind < 0.8:
                    batch.append("isready")
                else:
                    batch.append(rng.choice(POSITIONS))
            sent_go += sum(1 for command in batch if command.startswith("go"))
            sent_ready += batch.count("isready")
            engine.send("".join(command + "\n" for command in batch))
            drain(rng.choice([0.0, 0.0, 0.002, 0.01, 0.03]))
            if ended or time.monotonic() - start > DEADLINE_SECONDS:
                break

        # "quit" stops a running search, whose best move must still come first.
        if not ended:
            engine.close_input("quit\n")
        deadline = time.monotonic() + 30
        while not ended and time.monotonic() < deadline:
            drain(0.5)
        try:
            status = engine.process.wait(timeout=max(1.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            status = None  # killed by dispose
    finally:
        errors = engine.dispose()

    print(f"sent {sent_go} go and {sent_ready} isready; got {got_best} bestmove and {got_ready} readyok "
          f"in {time.monotonic() - start:.1f} s")
    if time.monotonic() - start > DEADLINE_SECONDS:
        failures.append(f"the commands took over {DEADLINE_SECONDS} s")
    if got_best != sent_go:
        failures.append(f"{sent_go} go commands but {got_best} bestmove lines")
    if got_ready != sent_ready:
        failures.append(f"{sent_ready} isready commands but {got_ready} readyok lines")
    if bad_lines:
        failures.append(f"malformed or extra bestmove lines: {bad_lines[:5]}")
    if status != 0:
        failures.append(f"exit status {status} after quit")
    if "ERROR" in errors or "runtime error" in errors:
        failures.append("sanitizer report: " + errors[:2000])
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        sys.exit(1)
    print("uci stress: all checks passed")


if __name__ == "__main__":
    main()
