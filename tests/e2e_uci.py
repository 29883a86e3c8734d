"""UCI conversations with the built engine through pipes, as a chess GUI holds them.

Every engine runs in a temporary folder of its own, where it writes its log, and every
wait has a time-out. The engine driver, the small board and the legal-move helper are in
uci_driver.py, shared with the other UCI tests.
"""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from uci_driver import START_FEN, EngineTestCase, diagram_of, fen_after, legal_moves  # noqa: E402


class EngineTest(EngineTestCase):

    def searching(self, commands="position startpos\ngo infinite\n", after_diagram=False):
        """An engine 0.3 s into the search the commands start, counted from the diagram
        of the searched position if `after_diagram`."""
        engine = self.engine()
        engine.send(commands)
        if after_diagram:
            engine.until(lambda line: line.startswith("Turn: "))
        time.sleep(0.3)
        return engine

    def assert_ends_cleanly(self, engine):
        self.assertEqual(engine.quit(), 0)

    def assert_legal_best(self, lines, fen):
        self.assertTrue(lines[-1].startswith("bestmove "))
        best = lines[-1].split()[1]
        self.assertIn(best, legal_moves(fen), f"bestmove {best} in {fen}")


class Handshake(EngineTest):
    def test_uci_reply_and_its_log_entry(self):
        engine = self.engine()
        engine.send("uci\n")
        lines, _ = engine.until(lambda line: line == "uciok")
        self.assertEqual(lines, ["id name Quorvin", "id author Orlund",
                                 "option name Hash type spin default 256 min 1 max 2048", "uciok"])
        self.assert_ends_cleanly(engine)
        log = engine.log()
        self.assertEqual(log[:3], ["Getting input..", "uci", "Setting hash table size.."])

    def test_isready_trimmed_and_only_whole_word(self):
        engine = self.engine()
        engine.send("is ready\nisready now\n \t isready \r\nstop\n")
        lines, _ = engine.until(lambda line: line == "readyok")
        self.assertEqual(lines, ["readyok"])
        engine.close_input()
        rest, status = engine.rest()
        self.assertEqual((rest, status), ([], 0))

    def test_hash_option_sizes(self):
        # Lower-case names are not the option; every other line resizes, and sizes
        # beyond the maximum or below 1 still leave an engine that searches.
        engine = self.engine()
        values = ["64", "99999", "0", "-5", "abc", "2048"]
        text = "".join(f"setoption name Hash value {value}\n" for value in values)
        engine.send(text + "setoption name hash value 64\nsetoption name Hash value\nposition startpos\ngo depth 4\n")
        self.assert_legal_best(engine.bestmove(60), START_FEN)
        self.assert_ends_cleanly(engine)
        self.assertEqual(engine.log().count("Setting hash table size.."), len(values))


class Position(EngineTest):
    SPECIAL = "r3k2r/8/8/3pP3/8/8/1p6/R3K2R w KQkq d6 0 1"

    def test_position_sets_up_and_prints_the_diagram(self):
        # (command, FEN of the position it must set up)
        cases = [
            ("position startpos", START_FEN),
            ("position startpos moves e2e4 e7e5", "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq e6 0 1"),
            ("position   startpos \t moves  e2e4   e7e5  ", "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq e6 0 1"),
            ("position fen 8/8/8/8/8/8/8/K6k b - - 0 1", "8/8/8/8/8/8/8/K6k b - - 0 1"),
            ("position fen  8/8/8/8/8/8/8/K6k   b  -  -  0  1  moves h1g1", "8/8/8/8/8/8/8/K5k1 w - - 0 1"),
            # en passant, both castlings, a capturing promotion
            (f"position fen {self.SPECIAL} moves e5d6 e8c8 e1g1 b2a1q", "2kr3r/8/3P4/8/8/8/8/q4RK1 w - - 0 1"),
        ]
        engine = self.engine()
        for command, fen in cases:
            with self.subTest(command=command):
                engine.send(command + "\nisready\n")
                lines, _ = engine.until(lambda line: line == "readyok")
                self.assertEqual(lines[:-1], diagram_of(fen))
        self.assert_ends_cleanly(engine)

    def test_moves_stop_at_the_first_unplayable_word(self):
        # After e2e4 black moves: each word is refused and leaves the position after e2e4,
        # and nothing after it is played.
        after_e4 = fen_after(["e2e4"])
        refused = ["e7", "e7e9", "i7i5", "d2d4", "e8e7", "e7e5q", "e7e5e7", "e1e2", "a7a5x", "0000"]
        engine = self.engine()
        for word in refused:
            with self.subTest(word=word):
                engine.send(f"position startpos moves e2e4 {word} e7e5\nisready\n")
                lines, _ = engine.until(lambda line: line == "readyok")
                self.assertEqual(lines[:-1], diagram_of(after_e4))
        self.assert_ends_cleanly(engine)
        log = engine.log()
        for word in refused:
            self.assertIn(word, log)

    def test_refused_position_keeps_the_game(self):
        engine = self.engine()
        engine.send("position startpos moves e2e4\n")
        engine.until(lambda line: line.startswith("Turn: "))
        engine.send("position nonsense moves e7e5\nposition\npositionfen 8/8/8/8/8/8/8/K6k w - - 0 1\nisready\n")
        lines, _ = engine.until(lambda line: line == "readyok")
        self.assertEqual(lines, ["readyok"], "a refused position prints nothing")
        engine.send("go depth 2\n")
        self.assert_legal_best(engine.bestmove(), fen_after(["e2e4"]))
        self.assert_ends_cleanly(engine)


