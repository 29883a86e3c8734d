#!/usr/bin/env python3
"""Nodes per second at several thread counts, for engines side by side.

Every engine, thread count and position is run in turn within each round, all pinned to
the same cores, so that a change in the machine's speed falls on every engine alike. It
prints the median nps at each thread count, the top count over one thread per round, and
the first engine's ratio over the last engine's. With --copies N it also runs N
independent one-thread copies of each engine at once, one a core: what the machine gives
N searches that share nothing, against which the threads' loss can be read.

    bench/thread_scaling.py --cpus 7-14 --threads 1,2,4,8 --copies 8 \\
        quorvin=build/quorvin-uci stockfish=/usr/games/stockfish
"""
import argparse
import re
import statistics
import subprocess
import threading

POSITIONS = {
    'start': 'startpos',
    'kiwipete': 'fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1',
    'middle': 'fen r1bq1rk1/ppp1nppp/4n3/3p3Q/3P4/1BP1B3/PP1N2PP/R4RK1 w - - 1 16',
}


def cpu_list(text):
    cpus = []
    for part in text.split(','):
        first, _, last = part.partition('-')
        cpus.extend(range(int(first), int(last or first) + 1))
    return cpus


def search_nps(command, cpus, threads, hash_mb, position, movetime, warmup):
    """The nps of the last info line before bestmove, or None if the engine gave none."""
    # A first search brings in the table's pages, which some engines fault in only as
    # their search reaches them; the measured one starts after a new game.
    setup = f'uci\nsetoption name Threads value {threads}\nsetoption name Hash value {hash_mb}\nisready\n'
    measured = f'ucinewgame\nposition {position}\ngo movetime {movetime}\n'
    parts = [setup + f'position {position}\ngo movetime {warmup}\n', measured] if warmup else [setup + measured]
    process = subprocess.Popen(['taskset', '-c', cpus] + command.split(), stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    # An engine that never answers is killed, so that a run never waits forever.
    timer = threading.Timer((movetime + warmup) / 1000 + 60, process.kill)
    timer.start()
    nps = None
    try:
        process.stdin.write(parts.pop(0))
        process.stdin.flush()
        for line in process.stdout:
            found = re.search(r' nps (\d+)', line)
            if found:
                nps = int(found.group(1))
            if line.startswith('bestmove'):
                if parts:
                    nps = None
                    process.stdin.write(parts.pop(0))
                    process.stdin.flush()
                    continue
                process.stdin.write('quit\n')
                process.stdin.flush()
                break
    except BrokenPipeError:
        pass
    process.wait()
    timer.cancel()
    return nps


def copies_nps(command, cpus, hash_mb, position, movetime, warmup):
    """The nps of one-thread copies started together, one on each of `cpus`."""
    results = [None] * len(cpus)

    def run(i):
        results[i] = search_nps(command, str(cpus[i]), 1, hash_mb, position, movetime, warmup)

    workers = [threading.Thread(target=run, args=(i,)) for i in range(len(cpus))]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    return results


def per_round(tops, bottoms):
    """Round by round, top over bottom; None for a round in which either engine gave no nps."""
    return [a / b if a and b else None for a, b in zip(tops, bottoms)]


def summary(ratios):
    return f'{median(ratios):.2f} (rounds {" ".join(f"{r:.2f}" for r in ratios if r)})'


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else float('nan')


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('engines', nargs='+', help='name=command, the command run with taskset')
    parser.add_argument('--cpus', default='0-7', help='the cores every run is pinned to (default 0-7)')
    parser.add_argument('--threads', default='1,2,4,8', help='thread counts (default 1,2,4,8)')
    parser.add_argument('--movetime', type=int, default=3000, help='milliseconds a search (default 3000)')
    parser.add_argument('--rounds', type=int, default=3, help='rounds (default 3)')
    parser.add_argument('--hash', type=int, default=256, help='Hash in MB for every engine (default 256)')
    parser.add_argument('--positions', default=','.join(POSITIONS), help='of ' + ', '.join(POSITIONS))
    parser.add_argument('--warmup', type=int, default=0, help='milliseconds of a search before the measured one (default 0)')
    parser.add_argument('--copies', type=int, default=0, help='also run this many one-thread copies at once')
    args = parser.parse_args()

    if any('=' not in engine for engine in args.engines):
        parser.error('each engine is name=command')
    engines = [engine.split('=', 1) for engine in args.engines]
    threads = [int(t) for t in args.threads.split(',')]
    positions = args.positions.split(',')
    if unknown := [name for name in positions if name not in POSITIONS]:
        parser.error(f'unknown position {unknown[0]}; the positions are ' + ', '.join(POSITIONS))
    copy_cpus = cpu_list(args.cpus)[:args.copies]
    top = max(threads)
    nps = {}
    for round_number in range(1, args.rounds + 1):
        for name in positions:
            for count in threads:
                for engine, command in engines:
                    value = search_nps(command, args.cpus, count, args.hash, POSITIONS[name], args.movetime, args.warmup)
                    nps.setdefault((name, engine, count), []).append(value)
            for engine, command in engines if copy_cpus else []:
                values = copies_nps(command, copy_cpus, args.hash, POSITIONS[name], args.movetime, args.warmup)
                nps.setdefault((name, engine, 'copies'), []).append(sum(v or 0 for v in values))
        print(f'round {round_number} done', flush=True)

    def ratios(name, engine, over):
        return per_round(nps[(name, engine, over)], nps[(name, engine, 1)])

    for name in positions:
        for engine, _ in engines:
            cells = '/'.join(f'{median(nps[(name, engine, t)]) / 1e6:.2f}' for t in threads)
            line = f'{name} {engine}: nps (M) at {args.threads} threads {cells}'
            if 1 in threads and top > 1:
                line += f'; {top}/1 {summary(ratios(name, engine, top))}'
            if copy_cpus:
                line += f'; {len(copy_cpus)} copies {median(nps[(name, engine, "copies")]) / 1e6:.2f} M'
                if 1 in threads:
                    line += f', {median(ratios(name, engine, "copies")):.2f} of one'
            print(line)
        if len(engines) >= 2 and 1 in threads and top > 1:
            first, last = engines[0][0], engines[-1][0]
            print(f'{name} {first}/{last} {top}/1: {summary(per_round(ratios(name, first, top), ratios(name, last, top)))}')


if __name__ == '__main__':
    main()
