#!/usr/bin/env python3
"""SPSA tuning of the Full search's constants (src/search_full.cpp's TUNABLE lines), by
game pairs between two perturbations of the present values, as Fishtest and OpenBench tune.

Build the tuning engine first:
    cmake -S . -B build-spsa -DCMAKE_BUILD_TYPE=Release -DQUORVIN_SEARCH_TUNING=ON
    cmake --build build-spsa --target quorvin-uci -j4
then, for example:
    bench/spsa.py --engine build-spsa/quorvin-uci --fastchess fastchess --state spsa-state.json \\
        --book ../shared/tools/match/openings-4k.epd --workers 8 --pairs 20000

The state file keeps the values and the pairs played after every pair: run the same command
again to go on. Progress (pairs, score of the plus side, values) prints every --report pairs.
"""
import argparse
import json
import os
import random
import re
import subprocess
import sys
import tempfile
import threading
import time

# name, start, lowest, highest, c_end (the perturbation at the end of the run)
PARAMS = [
    ("LMR_BASE", 75, 0, 150, 10),
    ("LMR_DIVISOR", 225, 150, 350, 15),
    ("REVERSE_FUTILITY_MARGIN", 75, 40, 120, 6),
    ("RAZOR_BASE", 200, 50, 400, 20),
    ("RAZOR_PER_DEPTH", 200, 50, 400, 20),
    ("NULL_MOVE_EVAL_STEP", 200, 100, 400, 20),
    ("FUTILITY_BASE", 90, 30, 200, 10),
    ("FUTILITY_PER_DEPTH", 90, 30, 200, 10),
    ("SEE_QUIET_MARGIN", -64, -120, -20, 6),
    ("SEE_NOISY_MARGIN", -20, -60, -5, 3),
    ("QUIESCENCE_DELTA", 200, 50, 400, 20),
    ("SINGULAR_MARGIN", 16, 4, 40, 2),
    ("DOUBLE_EXTENSION_MARGIN", 20, 0, 60, 4),
    ("HISTORY_REDUCTION_STEP", 8192, 2048, 16384, 800),
    ("CONTINUATION_PRUNE", 2000, 500, 5000, 200),
    ("DEEPER_MARGIN", 50, 10, 100, 6),
    ("SHALLOWER_MARGIN", 10, 0, 40, 3),
    ("ASPIRATION_WINDOW_FULL", 20, 8, 40, 3),
]
ALPHA, GAMMA = 0.602, 0.101


def load_state(path):
    if path and os.path.exists(path):
        with open(path) as f:
            state = json.load(f)
        for name, start, *_ in PARAMS:
            state["theta"].setdefault(name, float(start))
        return state
    return {"pairs": 0, "score": 0.0, "theta": {name: float(start) for name, start, *_ in PARAMS}}


def save_state(path, state):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        json.dump(state, f, indent=1)
    os.replace(tmp, path)


def rounded(theta):
    return {name: int(round(theta[name])) for name, *_ in PARAMS}


def wrapper(folder, label, engine, values):
    """A script that starts the engine with these values: fastchess passes no environment."""
    path = os.path.join(folder, label + ".sh")
    tune = ",".join(f"{k}={v}" for k, v in values.items())
    with open(path, "w") as f:
        f.write(f'#!/bin/sh\nQUORVIN_TUNE="{tune}" exec "{engine}" "$@"\n')
    os.chmod(path, 0o755)
    return path


def play_pair(args, folder, plus, minus):
    """Two games on one opening, colours reversed; the plus side's points less the minus side's."""
    command = [args.fastchess, "-engine", f"cmd={plus}", "name=plus", "-engine", f"cmd={minus}", "name=minus",
               "-each", "option.Hash=16", f"tc={args.tc}", "-rounds", "1", "-games", "2", "-repeat",
               "-concurrency", "1", "-openings", f"file={args.book}", "format=epd", "order=random",
               "-srand", str(random.randrange(1, 2**31)), "-resign", "movecount=3", "score=600", "twosided=true",
               "-draw", "movenumber=40", "movecount=8", "score=10"]
    out = subprocess.run(command, capture_output=True, text=True, timeout=600).stdout
    found = re.findall(r"Games: (\d+), Wins: (\d+), Losses: (\d+), Draws: (\d+)", out)
    if not found or int(found[-1][0]) != 2:
        return None
    _, wins, losses, _ = map(int, found[-1])
    faults = len(re.findall(r"loses on time|illegal move|disconnect|stall", out, re.IGNORECASE))
    return wins - losses, faults


def worker(args, state, lock, stop):
    folder = tempfile.mkdtemp(prefix="spsa-")
    n = args.pairs
    big_a = 0.1 * n
    while not stop.is_set():
        with lock:
            k = state["pairs"]
            if k >= n:
                return
            theta = dict(state["theta"])
        signs, plus, minus, cks = {}, {}, {}, {}
        for name, _, low, high, c_end in PARAMS:
            ck = c_end * (n ** GAMMA) / ((k + 1) ** GAMMA)
            sign = random.choice((-1, 1))
            signs[name], cks[name] = sign, ck
            plus[name] = int(round(min(high, max(low, theta[name] + ck * sign))))
            minus[name] = int(round(min(high, max(low, theta[name] - ck * sign))))
        result = play_pair(args, folder, wrapper(folder, "plus", args.engine, plus), wrapper(folder, "minus", args.engine, minus))
        if result is None:
            print("a pair did not finish; not counted", file=sys.stderr)
            continue
        score, faults = result
        with lock:
            k = state["pairs"]
            if k >= n:
                return
            for name, _, low, high, c_end in PARAMS:
                a_end = args.r_end * c_end * c_end
                ak = a_end * ((big_a + n) ** ALPHA) / ((big_a + k + 1) ** ALPHA)
                step = ak * score * signs[name] / cks[name]
                state["theta"][name] = min(high, max(low, state["theta"][name] + step))
            state["pairs"] += 1
            state["score"] += score
            state["faults"] = state.get("faults", 0) + faults
            save_state(args.state, state)
            if state["pairs"] % args.report == 0:
                print(f"{time.strftime('%H:%M:%S')} pairs {state['pairs']} faults {state.get('faults', 0)} "
                      + " ".join(f"{k}={v}" for k, v in rounded(state["theta"]).items()), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--engine", required=True, help="the tuning build of quorvin-uci")
    parser.add_argument("--fastchess", default="fastchess")
    parser.add_argument("--book", required=True)
    parser.add_argument("--state", required=True, help="JSON file kept between runs")
    parser.add_argument("--tc", default="5+0.05")
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--pairs", type=int, default=20000, help="the run's planned length, which sets its schedule")
    parser.add_argument("--r-end", type=float, default=0.002)
    parser.add_argument("--report", type=int, default=20)
    args = parser.parse_args()
    args.engine = os.path.abspath(args.engine)
    state = load_state(args.state)
    lock, stop = threading.Lock(), threading.Event()
    threads = [threading.Thread(target=worker, args=(args, state, lock, stop), daemon=True) for _ in range(args.workers)]
    for t in threads:
        t.start()
    try:
        for t in threads:
            t.join()
    except KeyboardInterrupt:
        stop.set()
    print(" ".join(f"{k}={v}" for k, v in rounded(state["theta"]).items()))


if __name__ == "__main__":
    main()