class Search(EngineTest):
    def test_depth_search_gives_one_bestmove(self):
        engine = self.engine()
        engine.send("position startpos moves g1f3\ngo depth 3\n")
        self.assert_legal_best(engine.bestmove(), fen_after(["g1f3"]))
        engine.send("isready\n")
        lines, _ = engine.until(lambda line: line == "readyok")
        self.assertFalse([line for line in lines if line.startswith("bestmove")])
        self.assert_ends_cleanly(engine)

    def test_go_before_any_position_searches_the_initial_position(self):
        engine = self.engine()
        engine.send("go depth 2\n")
        self.assert_legal_best(engine.bestmove(), START_FEN)
        self.assert_ends_cleanly(engine)

    def test_no_legal_move_gives_the_null_move(self):
        engine = self.engine()
        for fen in ("7k/6Q1/6K1/8/8/8/8/8 b - - 0 1", "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1"):  # mate, stalemate
            with self.subTest(fen=fen):
                engine.send(f"position fen {fen}\ngo depth 3\n")
                self.assertEqual(engine.bestmove()[-1], "bestmove 0000")
        self.assert_ends_cleanly(engine)

    def test_infinite_search_answers_isready_and_stops(self):
        engine = self.searching()
        engine.send("isready\n")
        lines, _ = engine.until(lambda line: line == "readyok")
        self.assertFalse([line for line in lines if line.startswith("bestmove")], "readyok came after the search")
        engine.send("stop\n")
        self.assert_legal_best(engine.bestmove(), START_FEN)
        self.assert_ends_cleanly(engine)

    def test_infinite_search_that_ends_by_itself_waits_for_the_host(self):
        # A mate in one ends the deepening at once; the answer still waits for the host,
        # whichever way it ends the search.
        mate = "6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1"
        for ending in ("stop\n", "quit\n", None, "position startpos\n", "go depth 1\n"):
            with self.subTest(ending=ending):
                engine = self.engine()
                engine.send(f"position fen {mate}\ngo infinite\n")
                engine.until(lambda line: " score mate 1 pv a1a8 " in line)
                time.sleep(0.3)
                engine.send("isready\n")
                lines, _ = engine.until(lambda line: line == "readyok")
                self.assertFalse([line for line in lines if line.startswith("bestmove")], lines)
                if ending:
                    engine.send(ending)
                else:
                    engine.close_input()
                self.assertEqual(engine.bestmove()[-1], "bestmove a1a8")
                if ending and ending.startswith("go"):
                    self.assertEqual(engine.bestmove()[-1], "bestmove a1a8")
                if ending is None or ending == "quit\n":
                    self.assertEqual(engine.rest()[1], 0)
                else:
                    self.assert_ends_cleanly(engine)

    def test_position_searched_deeper_before_answers_with_the_stored_move(self):
        engine = self.engine()
        engine.send("uci\nposition startpos\ngo depth 7\n")
        first = engine.bestmove()
        engine.send("position startpos\ngo depth 5\n")
        again = engine.bestmove()
        self.assertEqual(again[-1], first[-1])
        infos = [line for line in again if line.startswith("info ")]
        self.assertTrue(infos and not infos[-1].endswith(" pv "), infos[-1:])
        self.assert_ends_cleanly(engine)

    def test_stop_in_the_same_write_as_go(self):
        engine = self.engine()
        engine.send("position startpos\ngo infinite\nstop\nisready\n")
        lines = engine.bestmove()
        self.assert_legal_best(lines, START_FEN)
        lines, _ = engine.until(lambda line: line == "readyok")
        self.assertEqual(lines, ["readyok"])
        self.assert_ends_cleanly(engine)

    def test_commands_during_a_search_that_act_at_once(self):
        engine = self.searching()
        engine.send("setoption name Hash value 16\nuci\nisready\n")
        lines, _ = engine.until(lambda line: line == "readyok")
        self.assertIn("uciok", lines)
        self.assertFalse([line for line in lines if line.startswith("bestmove")])
        engine.send("ucinewgame\n")  # stops the search
        self.assert_legal_best(engine.bestmove(), START_FEN)
        self.assert_ends_cleanly(engine)

    def test_commands_held_back_until_bestmove(self):
        engine = self.searching(after_diagram=True)
        engine.send("position startpos moves e2e4\n")
        lines = engine.bestmove()
        self.assertFalse([line for line in lines if line.startswith("Turn: ")], "the position changed during the search")
        self.assert_legal_best(lines, START_FEN)
        lines, _ = engine.until(lambda line: line.startswith("Turn: "))
        self.assertEqual(lines, diagram_of(fen_after(["e2e4"])))

        engine.send("go infinite\n")
        time.sleep(0.3)
        engine.send("go depth 2\n")
        self.assert_legal_best(engine.bestmove(), fen_after(["e2e4"]))
        self.assert_legal_best(engine.bestmove(), fen_after(["e2e4"]))
        self.assert_ends_cleanly(engine)

    def test_quit_and_end_of_input_during_a_search(self):
        # (how the conversation ends, whether it comes in the write of the "go")
        cases = [("quit\n", False), ("quit\n", True), (None, False)]
        for ending, together in cases:
            with self.subTest(ending=ending, together=together):
                engine = self.engine()
                engine.send("position startpos\ngo infinite\n" + (ending if together else ""))
                if not together:
                    time.sleep(0.3)
                    if ending:
                        engine.send(ending)
                engine.close_input()
                lines, status = engine.rest()
                self.assertEqual(status, 0)
                self.assertTrue(lines and lines[-1].startswith("bestmove "), lines[-3:])
                self.assert_legal_best(lines, START_FEN)
                self.assertIn("Halting search.", engine.log())


