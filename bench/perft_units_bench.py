#!/usr/bin/env python3
"""Perft through work units against one go perft, side by side.

Splits the start position once, then in every round counts it through GNU parallel with
each job handed N units (`parallel -n N`, one table per job kept from unit to unit) for
each N given, and with `go perft` in quorvin-uci on as many threads as there are jobs and
one table as large as theirs together. Variants alternate within a round; the table
gives every round's wall time and the medians. Every total is checked against the merge.

    python3 bench/perft_units_bench.py --perft build/quorvin-perft --uci build/quorvin-uci \\
        --depth 9 --ply 4 --units 180 --jobs 6 --per-job 1,10 --rounds 3

`--status S` also runs `quorvin-perft status` every S seconds while units run and prints
what it said first, halfway through and last (the units of the last variant only).
`--only-units` leaves go perft out. `--progress-cost` instead times one unit, one thread,
with standard error on a terminal (the progress line drawn) and on a pipe, alternating.
"""
import argparse
import os
import pty
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def split(perft, folder, depth, ply, units):
    subprocess.run([perft, "split", "--depth", str(depth), "--ply", str(ply), "--units", str(units), folder], check=True,
                   stdout=subprocess.DEVNULL)
    return sorted(os.path.join(folder, name) for name in os.listdir(folder) if name.endswith(".txt"))


def clear_runs(folder):
    for name in os.listdir(folder):
        if name.endswith((".done", ".time", ".new")):
            os.remove(os.path.join(folder, name))


def merged_total(perft, folder):
    out = subprocess.run([perft, "merge", folder], check=True, capture_output=True, text=True).stdout
    return int(out.splitlines()[-1].split(": ")[1])


def watch_status(perft, folder, every, stop, seen):
    while not stop.wait(every):
        result = subprocess.run([perft, "status", folder], capture_output=True, text=True)
        seen.append((time.monotonic(), result.stdout if result.returncode == 0 else result.stderr))


def run_units(args, folder, units, per_job, status_log):
    clear_runs(folder)
    command = ["parallel", "--will-cite", "-j", str(args.jobs), "-n", str(per_job), args.perft, "run", "--threads", "1", "--hash",
               str(args.hash_per_job), "{}", ":::", *units]
    stop = threading.Event()
    watcher = None
    if status_log is not None:
        watcher = threading.Thread(target=watch_status, args=(args.perft, folder, args.status, stop, status_log))
    start = time.monotonic()
    if watcher:
        status_log.append((start, subprocess.run([args.perft, "status", folder], capture_output=True, text=True).stdout))
        watcher.start()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    seconds = time.monotonic() - start
    if watcher:
        stop.set()
        watcher.join()
        status_log.append((time.monotonic(), subprocess.run([args.perft, "status", folder], capture_output=True, text=True).stdout))
    return seconds, merged_total(args.perft, folder)


def run_go_perft(args):
    engine = subprocess.Popen([args.uci], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
    megabytes = args.jobs * args.hash_per_job
    engine.stdin.write(f"setoption name Threads value {args.jobs}\nsetoption name Hash value {megabytes}\nisready\n")
    engine.stdin.flush()
    for line in engine.stdout:
        if line.strip() == "readyok":
            break
    start = time.monotonic()
    engine.stdin.write(f"position startpos\ngo perft {args.depth}\n")
    engine.stdin.flush()
    total = None
    for line in engine.stdout:
        if line.startswith("Nodes searched: "):
            total = int(line.split(": ")[1])
            break
    seconds = time.monotonic() - start
    engine.stdin.write("quit\n")
    engine.stdin.flush()
    engine.wait(timeout=60)
    return seconds, total


def time_unit(args, unit, terminal):
    for suffix in (".done", ".time"):
        if os.path.exists(unit + suffix):
            os.remove(unit + suffix)
    command = [args.perft, "run", "--threads", "1", "--hash", str(args.hash_per_job), unit]
    leader = follower = None
    if terminal:
        leader, follower = pty.openpty()
    start = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=follower if terminal else subprocess.PIPE)
    if terminal:
        os.close(follower)
        drawn = b""
        while True:
            try:
                chunk = os.read(leader, 4096)
            except OSError:
                break
            if not chunk:
                break
            drawn += chunk
        os.close(leader)
        assert b" positions, " in drawn, drawn[:200]
    else:
        assert process.communicate()[1] == b""
    process.wait()
    return time.monotonic() - start


