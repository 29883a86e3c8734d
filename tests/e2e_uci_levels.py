"""Strength levels through quorvin-uci: the options and their ranges, the Full search at
every level, repeatable legal moves at a fixed seed, the info lines of the move played, a mate in one and king and
rook against king mated at the lowest level. Every wait has a time-out.
"""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from uci_driver import START_FEN, UCI_BINARY, Board, EngineTestCase, fen_after, legal_moves  # noqa: E402

SEED_VARIABLE = "QUORVIN_SKILL_SEED"
MATE_IN_ONE = "6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1"
LOWEST = ("setoption name Skill Level value 0\n",
          "setoption name UCI_LimitStrength value true\nsetoption name UCI_Elo value 600\n")
POSITIONS = [
    START_FEN,
    fen_after(["e2e4", "e7e5", "g1f3", "b8c6", "f1b5", "a7a6"]),
    "r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP3PPP/R2QKB1R w KQ - 0 9",
    "8/5pk1/6p1/3R4/8/6P1/5PK1/3r4 b - - 0 40",
]


def rook_checks(board):
    """Whether a white rook attacks the black king along its rank or file."""
    king = next(square for square, piece in board.squares.items() if piece == "k")
    for square, piece in board.squares.items():
        if piece != "R" or (square[0] != king[0] and square[1] != king[1]):
            continue
        files = sorted((ord(square[0]), ord(king[0])))
        ranks = sorted((int(square[1]), int(king[1])))
        between = [chr(f) + str(r) for f in range(files[0], files[1] + 1) for r in range(ranks[0], ranks[1] + 1)]
        if not [s for s in between if s not in (square, king) and s in board.squares]:
            return True
    return False


def elo_top(uci_reply):
    """The top of UCI_Elo's range as the engine declares it."""
    line = next(line for line in uci_reply if line.startswith("option name UCI_Elo "))
    return int(line.split(" max ")[1])


class LevelsTest(EngineTestCase):
    def engine(self, seed=None):
        command = [UCI_BINARY] if seed is None else ["env", f"{SEED_VARIABLE}={seed}", UCI_BINARY]
        return super().engine(command)

    def search(self, engine, fen, go="go"):
        engine.send(f"position fen {fen}\n{go}\n")
        lines = engine.bestmove(timeout=60)
        return lines, lines[-1].split()


class Options(LevelsTest):
    def test_declared_with_their_ranges(self):
        engine = self.engine()
        engine.send("uci\n")
        lines, _ = engine.until(lambda line: line == "uciok")
        self.assertIn("option name UCI_LimitStrength type check default false", lines)
        # Full strength by default, at the top of the scale.
        self.assertEqual(len([line for line in lines if re.fullmatch(r"option name UCI_Elo type spin default (\d+) min 600 max \1", line)]), 1, lines)
        self.assertGreater(elo_top(lines), 2000)
        self.assertIn("option name Skill Level type spin default 20 min 0 max 20", lines)
        accepted = ("setoption name uci_limitstrength value true\nsetoption name UCI_Elo value 100\n"
                    "setoption name skill level value 99\nsetoption name Skill Level value -3\n")
        self.assertEqual(self.ready(engine, accepted), [])
        refused = self.ready(engine, "setoption name UCI_Elo value strong\nsetoption name UCI_LimitStrength value 1\n")
        self.assertEqual(len(refused), 2, refused)
        for line in refused:
            self.assertTrue(line.startswith("info string setoption refused: "), line)
        self.assert_quits(engine)

    def test_levels_off_search_as_before(self):
        # Full strength by either option: the same figures as with no option set.
        engine = self.engine()
        engine.send("uci\n")
        top = elo_top(engine.until(lambda line: line == "uciok")[0])
        self.assert_quits(engine)
        settings = ["", "setoption name Skill Level value 20\n",
                    f"setoption name UCI_LimitStrength value true\nsetoption name UCI_Elo value {top}\n",
                    "setoption name UCI_LimitStrength value false\nsetoption name UCI_Elo value 600\n"]
        answers = []
        for setting in settings:
            engine = self.engine()
            self.ready(engine, setting)
            lines, _ = self.search(engine, POSITIONS[2], "go depth 6")
            answers.append([line for line in lines if " multipv " in line or line.startswith("bestmove")])
            self.assert_quits(engine)
        timeless = [[re.sub(r" (nps|time) \d+", "", line) for line in answer] for answer in answers]
        for answer in timeless[1:]:
            self.assertEqual(answer, timeless[0])


class Search(LevelsTest):
    def test_a_level_plays_the_same_on_either_search(self):
        # Levels are measured on the Full search and run on it whichever search is set;
        # Classic at full strength stays Classic.
        answers = []
        for search in ("Full", "Classic"):
            engine = self.engine(seed=7)
            self.ready(engine, f"setoption name Search value {search}\nsetoption name Skill Level value 12\n")
            # The current move is shown by the clock: after a second, a few times a second.
            answers.append([[re.sub(r" (nps|time|hashfull) \d+", "", line) for line in self.search(engine, fen)[0] if " currmove " not in line]
                            for fen in POSITIONS])
            self.assert_quits(engine)
        self.assertEqual(answers[0], answers[1])
        searches = []
        for search in ("Full", "Classic"):
            engine = self.engine()
            self.ready(engine, f"setoption name Search value {search}\n")
            searches.append([line for line in self.search(engine, POSITIONS[2], "go depth 6")[0] if " pv " in line])
            self.assert_quits(engine)
        self.assertNotEqual(searches[0], searches[1])


