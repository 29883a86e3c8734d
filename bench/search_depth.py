#!/usr/bin/env python3
"""Depth and speed of quorvin-uci's searches in a fixed time: each of the benchmark's eight
positions searched for --movetime milliseconds (one thread, Hash 64 by default) with every
value of the Search option asked for, side by side: the last finished depth, its seldepth,
the nodes and the nodes per second.

    bench/search_depth.py build/quorvin-uci [--movetime 10000] [--search Full,Classic] [--hash 64]
"""
import argparse
import re
import subprocess
import sys

# The benchmark's positions, as the engine's own bench searches them.
POSITIONS = [
    "3r1k2/4npp1/1ppr3p/p6P/P2PPPP1/1NR5/5K2/2R5 w - - 0 1",
    "rnbqkb1r/p3pppp/1p6/2ppP3/3N4/2P5/PPP1QPPP/R1B1KB1R w KQkq - 0 1",
    "4b3/p3kp2/6p1/3pP2p/2pP1P2/4K1P1/P3N2P/8 w - - 0 1",
    "r3r1k1/ppqb1ppp/8/4p1NQ/8/2P5/PP3PPP/R3R1K1 b - - 0 1",
    "2r2rk1/1bqnbpp1/1p1ppn1p/pP6/N1P1P3/P2B1N1P/1B2QPP1/R2R2K1 w - - 0 1",
    "r1bqk2r/pp2bppp/2p5/3pP3/P2Q1P2/2N1B3/1PP3PP/R4RK1 b kq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
]
INFO = re.compile(r"^info depth (\d+) seldepth (\d+) multipv 1 .* nodes (\d+) nps (\d+) .*time (\d+)")


def search(engine, search_name, fen, movetime, hash_mb):
    """The last full info line of one search: (depth, seldepth, nodes, nps)."""
    commands = (f"setoption name Search value {search_name}\nsetoption name Hash value {hash_mb}\n"
                f"position fen {fen}\ngo movetime {movetime}\n")
    process = subprocess.Popen([engine], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    process.stdin.write(commands)
    process.stdin.flush()
    last = None
    for line in process.stdout:
        found = INFO.match(line)
        if found and " upperbound" not in line and " lowerbound" not in line:
            last = tuple(int(group) for group in found.groups()[:4])
        if line.startswith("bestmove"):
            break
    process.stdin.write("quit\n")
    process.stdin.close()
    process.wait(timeout=60)
    if last is None:
        sys.exit(f"{engine}: no info line for {fen}")
    return last


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("engine")
    parser.add_argument("--movetime", type=int, default=10000, help="milliseconds per position (default 10000)")
    parser.add_argument("--search", default="Full,Classic", help="comma-separated Search values (default Full,Classic)")
    parser.add_argument("--hash", type=int, default=64, help="Hash in MB (default 64)")
    args = parser.parse_args()
    names = [name for name in args.search.split(",") if name]
    header = "pos " + "".join(f"| {name:>8} depth  seld      nodes       nps " for name in names)
    print(header)
    totals = {name: [0, 0, 0] for name in names}
    for index, fen in enumerate(POSITIONS, 1):
        row = f"{index:>3} "
        for name in names:
            depth, seldepth, nodes, nps = search(args.engine, name, fen, args.movetime, args.hash)
            totals[name][0] += depth
            totals[name][1] += nodes
            totals[name][2] += nps
            row += f"| {'':>8} {depth:>5} {seldepth:>5} {nodes:>10} {nps:>9} "
        print(row, flush=True)
    row = "avg "
    for name in names:
        depth, nodes, nps = (total / len(POSITIONS) for total in totals[name])
        row += f"| {'':>8} {depth:>5.1f} {'':>5} {nodes:>10.0f} {nps:>9.0f} "
    print(row)


if __name__ == "__main__":
    main()
