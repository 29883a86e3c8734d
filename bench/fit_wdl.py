#!/usr/bin/env python3
"""Fits a win/draw/loss model of src/wdl.cpp (one for each search) to games in PGN with the engines' scores as
move comments, as fastchess writes them ("{+0.35/12 0.123s}": the mover's score in pawns).

    bench/fit_wdl.py games.pgn [more.pgn ...]

The model: the mover wins with 1 / (1 + exp((centre - score) / scale)) and loses with the
same at -score; the rest is the draw. Every scored move of a game counts once, with the
game's result from the mover's side; mates and scores beyond 15 pawns are left out. Prints
the maximum-likelihood centre and scale, the data's size, and the observed chances beside
the model's.

To gather games (about 30 minutes at concurrency 3), e.g.:

    match.sh build/quorvin-uci -p cmd:build/quorvin-uci -t 2+0.05 -n 400 -c 3 --no-adjudicate --out DIR
"""
import math
import re
import sys

COMMENT = re.compile(r"\{([+-]?)(M?)(\d+(?:\.\d+)?)/\d+[^}]*\}")
RESULTS = {"1-0": 1, "0-1": -1, "1/2-1/2": 0}
BUCKET = 10  # centipawns


def read_games(paths):
    """(score in centipawns from the mover, result from the mover: 1, 0, -1) of every move."""
    samples = []
    for path in paths:
        with open(path, errors="replace") as file:
            text = file.read()
        for game in re.split(r"\n(?=\[Event )", text):
            result = re.search(r'^\[Result "([^"]+)"\]', game, re.M)
            if not result or result.group(1) not in RESULTS:
                continue
            white_result = RESULTS[result.group(1)]
            fen = re.search(r'^\[FEN "[^ ]+ ([wb])', game, re.M)
            white_moves = not fen or fen.group(1) == "w"
            body = game[game.rfind("]") + 1:]
            for sign, mate, value in COMMENT.findall(body):
                mover_result = white_result if white_moves else -white_result
                white_moves = not white_moves
                if mate:
                    continue
                score = round(float(value) * 100) * (-1 if sign == "-" else 1)
                if abs(score) <= 1500:
                    samples.append((score, mover_result))
    return samples


def chances(score, centre, scale):
    def win(s):
        return 1 / (1 + math.exp(min(700, (centre - s) / scale)))
    w, l = win(score), win(-score)
    return w, max(1e-12, 1 - w - l), l


def fit(buckets):
    def log_likelihood(centre, scale):
        total = 0.0
        for score, (w, d, l) in buckets.items():
            pw, pd, pl = chances(score, centre, scale)
            total += w * math.log(max(pw, 1e-12)) + d * math.log(pd) + l * math.log(max(pl, 1e-12))
        return total
    best = max(((c, s) for c in range(0, 601, 20) for s in range(20, 401, 20)), key=lambda p: log_likelihood(*p))
    step = 10.0
    while step > 0.05:
        moved = True
        while moved:
            moved = False
            for dc, ds in ((step, 0), (-step, 0), (0, step), (0, -step)):
                candidate = (best[0] + dc, max(1.0, best[1] + ds))
                if log_likelihood(*candidate) > log_likelihood(*best):
                    best, moved = candidate, True
        step /= 2
    return best


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    samples = read_games(sys.argv[1:])
    buckets = {}
    for score, result in samples:
        key = round(score / BUCKET) * BUCKET
        counts = buckets.setdefault(key, [0, 0, 0])
        counts[{1: 0, 0: 1, -1: 2}[result]] += 1
    centre, scale = fit(buckets)
    print(f"{len(samples)} scored moves; centre {centre:.1f} cp, scale {scale:.1f} cp")
    print(f"{'score':>6} {'moves':>6}  observed W/D/L     model W/D/L")
    for low in range(-600, 601, 100):
        inside = [(s, r) for s, r in samples if low - 50 <= s < low + 50]
        if not inside:
            continue
        n = len(inside)
        observed = [sum(1 for _, r in inside if r == k) / n for k in (1, 0, -1)]
        model = chances(low, centre, scale)
        print(f"{low:>6} {n:>6}  " + " ".join(f"{x:.2f}" for x in observed) + "     " + " ".join(f"{x:.2f}" for x in model))
    return 0


if __name__ == "__main__":
    sys.exit(main())
