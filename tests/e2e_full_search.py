"""quorvin-uci's Full search, the default: a legal answer under every go limit, MultiPV's
lines best first, the fifty-move rule, and an iteration that never ends on the table's
entry for the root.
Small searches, so that it stays quick on two cores and under the sanitizers.
"""
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from uci_driver import START_FEN, UCI_BINARY, EngineTestCase, legal_moves  # noqa: E402

KIWIPETE = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1"
IN_CHECK = "4k3/8/8/8/8/8/4q3/R3K2R w KQ - 0 1"
WAIT = 120  # a sanitized build on a loaded machine is slow; only reached on a fault


def nodes(line):
    return int(re.search(r" nodes (\d+) ", line).group(1))


def score(line):
    found = re.search(r" score (cp|mate) (-?\d+)", line)
    return found.group(1), int(found.group(2))


class FullSearch(EngineTestCase):
    def engine(self, *commands):
        engine = super().engine([UCI_BINARY])
        engine.send("".join(f"{command}\n" for command in ("setoption name Hash value 16", *commands)))
        return engine

    def search(self, engine, fen, go):
        engine.send(f"position fen {fen}\n{go}\n")
        lines = engine.bestmove(timeout=WAIT)
        self.assertTrue(lines[-1].startswith("bestmove "), lines[-3:])
        return lines

    def test_every_limit_answers_with_a_legal_move(self):
        engine = self.engine("setoption name Ponder value true")
        for fen in (START_FEN, KIWIPETE, IN_CHECK):
            for go in ("go depth 7", "go nodes 20000", "go movetime 100", "go wtime 3000 btime 3000 winc 30 binc 30",
                       "go wtime 2000 btime 2000 movestogo 3", "go mate 2 depth 6", "go depth 5 searchmoves a2a3 e1d1 e1f1"):
                with self.subTest(fen=fen, go=go):
                    lines = self.search(engine, fen, go)
                    best = lines[-1].split()[1]
                    self.assertIn(best, legal_moves(fen))
                    if "searchmoves" in go and fen != IN_CHECK:
                        self.assertIn(best, go.split())
        engine.send(f"setoption name MultiPV value 3\nposition fen {KIWIPETE}\ngo infinite\n")
        time.sleep(0.3)
        engine.send("stop\n")
        lines = engine.bestmove(timeout=WAIT)
        self.assertIn(lines[-1].split()[1], legal_moves(KIWIPETE))
        engine.send(f"position fen {KIWIPETE}\ngo ponder wtime 2000 btime 2000\n")
        time.sleep(0.2)
        engine.send("ponderhit\n")
        lines = engine.bestmove(timeout=WAIT)
        self.assertIn(lines[-1].split()[1], legal_moves(KIWIPETE))
        self.assertEqual(engine.quit(), 0)

    def test_multipv_lines_come_best_first_and_the_first_is_played(self):
        # Here the Full search scores a later line above an earlier one at several depths.
        fen = "r3r1k1/ppqb1ppp/8/4p1NQ/8/2P5/PP3PPP/R3R1K1 b - - 0 1"
        engine = self.engine("setoption name MultiPV value 4")
        lines = self.search(engine, fen, "go depth 12")
        by_depth = {}
        for line in lines:
            found = re.match(r"info depth (\d+) .*multipv (\d) score cp (-?\d+) nodes .* pv (\S+)", line)
            if found:
                by_depth.setdefault(int(found.group(1)), []).append((int(found.group(2)), int(found.group(3)), found.group(4)))
        self.assertEqual(sorted(by_depth), list(range(2, 13)))
        for depth, shown in by_depth.items():
            # The iteration's lines close it; a new best first line may come before them.
            shown = shown[-4:]
            by_depth[depth] = shown
            self.assertEqual([index for index, _, _ in shown], [1, 2, 3, 4], depth)
            scores = [value for _, value, _ in shown]
            self.assertEqual(scores, sorted(scores, reverse=True), depth)
        self.assertEqual(lines[-1].split()[1], by_depth[12][0][2])
        self.assertEqual(engine.quit(), 0)

    def test_the_fifty_move_rule(self):
        # At 99 half-moves the bare king's every move draws; a mate on the hundredth still mates.
        engine = self.engine()
        for fen, expected in (("8/8/4k3/8/8/8/8/KQ6 b - - 99 120", ("cp", 0)), ("8/8/4k3/8/8/8/8/KQ6 w - - 99 120", ("cp", 0)),
                              ("6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 99 80", ("mate", 1))):
            with self.subTest(fen=fen):
                lines = self.search(engine, fen, "go depth 8")
                infos = [line for line in lines if " score " in line]
                self.assertEqual(score(infos[-1]), expected, infos[-1])
        self.assertEqual(engine.quit(), 0)

    def test_a_new_game_searches_as_the_first(self):
        # The histories last from move to move but go with the table: after ucinewgame
        # the same search searches the same tree.
        engine = self.engine()
        counts = []
        for _ in range(2):
            lines = self.search(engine, KIWIPETE, "go depth 9")
            counts.append([nodes(line) for line in lines if line.startswith("info depth") and " multipv 1 " in line])
            engine.send("ucinewgame\n")
        self.assertEqual(counts[0], counts[1])
        self.assertEqual(engine.quit(), 0)

    def test_no_iteration_ends_on_the_table_entry_of_the_root(self):
        # The second search of a position, and one after a ponder search, find the root in
        # the table: every iteration still searches the root's moves.
        engine = self.engine()
        for go in ("go depth 9", "go depth 9", "go ponder depth 9"):
            engine.send(f"position fen {KIWIPETE}\n{go}\n")
            if "ponder" in go:
                engine.send("ponderhit\n")
            lines = engine.bestmove(timeout=WAIT)
            # The last line of each depth: its count when the iteration ended.
            last = {int(line.split()[2]): nodes(line) for line in lines if line.startswith("info depth") and " multipv 1 " in line}
            counts = [last[depth] for depth in sorted(last)]
            self.assertTrue(counts, lines)
            steps = [later - earlier for earlier, later in zip(counts, counts[1:])]
            self.assertTrue(all(step > 1 for step in steps), (go, counts))
            self.assertGreater(counts[0], 2, (go, counts))
        self.assertEqual(engine.quit(), 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
