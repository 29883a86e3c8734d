#!/usr/bin/env python3
"""Labels the tuner's positions by a deeper search: each "FEN;result;score" line of a game
file is searched by a UCI engine with UCI_ShowWDL, and written as "FEN;expected;score;result",
the expected score (white's view, from the engine's win/draw/loss figures) where the tuner
reads the result; the line's own score and result stay behind it. One engine process per
file at a time; each file's positions go through its process in order, so the labels are
the same on every run.

    bench/tune/label.py --engine /usr/games/stockfish --nodes 10000 --procs 12 --out DIR FILE...
"""
import argparse
import os
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from uci_engine import Uci  # noqa: E402


# The expected score of the side to move, from the last line of the search with a wdl.
def expected(engine, fen, nodes):
    engine.send(f"position fen {fen}")
    engine.send(f"go nodes {nodes}")
    wdl = None
    for line in engine.wait("bestmove"):
        words = line.split()
        if "wdl" in words and "upperbound" not in words and "lowerbound" not in words:
            i = words.index("wdl")
            wdl = [int(x) for x in words[i + 1:i + 4]]
    return None if wdl is None else (wdl[0] + wdl[1] / 2) / 1000


def label_file(args, path, progress):
    out_path = os.path.join(args.out, os.path.basename(path))
    if os.path.exists(out_path):
        return
    engine = Uci([args.engine], [("Threads", 1), ("Hash", args.hash), ("UCI_ShowWDL", "true")])
    partial = out_path + ".partial"
    with open(path) as source, open(partial, "w") as out:
        for line in source:
            fields = line.rstrip("\n").split(";")
            fen_fields = fields[0].split()
            # A line that is no position with its result and score is left out.
            if len(fields) < 3 or len(fen_fields) < 4 or fen_fields[1] not in ("w", "b"):
                continue
            fen, result, score = fields[0], fields[1], fields[2]
            # The files keep no move number; Stockfish's figures read one, and move 30 is
            # where its model of them is set (100 cp, half a win).
            p = expected(engine, " ".join(fen_fields[:4] + [fen_fields[4] if len(fen_fields) > 4 else "0", "30"]), args.nodes)
            if p is None:
                continue
            if fen_fields[1] == "b":
                p = 1 - p
            out.write(f"{fen};{p:.3f};{score};{result}\n")
            with progress["lock"]:
                progress["done"] += 1
    engine.close()
    os.rename(partial, out_path)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--engine", default="/usr/games/stockfish")
    parser.add_argument("--nodes", type=int, default=10000)
    parser.add_argument("--hash", type=int, default=16)
    parser.add_argument("--procs", type=int, default=4)
    parser.add_argument("--out", required=True)
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    total = 0
    for path in args.files:
        with open(path) as f:
            total += sum(1 for _ in f)
    progress = {"done": 0, "lock": threading.Lock()}
    start = time.time()
    with ThreadPoolExecutor(max_workers=args.procs) as pool:
        jobs = [pool.submit(label_file, args, path, progress) for path in args.files]
        while not all(j.done() for j in jobs):
            time.sleep(min(30, 1 + time.time() - start))
            done = progress["done"]
            rate = done / max(1.0, time.time() - start)
            left = (total - done) / rate / 60 if rate > 0 else 0
            print(f"{time.strftime('%H:%M:%S')} {done} of {total} positions labelled, about {left:.0f} min left", flush=True)
        for j in jobs:
            j.result()
    print(f"done: {progress['done']} positions in {(time.time() - start) / 60:.1f} min", file=sys.stderr)


if __name__ == "__main__":
    main()
