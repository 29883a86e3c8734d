#!/usr/bin/env python3
"""How late the first search of a fresh engine answers on a short clock.

Each start is a new process: uci, setoption Hash, position startpos moves e2e4 e7e5,
isready, then one go. The time runs from writing the go line to reading bestmove. It
prints the median and worst answer over the starts for every Hash size and limit.

    bench/first_search_clock.py build/quorvin-uci --starts 20 --hash 16,256,2048,8192
"""
import argparse
import statistics
import subprocess
import time

LIMITS = ['go movetime 50', 'go wtime 100 btime 100']


def answer_ms(engine, hash_mb, go):
    """Milliseconds from the go line to bestmove in a fresh process."""
    process = subprocess.Popen([engine], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True, bufsize=1)
    try:
        process.stdin.write(f'uci\nsetoption name Hash value {hash_mb}\n'
                            'position startpos moves e2e4 e7e5\nisready\n')
        process.stdin.flush()
        for line in process.stdout:
            if line.startswith('readyok'):
                break
        start = time.monotonic()
        process.stdin.write(go + '\n')
        process.stdin.flush()
        for line in process.stdout:
            if line.startswith('bestmove'):
                return (time.monotonic() - start) * 1000
        return float('nan')
    finally:
        try:
            process.stdin.write('quit\n')
            process.stdin.flush()
        except BrokenPipeError:
            pass
        try:
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('engine')
    parser.add_argument('--starts', type=int, default=20)
    parser.add_argument('--hash', default='16,256,2048,8192', help='Hash sizes in MB, comma separated')
    args = parser.parse_args()
    print(f'{"Hash MB":>8}  {"limit":<24} {"median ms":>10} {"worst ms":>9}  over {args.starts} starts')
    for hash_mb in (int(h) for h in args.hash.split(',')):
        for go in LIMITS:
            times = [answer_ms(args.engine, hash_mb, go) for _ in range(args.starts)]
            print(f'{hash_mb:>8}  {go:<24} {statistics.median(times):>10.1f} {max(times):>9.1f}', flush=True)


if __name__ == '__main__':
    main()
