"""quorvin-uci with helper threads: every limit still answers with a legal move, the node
count rises with the threads, only the main thread prints, changes of Threads and quit
during a threaded search are safe, and go perft equals divide on any number of threads.
Small searches, so that it stays quick on two cores and under ThreadSanitizer.
"""
import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from uci_driver import BINARY, START_FEN, UCI_BINARY, Engine, EngineTestCase, legal_moves  # noqa: E402

KIWIPETE = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1"
WAIT = 120  # a sanitized build on a loaded machine is slow; only reached on a fault


def nodes(line):
    match = re.search(r" nodes (\d+) ", line)
    return int(match.group(1)) if match else None


class Threads(EngineTestCase):
    def engine(self, threads):
        engine = super().engine([UCI_BINARY])
        engine.send(f"setoption name Threads value {threads}\nsetoption name Hash value 16\nisready\n")
        engine.until(lambda line: line == "readyok", timeout=WAIT)
        return engine

    def assert_legal(self, lines, fen):
        self.assertTrue(lines[-1].startswith("bestmove "), lines[-3:])
        self.assertIn(lines[-1].split()[1], legal_moves(fen))

    def test_one_thread_is_the_classic_search(self):
        for fen in (START_FEN, KIWIPETE):
            with self.subTest(fen=fen):
                classic = Engine()
                classic.send(f"uci\nposition fen {fen}\ngo depth 5\n")
                expected = classic.bestmove(timeout=WAIT)
                classic.quit()
                classic.dispose()
                engine = self.engine(1)
                engine.send(f"setoption name Search value Classic\nposition fen {fen}\ngo depth 5\n")
                lines = engine.bestmove(timeout=WAIT)
                self.assertEqual(lines[-1], expected[-1])
                self.assertEqual(lines[-2].split(" pv ")[1], expected[-2].split(" pv ")[1].strip())
                self.assertEqual(engine.quit(), 0)

    def test_every_limit_with_four_threads(self):
        engine = self.engine(4)
        fen = KIWIPETE
        for go in ("go depth 6", "go nodes 30000", "go movetime 200", "go wtime 2000 btime 2000 winc 20 binc 20"):
            with self.subTest(go=go):
                engine.send(f"position fen {fen}\n{go}\n")
                lines = engine.bestmove(timeout=WAIT)
                self.assert_legal(lines, fen)
                counts = [nodes(line) for line in lines if line.startswith("info depth") and " multipv " in line]
                self.assertEqual(counts, sorted(counts), "the node count never falls")
                if go == "go nodes 30000":
                    # The main thread reads the other threads' counts every few thousand nodes.
                    self.assertLess(counts[-1], 30000 + 4 * 20000)
        engine.send(f"position fen {fen}\ngo infinite\n")
        time.sleep(0.5)
        engine.send("stop\n")
        lines = engine.bestmove(timeout=WAIT)
        self.assert_legal(lines, fen)
        self.assertEqual(len([line for line in lines if line.startswith("bestmove")]), 1)
        self.assertEqual(engine.quit(), 0)

    def test_multipv_with_helpers(self):
        # The main thread leaves MultiPV's found lines out of the root while helpers start
        # from the root's filter: each helper must start from a copy taken before that.
        engine = self.engine(3)
        engine.send("setoption name MultiPV value 3\nisready\n")
        engine.until(lambda line: line == "readyok", timeout=WAIT)
        for fen in (START_FEN, KIWIPETE, START_FEN, KIWIPETE):
            with self.subTest(fen=fen):
                engine.send(f"ucinewgame\nposition fen {fen}\ngo depth 5\n")
                lines = engine.bestmove(timeout=WAIT)
                self.assert_legal(lines, fen)
                last = [line for line in lines if line.startswith("info depth 5 ") and " multipv " in line][-3:]
                self.assertEqual([line.split(" multipv ")[1].split()[0] for line in last], ["1", "2", "3"], last)
                self.assertEqual(len({line.split(" pv ")[1].split()[0] for line in last}), 3, last)
        self.assertEqual(engine.quit(), 0)

    def test_threads_change_between_searches_and_quit_during_one(self):
        engine = self.engine(3)
        engine.send("position startpos\ngo depth 5\n")
        self.assert_legal(engine.bestmove(timeout=WAIT), START_FEN)
        engine.send("setoption name Threads value 2\ngo depth 5\n")
        self.assert_legal(engine.bestmove(timeout=WAIT), START_FEN)
        engine.send("go infinite\n")
        time.sleep(0.3)
        # A change during the search waits for its end; quit ends it.
        engine.send("setoption name Threads value 4\nisready\n")
        engine.until(lambda line: line == "readyok", timeout=WAIT)
        engine.close_input("quit\n")
        lines, status = engine.rest(timeout=WAIT)
        self.assertEqual(status, 0)
        self.assertTrue(lines[-1].startswith("bestmove "), lines[-3:])

    def test_go_perft_equals_divide(self):
        divide = subprocess.run([BINARY, "-mode", "divide", "-depth", "4", "-fen", KIWIPETE, "-tsize", "16"],
                                capture_output=True, text=True, timeout=WAIT).stdout
        expected = re.findall(r"^[a-h][1-8][a-h][1-8][nbrq]?: \d+$", divide, re.M)
        total = sum(int(line.split(": ")[1]) for line in expected)
        for threads in (1, 4):
            with self.subTest(threads=threads):
                engine = self.engine(threads)
                engine.send(f"position fen {KIWIPETE}\ngo perft 4\n")
                lines, _ = engine.until(lambda line: line.startswith("Nodes searched: "), timeout=WAIT)
                self.assertEqual(lines[:-2], expected)
                self.assertEqual(lines[-2:], ["", f"Nodes searched: {total}"])
                engine.send("go perft 7\n")
                time.sleep(0.3)
                engine.send("stop\nisready\n")
                lines, _ = engine.until(lambda line: line == "readyok", timeout=WAIT)
                self.assertIn("info string perft stopped", lines)
                self.assertEqual(engine.quit(), 0)


    def test_a_long_go_perft_says_how_far_it_has_come(self):
        # Quiet for its first ten seconds, then about once a second; the root moves' lines
        # stay as they were for shorter counts.
        engine = self.engine(2)
        sent = time.monotonic()
        engine.send("position startpos\ngo perft 12\n")
        progress = re.compile(r"info string perft 12: (\d+) of 20 moves done, (\d+) leaves so far, (\d+) s")
        lines, stamp = engine.until(lambda line: line.startswith("info"), timeout=120)
        self.assertGreaterEqual(stamp - sent, 10)
        more, _ = engine.until(lambda line: line.startswith("info"), timeout=WAIT)
        figures = [progress.fullmatch(line) for line in lines + more]
        self.assertTrue(all(figures), lines + more)
        first, second = ([int(figure) for figure in match.groups()] for match in figures)
        self.assertGreaterEqual(first[2], 10)
        self.assertGreater(second[2], first[2])
        self.assertTrue(first[0] <= second[0] <= 20 and first[1] <= second[1], (first, second))
        engine.send("stop\nisready\n")
        lines, _ = engine.until(lambda line: line == "readyok", timeout=WAIT)
        self.assertIn("info string perft stopped", lines)
        self.assertEqual(engine.quit(), 0)

if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
