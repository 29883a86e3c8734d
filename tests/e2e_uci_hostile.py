"""quorvin-uci driven as a careless or hostile host would: commands in odd orders, odd
lengths and odd positions. Every answer must be sound; every wait has a time-out.
"""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from uci_driver import UCI_BINARY, EngineTestCase  # noqa: E402


class HostileTest(EngineTestCase):
    def engine(self, preexec_fn=None):
        return super().engine([UCI_BINARY], preexec_fn)


class PerftAfterSearch(HostileTest):
    def test_search_entries_are_no_counts(self):
        engine = self.engine()
        for fen, depth, count in (("K7/2k5/8/1q6/8/8/7P/8 w - - 0 1", 4, 4474),
                                  ("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 3, 8902)):
            with self.subTest(fen=fen):
                engine.send(f"position fen {fen}\ngo depth {depth}\n")
                engine.until(lambda line: line.startswith("bestmove "))
                engine.send(f"go perft {depth}\n")
                lines, _ = engine.until(lambda line: line.startswith("Nodes searched: "))
                self.assertEqual(lines[-1], f"Nodes searched: {count}")
        self.assert_quits(engine)


class SearchmovesFallback(HostileTest):
    def test_a_search_stopped_before_its_first_line_plays_an_allowed_move(self):
        engine = self.engine()
        kiwi = "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1"
        for position, allowed in (("startpos", ["h2h3"]), (f"fen {kiwi}", ["c4c5", "g1h1"])):
            for nodes in (1, 2, 5, 10):
                with self.subTest(position=position, nodes=nodes):
                    engine.send(f"position {position}\ngo nodes {nodes} searchmoves {' '.join(allowed)}\n")
                    lines, _ = engine.until(lambda line: line.startswith("bestmove "))
                    self.assertIn(lines[-1].split()[1], allowed)
        self.assert_quits(engine)


class LongLines(HostileTest):
    def test_an_overlong_line_is_refused_whole(self):
        engine = self.engine()
        # Cut into pieces, each of these tails would run as a command of its own.
        for tail in ("go depth 3", "quit", "position fen 8/8/8/8/8/8/8/K6k w - - 0 1"):
            with self.subTest(tail=tail):
                lines = self.ready(engine, "position startpos moves" + " " * 32750 + tail + "\n")
                self.assertEqual(len(lines), 1, lines[:3])
                self.assertRegex(lines[0], r"^info string .*longer than \d+ bytes")
        # A line of exactly the longest length still runs, and the game is as it was.
        longest = "position startpos moves e2e4" + " " * (32766 - 28) + "\n"
        self.assertEqual(len(longest), 32767)
        self.assertEqual(self.ready(engine, longest), [])
        lines = self.ready(engine, "d\n")
        self.assertIn("Fen: rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1", lines)
        self.assert_quits(engine)


class SmallerFaults(HostileTest):
    def test_a_clock_for_the_other_side_only_is_no_endless_search(self):
        engine = self.engine()
        for moves, go in (("e2e4", "go wtime 60000"), ("", "go btime 60000 binc 1000")):
            with self.subTest(go=go):
                engine.send(f"position startpos moves {moves}\n{go}\n")
                engine.until(lambda line: line.startswith("bestmove "))
        self.assert_quits(engine)

    def test_a_lone_carriage_return_ends_a_line(self):
        engine = self.engine()
        engine.send("isready\r\nposition startpos moves e2e4\rd\risready\r")
        first, _ = engine.until(lambda line: line == "readyok")
        self.assertEqual(first, ["readyok"])
        second, _ = engine.until(lambda line: line == "readyok")
        self.assertIn("Fen: rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1", second)
        self.assertEqual(self.ready(engine), [], "a CR LF pair is one line end")
        self.assert_quits(engine)


class IllegalPositions(HostileTest):
    def test_positions_the_rules_cannot_reach_are_refused(self):
        engine = self.engine()
        kept = "Fen: rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1"
        self.ready(engine, "position startpos moves e2e4\n")
        for fen in ("8/8/8/3kK3/8/8/8/8 b - - 0 1",      # kings side by side
                    "4k3/8/8/8/8/8/8/8 w - - 0 1",        # no white king
                    "8/8/8/8/8/8/8/4K3 b - - 0 1",        # no black king
                    "4k3/8/8/8/8/8/8/3KK3 w - - 0 1",     # two white kings
                    "k3k3/8/8/8/8/8/8/4K3 b - - 0 1",     # two black kings
                    "4k3/8/8/8/8/8/8/4RK2 w - - 0 1",     # black in check, white to move
                    "3Pk3/8/8/8/8/8/8/4K3 w - - 0 1",     # pawn on the last rank
                    "4k3/8/8/8/8/8/8/p3K3 b - - 0 1"):    # pawn on the first rank
            with self.subTest(fen=fen):
                lines = self.ready(engine, f"position fen {fen}\n")
                self.assertEqual(len(lines), 1, lines)
                self.assertRegex(lines[0], r"^info string Position refused: ")
                self.assertIn(kept, self.ready(engine, "d\n"), "a refused position leaves the game as it was")
        engine.send("go depth 2\n")
        lines, _ = engine.until(lambda line: line.startswith("bestmove "))
        self.assertNotEqual(lines[-1], "bestmove 0000")
        self.assertEqual(self.ready(engine, "position fen 4k3/8/8/8/8/8/4P3/4K3 w - - 0 1\n"), [])
        self.assert_quits(engine)


def resident_mb(pid):
    with open(f"/proc/{pid}/status") as status:
        return int(re.search(r"^VmRSS:\s+(\d+) kB", status.read(), re.M).group(1)) // 1024


def available_mb():
    with open("/proc/meminfo") as meminfo:
        return int(re.search(r"^MemAvailable:\s+(\d+) kB", meminfo.read(), re.M).group(1)) // 1024


class HugeHash(HostileTest):
    @unittest.skipUnless(os.path.exists("/proc/meminfo"), "needs /proc")
    def test_a_huge_hash_takes_what_is_free_and_answers_at_once(self):
        engine = self.engine()
        self.assertEqual(self.ready(engine), [])
        before = resident_mb(engine.process.pid)
        # Tests running beside this one take and give back memory meanwhile: the engine's
        # reading lies between the two taken here, or near one of them.
        free_before = available_mb()
        lines = self.ready(engine, "setoption name Hash value 99999999999999\n")
        self.assertEqual(len(lines), 1, lines)
        taken = int(re.fullmatch(r"info string Hash 65536 MB is more than this machine can give; using (\d+) MB",
                                 lines[0]).group(1))
        self.assertLessEqual(taken, max(free_before, available_mb()) + resident_mb(engine.process.pid))
        # The table is not written before readyok: its pages come as the search reaches them.
        self.assertLess(resident_mb(engine.process.pid) - before, 512)
        engine.send("position startpos\ngo depth 5\n")
        engine.until(lambda line: line.startswith("bestmove "))
        self.assert_quits(engine)

if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