def progress_cost(args, units):
    times = {"terminal": [], "pipe": []}
    for _ in range(args.rounds):
        for kind in times:
            times[kind].append(time_unit(args, units[0], kind == "terminal"))
    for kind, values in times.items():
        print(f"{kind:>9}: " + " ".join(f"{t:6.2f}" for t in values) + f"   median {statistics.median(values):6.2f} s")
    print(f"terminal / pipe: {statistics.median(times['terminal']) / statistics.median(times['pipe']):.3f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--perft", required=True)
    parser.add_argument("--uci", required=True)
    parser.add_argument("--depth", type=int, default=9)
    parser.add_argument("--ply", type=int, default=4)
    parser.add_argument("--units", type=int, default=180)
    parser.add_argument("--jobs", type=int, default=6)
    parser.add_argument("--per-job", default="10", help="units per job, comma-separated: one variant each")
    parser.add_argument("--hash-per-job", type=int, default=1024, help="MB")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--status", type=float, default=0, help="seconds between status reads while units run")
    parser.add_argument("--only-units", action="store_true")
    parser.add_argument("--progress-cost", action="store_true")
    parser.add_argument("--folder", help="where the split goes (default: a temporary folder)")
    args = parser.parse_args()
    if not shutil.which("parallel"):
        sys.exit("GNU parallel is not installed")
    try:
        per_job = [int(n) for n in args.per_job.split(",")]
    except ValueError:
        sys.exit(f"--per-job takes whole numbers separated by commas, not {args.per_job!r}")
    base = args.folder or tempfile.mkdtemp(prefix="perft-units-bench-")
    folder = os.path.join(base, f"p{args.depth}")
    units = split(args.perft, folder, args.depth, args.ply, args.units)
    if args.progress_cost:
        progress_cost(args, units)
        if not args.folder:
            shutil.rmtree(base, ignore_errors=True)
        return
    variants = ([] if args.only_units else ["go perft"]) + [f"-n {n}" for n in per_job]
    times = {variant: [] for variant in variants}
    totals = set()
    status_log = [] if args.status > 0 else None
    for round_number in range(args.rounds):
        for variant in variants:
            if variant == "go perft":
                seconds, total = run_go_perft(args)
            else:
                last = variant == variants[-1] and round_number == args.rounds - 1
                seconds, total = run_units(args, folder, units, int(variant.split()[1]), status_log if last else None)
            times[variant].append(seconds)
            totals.add(total)
            print(f"round {round_number + 1} {variant}: {seconds:.1f} s, {total} leaves", flush=True)
    if len(totals) != 1:
        sys.exit(f"the totals differ: {sorted(totals)}")
    print(f"\nperft {args.depth}, {args.units} units at ply {args.ply}, {args.jobs} jobs or threads, "
          f"{args.hash_per_job} MB a job ({args.jobs * args.hash_per_job} MB for go perft)")
    first = statistics.median(times[variants[0]])
    for variant in variants:
        median = statistics.median(times[variant])
        rounds = " ".join(f"{t:7.1f}" for t in times[variant])
        print(f"{variant:>10}: {rounds}   median {median:7.1f} s   {median / first:.3f} of {variants[0]}")
    if status_log:
        middle = status_log[0][0] + (status_log[-1][0] - status_log[0][0]) / 2
        halfway = min(status_log, key=lambda entry: abs(entry[0] - middle))
        # The first read once the runs are under way, unless there was none.
        start = status_log[1] if len(status_log) > 2 else status_log[0]
        for name, (stamp, text) in (("start", start), ("halfway", halfway), ("end", status_log[-1])):
            print(f"\nstatus at the {name} ({stamp - status_log[0][0]:.0f} s):\n{text}", end="")
    if not args.folder:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
