#!/usr/bin/env python3
"""Plays won 3- and 4-piece endings out: quorvin-uci with Syzygy tables takes the winning
side, Stockfish (without tables) defends, both at a fixed time a move. Prints for each
ending the tables' distance to zeroing at the start (from Debian's fathom program), how it
ended, the winner's moves to mate, and whether the mate came within the fifty-move rule.

    bench/tb_endings.py build/quorvin-uci --tables DIR [--stockfish PATH] [--movetime MS] [-j N]

Exit status 0 when every ending was mated within the rule.
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from uci_driver import Board  # noqa: E402
from uci_engine import Uci  # noqa: E402

# Won for the side to move (white), each a long way from its first zeroing move.
ENDINGS = [
    ("KQvK", "8/5k2/8/8/8/2Q5/8/K7 w - - 0 1"),
    ("KRvK", "8/8/4k3/8/8/8/5R2/K7 w - - 0 1"),
    ("KBNvK", "8/4B3/4k3/8/8/8/K7/7N w - - 0 1"),
    ("KBBvK", "8/K7/5kB1/8/8/8/5B2/8 w - - 0 1"),
    ("KPvK", "2k5/8/8/8/8/8/5P2/6K1 w - - 0 1"),
    ("KPPvK", "8/8/5Pk1/6P1/8/5K2/8/8 w - - 0 1"),
    ("KQvKR", "8/8/4r3/5k2/8/8/4Q3/2K5 w - - 0 1"),
    ("KRvKP", "8/8/4p3/3k4/8/8/2R5/5K2 w - - 0 1"),
    ("KQvKP", "7k/6p1/8/8/8/8/1QK5/8 w - - 0 1"),
    ("KRvKN", "2K3k1/8/8/8/1R6/8/3n4/8 w - - 0 1"),
    ("KRvKB", "8/8/8/3K4/k7/2b5/7R/8 w - - 0 1"),
    ("KQvKN", "8/8/8/8/4k2K/5nQ1/8/8 w - - 0 1"),
]
MAX_PLIES = 400


def dtz_of(fathom, tables, fen):
    text = subprocess.run([fathom, f"--path={tables}", fen], capture_output=True, text=True, timeout=60).stdout
    found = re.search(r'^\[DTZ "(\d+)"\]', text, re.M)
    return int(found.group(1)) if found else None


def play(name, fen, args):
    engine = Uci([args.engine], [("SyzygyPath", args.tables), ("Hash", 16)])
    stockfish = Uci([args.stockfish], [("Hash", 16)])
    board, moves, seen = Board(fen), [], {}
    result, max_clock = "unfinished", 0
    try:
        while len(moves) < MAX_PLIES:
            key = board.fen().rsplit(" ", 2)[0]
            seen[key] = seen.get(key, 0) + 1
            if seen[key] >= 3:
                result = "repetition"
                break
            if board.halfmove >= 100:
                result = "fifty moves"
                break
            side = engine if board.side == "w" else stockfish
            move, lines = side.move(fen, moves, args.movetime)
            if move in ("(none)", "0000"):
                mated = any(re.search(r" score mate 0\b", line) for line in lines)
                result = ("mate" if mated else "stalemate") if side is stockfish else "engine has no move"
                break
            moves.append(move)
            board.apply(move)
            max_clock = max(max_clock, board.halfmove)
    finally:
        engine.close()
        stockfish.close()
    return name, fen, result, (len(moves) + 1) // 2, max_clock


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("engine")
    parser.add_argument("--tables", required=True)
    parser.add_argument("--stockfish", default=shutil.which("stockfish") or "/usr/games/stockfish")
    parser.add_argument("--fathom", default=shutil.which("fathom") or "/usr/games/fathom")
    parser.add_argument("--movetime", type=int, default=250)
    parser.add_argument("-j", "--jobs", type=int, default=3)
    args = parser.parse_args()
    args.engine, args.tables = os.path.abspath(args.engine), os.path.abspath(args.tables)

    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        games = list(pool.map(lambda ending: play(*ending, args), ENDINGS))
    print(f"{'ending':8} {'DTZ':>4} {'result':12} {'moves':>5} {'max clock':>9}")
    good = 0
    for name, fen, result, moves, max_clock in games:
        dtz = dtz_of(args.fathom, args.tables, fen)
        good += result == "mate" and max_clock < 100
        print(f"{name:8} {dtz if dtz is not None else '?':>4} {result:12} {moves:>5} {max_clock:>9}")
    print(f"{good}/{len(games)} mated within the fifty-move rule")
    return 0 if good == len(games) else 1


if __name__ == "__main__":
    sys.exit(main())
