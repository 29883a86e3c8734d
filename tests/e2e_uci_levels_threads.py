"""Strength levels with helper threads: the threads share the level's node budget, and
the move played is legal and shown in the last info line. The ThreadSanitizer run takes
this one (the other level tests are single-threaded).
"""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_uci_levels import LOWEST, MATE_IN_ONE, POSITIONS, LevelsTest  # noqa: E402
from uci_driver import legal_moves  # noqa: E402


class Threads(LevelsTest):
    def test_helper_threads_at_a_level(self):
        engine = self.engine(seed=8)
        self.ready(engine, "setoption name Threads value 3\n" + LOWEST[1])
        for fen in POSITIONS:
            lines, words = self.search(engine, fen)
            self.assertIn(words[1], legal_moves(fen), fen)
            self.assertEqual([line for line in lines if " multipv " in line][-1].split(" pv ")[1].split()[0], words[1])
        self.assertEqual(self.search(engine, MATE_IN_ONE)[1][1], "a1a8")
        self.assert_quits(engine)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