class Choice(LevelsTest):
    def test_a_fixed_seed_gives_a_legal_repeatable_move(self):
        for setting in ("setoption name Skill Level value 3\n", LOWEST[1],
                        "setoption name UCI_LimitStrength value true\nsetoption name UCI_Elo value 1500\n"):
            runs = []
            for _ in range(2):
                engine = self.engine(seed=2024)
                self.ready(engine, setting)
                moves = []
                for fen in POSITIONS:
                    lines, words = self.search(engine, fen)
                    self.assertIn(words[1], legal_moves(fen), f"{setting}{fen}")
                    # The last line shows the line played, and the hidden lines stay hidden.
                    shown = [line for line in lines if " multipv " in line]
                    self.assertIn(" multipv 1 ", shown[-1])
                    self.assertEqual(shown[-1].split(" pv ")[1].split()[0], words[1], shown[-1])
                    self.assertFalse([line for line in shown if " multipv 1 " not in line], shown)
                    moves.append(words[1])
                runs.append(moves)
                self.assert_quits(engine)
            self.assertEqual(runs[0], runs[1], setting)

    def test_multipv_ponder_and_searchmoves_at_a_level(self):
        engine = self.engine(seed=5)
        self.ready(engine, LOWEST[0] + "setoption name MultiPV value 3\nsetoption name Ponder value true\n")
        lines, words = self.search(engine, POSITIONS[1], "go wtime 10000 btime 10000 winc 100 binc 100")
        last = [line for line in lines if " multipv " in line][-3:]
        self.assertEqual([line.split(" multipv ")[1].split()[0] for line in last], ["1", "2", "3"], last)
        self.assertEqual(len({line.split(" pv ")[1].split()[0] for line in last}), 3, last)
        line = last[0].split(" pv ")[1].split()
        self.assertEqual(line[0], words[1], "bestmove is line 1's")
        if len(line) > 1:
            self.assertEqual(line[1], words[3], "so is the ponder move, when the line has one")
        self.assertIn(words[3], legal_moves(fen_after([words[1]], POSITIONS[1])))
        _, words = self.search(engine, POSITIONS[0], "go searchmoves a2a3 h2h4")
        self.assertIn(words[1], ("a2a3", "h2h4"))
        # A ponder search keeps its answer until told.
        engine.send(f"position fen {POSITIONS[2]}\ngo ponder wtime 10000 btime 10000\n")
        self.assertEqual([line for line in self.ready(engine) if line.startswith("bestmove")], [])
        engine.send("ponderhit\n")
        self.assertIn(engine.bestmove()[-1].split()[1], legal_moves(POSITIONS[2]))
        self.assert_quits(engine)

    def test_the_depth_shown_never_goes_back(self):
        # The line played is reported after the search, at the depth its lines were all
        # searched: never below a depth the search has already shown.
        for level in (10, 19):
            engine = self.engine(seed=1)
            self.ready(engine, f"setoption name Skill Level value {level}\nsetoption name MultiPV value 2\n")
            for fen in POSITIONS + ["r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1"]:
                for go in ("go", "go movetime 50"):
                    lines, words = self.search(engine, fen, go)
                    depths = [int(line.split()[2]) for line in lines if line.startswith("info depth ")]
                    self.assertEqual(depths, sorted(depths), f"level {level}, {go}, {fen}")
                    self.assertIn(words[1], legal_moves(fen))
            self.assert_quits(engine)

    def test_a_mate_in_one_is_played_at_the_lowest_level(self):
        for seed in range(4):
            for setting in LOWEST:
                engine = self.engine(seed=seed)
                self.ready(engine, setting)
                self.assertEqual(self.search(engine, MATE_IN_ONE)[1][1], "a1a8", f"seed {seed}: {setting}")
                # Unless the host leaves the mate out.
                self.assertIn(self.search(engine, MATE_IN_ONE, "go searchmoves a1b1 a1c1")[1][1], ("a1b1", "a1c1"))
                self.assert_quits(engine)

    def test_king_and_rook_mate_a_bare_king_at_the_lowest_level(self):
        # The lowest level has the rook; full strength at a small depth defends.
        fen = "8/8/8/4k3/8/8/8/K6R w - - 0 1"  # drawn by the fifty-move rule with a smaller budget
        attacker, defender = self.engine(seed=11), self.engine()
        self.ready(attacker, LOWEST[1])
        self.ready(defender)
        board, moves = Board(fen), []
        for ply in range(100):
            engine = attacker if ply % 2 == 0 else defender
            # No clock: the level's own budget decides, however slow the machine.
            engine.send(f"position fen {fen} moves {' '.join(moves)}\n" + ("go\n" if ply % 2 == 0 else "go depth 5\n"))
            move = engine.bestmove(timeout=60)[-1].split()[1]
            self.assertIn(move, legal_moves(board.fen()), f"ply {ply}: {board.fen()}")
            board.apply(move)
            moves.append(move)
            if not legal_moves(board.fen()):
                break
        self.assertFalse(legal_moves(board.fen()), "not mated within fifty moves: " + " ".join(moves))
        self.assertTrue(rook_checks(board), "stalemate, not mate: " + " ".join(moves))
        print(f"mated in {len(moves) // 2 + 1} moves")
        self.assert_quits(attacker)
        self.assert_quits(defender)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