class Timing(EngineTest):
    def answer_time(self, go):
        engine = self.engine()
        engine.send("uci\nposition startpos moves e2e4\nisready\n")
        engine.until(lambda line: line == "readyok")
        sent = time.monotonic()
        engine.send(go + "\n")
        lines, stamp = engine.until(lambda line: line.startswith("bestmove "))
        self.assert_legal_best(lines, fen_after(["e2e4"]))
        self.assert_ends_cleanly(engine)
        return (stamp - sent) * 1000

    # The upper bounds leave room for a loaded machine, where a process can wait a good
    # part of a second for a core; they still catch a search that ignores its budget.
    def test_movetime(self):
        elapsed = self.answer_time("go movetime 200")
        self.assertGreater(elapsed, 100)
        self.assertLess(elapsed, 200 + 1500)

    def test_short_clock(self):
        # Half a second on the clock: the engine plans 20 ms, and must answer before the
        # clock runs out even when it waits for a core.
        elapsed = self.answer_time("go wtime 500 btime 500")
        self.assertLess(elapsed, 500)


class Robustness(EngineTest):
    def test_garbage_and_long_lines_change_nothing(self):
        garbage = [
            b"", b"   ", b"\t\r", b"\x00\x01\x02garbage", b"\xff\xfe", b"debug on", b"register later", b"ponderhit",
            b"setoption name Threads value 4", b"positionx", b"ucinewgamex", b"quit now", b"stopp",
            b"x" * 100000,  # many pieces, none of them a command
            b"position startpos " + b" " * 70000 + b"moves e2e4",  # the moves land in a later piece
            b" " * 40000 + b"isready",  # a piece of blanks, then a piece that is a command
        ]
        engine = self.engine()
        engine.send("position startpos moves d2d4\n")
        expected = diagram_of(fen_after(["d2d4"]))
        lines, _ = engine.until(lambda line: line.startswith("Turn: "))
        engine.send(b"\n".join(garbage) + b"\n")
        lines, _ = engine.until(lambda line: line == "readyok")
        # The long position line's first piece sets up the initial position.
        self.assertEqual(lines[:-1], diagram_of(START_FEN))
        engine.send("position startpos moves d2d4\nisready\n")
        lines, _ = engine.until(lambda line: line == "readyok")
        self.assertEqual(lines[:-1], expected)
        engine.send("go depth 3\n")
        self.assert_legal_best(engine.bestmove(), fen_after(["d2d4"]))
        self.assert_ends_cleanly(engine)

    def test_unterminated_last_line_is_still_a_command(self):
        engine = self.engine()
        engine.send("position startpos\ngo depth 2")
        engine.close_input()
        lines, status = engine.rest()
        self.assertEqual(status, 0)
        self.assert_legal_best(lines, START_FEN)


class Log(EngineTest):
    def test_every_read_and_every_line_once(self):
        engine = self.searching("isready\n  stop  \ndebug on\nposition startpos\ngo infinite\n", after_diagram=True)
        engine.send("isready\n")
        engine.until(lambda line: line == "readyok")
        engine.send("stop\n")
        best = engine.bestmove()[-1].split()[1]
        engine.close_input()
        self.assertEqual(engine.rest()[1], 0)
        self.assertEqual(engine.log(), [
            "Getting input..", "isready",
            "Getting input..", "stop",
            "Getting input..", "debug on",
            "Getting input..", "position startpos",
            "Getting input..", "go infinite",
            "Getting input..", "isready",  # read by the search's poll
            "Getting input..", "stop", "Halting search.",
            "giving out best move:", best,
            "Getting input..", "fgets returned 0..",
        ])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
