"""A whole game of the engine against itself through two UCI processes, as a tournament
manager plays it: "position startpos moves ..." and "go" with both clocks at 10 s + 0.1 s.

Every answer must be a legal move of the position (the divide mode lists them), every
"position" must print the position the game has reached, and neither side may run out of
time. The game ends at mate, stalemate, threefold repetition, the fifty-move rule or a
ply limit that keeps the test short.
"""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from uci_driver import Board, Engine, divide, last_diagram  # noqa: E402

BASE_MS = 10000
INCREMENT_MS = 100
MAX_PLIES = 160


class SelfPlay(unittest.TestCase):
    def test_fast_game(self):
        engines = [Engine(), Engine()]
        try:
            self.play(engines)
            for engine in engines:
                self.assertEqual(engine.quit(), 0)
        finally:
            for engine in engines:
                errors = engine.dispose()
                self.assertNotIn("runtime error", errors)

    def play(self, engines):
        for engine in engines:
            engine.send("uci\nucinewgame\nisready\n")
            engine.until(lambda line: line == "readyok")

        board = Board()
        moves = []
        clocks = [BASE_MS, BASE_MS]
        seen = {}
        while len(moves) < MAX_PLIES:
            key = board.fen().rsplit(" ", 2)[0]
            seen[key] = seen.get(key, 0) + 1
            diagram, legal = divide(board.fen())
            if not legal or seen[key] >= 3 or board.halfmove >= 100:
                break
            mover = len(moves) % 2
            engine = engines[mover]
            position = "position startpos" + (" moves " + " ".join(moves) if moves else "")
            sent = time.monotonic()
            engine.send(f"{position}\ngo wtime {clocks[0]} btime {clocks[1]} winc {INCREMENT_MS} binc {INCREMENT_MS}\n")
            lines, stamp = engine.until(lambda line: line.startswith("bestmove "), clocks[mover] / 1000 + 10)

            clocks[mover] -= round((stamp - sent) * 1000)
            label = f"ply {len(moves) + 1} ({board.fen()})"
            self.assertGreater(clocks[mover], 0, f"{label}: out of time")
            clocks[mover] += INCREMENT_MS
            self.assertEqual(last_diagram(lines), diagram, f"{label}: the engine set up another position")
            best = lines[-1].split()[1]
            self.assertIn(best, legal, f"{label}: bestmove {best} is not legal")
            board.apply(best)
            moves.append(best)
        print(f"{len(moves)} plies, clocks left {clocks[0]} ms and {clocks[1]} ms")
        print("position startpos moves " + " ".join(moves))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
