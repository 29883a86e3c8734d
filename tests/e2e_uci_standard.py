"""quorvin-uci through pipes, as GUIs, bots and tournament managers drive it: the
standard options, go with every limit, ponder, MultiPV, searchmoves, the standard info
line, the benchmark for test frameworks. Every wait has a time-out.
"""
import os
import re
import resource
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from uci_driver import BINARY, START_FEN, UCI_BINARY, Engine, EngineTestCase, fen_after, legal_moves  # noqa: E402

MATE_IN_ONE = "6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1"
TWO_MOVES = "7k/8/8/8/8/8/r7/K7 w - - 0 1"  # Kb1 and Kxa2 only
INFO = re.compile(r"info depth \d+ seldepth \d+ multipv \d+ score (?:cp|mate) -?\d+(?: lowerbound| upperbound)?"
                  r" nodes \d+ nps \d+ hashfull \d+ time \d+ pv(?: [a-h][1-8][a-h][1-8][qrbn]?)*")
PROGRESS = re.compile(r"info depth \d+ (?:currmove [a-h][1-8][a-h][1-8][qrbn]? currmovenumber \d+"
                      r"|nodes \d+ nps \d+ hashfull \d+ time \d+)")
UCI_LINE = re.compile(r"(id |option name |uciok$|readyok$|info |bestmove )")


class StandardTest(EngineTestCase):
    def engine(self, preexec_fn=None):
        return super().engine([UCI_BINARY], preexec_fn)

    def best(self, lines):
        self.assertTrue(lines[-1].startswith("bestmove "), lines[-3:])
        return lines[-1].split()

    def assert_uci_only(self, lines):
        for line in lines:
            self.assertRegex(line, UCI_LINE)
            if line.startswith("info ") and not line.startswith("info string"):
                self.assertTrue(INFO.fullmatch(line) or PROGRESS.fullmatch(line), line)


class Handshake(StandardTest):
    def test_uci_reply_declares_the_standard_options(self):
        engine = self.engine()
        engine.send("uci\n")
        lines, _ = engine.until(lambda line: line == "uciok")
        self.assertRegex(lines[0], r"^id name Quorvin \d+\.\d+")
        self.assertEqual(lines[1], "id author Orlund")
        # The top of the levels is the engine's measured strength; it is full strength by default.
        elo = [re.fullmatch(r"option name UCI_Elo type spin default (\d+) min 600 max \1", line) for line in lines]
        top = next((match.group(1) for match in elo if match), "?")
        self.assertEqual(lines[2:-1], [
            "option name Hash type spin default 256 min 1 max 65536",
            "option name Threads type spin default 1 min 1 max 256",
            "option name Ponder type check default false",
            "option name MultiPV type spin default 1 min 1 max 256",
            "option name Move Overhead type spin default 10 min 0 max 5000",
            "option name Clear Hash type button",
            "option name Debug Log File type string default <empty>",
            "option name UCI_Chess960 type check default false",
            "option name SyzygyPath type string default <empty>",
            "option name SyzygyProbeDepth type spin default 1 min 1 max 100",
            "option name Syzygy50MoveRule type check default true",
            "option name SyzygyProbeLimit type spin default 7 min 0 max 7",
            "option name SyzygyFullCheck type check default false",
            "option name UCI_ShowWDL type check default false",
            "option name UCI_LimitStrength type check default false",
            f"option name UCI_Elo type spin default {top} min 600 max {top}",
            "option name Skill Level type spin default 20 min 0 max 20",
            "option name Search type combo default Full var Full var Classic",
        ])
        self.assert_quits(engine)
        self.assertEqual(os.listdir(engine.folder), [], "no log unless asked for")

    def test_options_in_any_case_and_refusals(self):
        engine = self.engine()
        accepted = ("setoption name hash value 32\nsetoption name THREADS value 1\nsetoption name move overhead value 50\n"
                    "setoption name ponder value TRUE\nsetoption name multipv value 999\nsetoption name clear hash\n"
                    "setoption name search value classic\nsetoption name Search value FULL\n")
        self.assertEqual(self.ready(engine, accepted), [])
        refused = self.ready(engine, "setoption name Contempt value 10\nsetoption name Hash value lots\n"
                                     "setoption name Ponder value 1\nsetoption Hash 5\nsetoption name Search value Turbo\n"
                                     "setoption name Search\n")
        self.assertEqual(len(refused), 6, refused)
        for line in refused:
            self.assertTrue(line.startswith("info string setoption refused: "), line)
        self.assertIn("Contempt", refused[0])
        self.assertEqual(refused[4], "info string setoption refused: Search takes Full or Classic, not 'Turbo'")
        self.assertEqual(self.ready(engine, "gone\ngo_on\nd\n")[-1], "Fen: " + START_FEN, "d shows the game")
        # Refused moves end the list, and the host is told why.
        lines = self.ready(engine, "position startpos moves e2e4 e7e4 d2d4\nposition sideways\nd\n")
        self.assertEqual(lines[:2], ["info string Move refused, not legal after 1 moves: e7e4",
                                     "info string Position refused: it must start with startpos or fen."])
        self.assertEqual(lines[-1], "Fen: " + fen_after(["e2e4"]).rsplit(" ", 2)[0] + " 0 1")
        self.assert_quits(engine)

    def test_castling_rights_in_shredder_fen_and_refused_rights(self):
        engine = self.engine()
        # Shredder-FEN, as python-chess, Cute Chess and fastchess write it: the rights stay.
        lines = self.ready(engine, "position fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1 moves e2e4\nd\n")
        self.assertEqual(lines[-1], "Fen: rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1")
        # X-FEN with an inner rook named by its file, then castling with it.
        lines = self.ready(engine, "position fen 4k3/8/8/8/8/8/8/R3K1RR w G - 0 1 moves e1g1\nd\n")
        self.assertEqual(lines[-1], "Fen: 4k3/8/8/8/8/8/8/R4RKR b - - 0 1")
        # A right the board cannot back refuses the position, and says why; the game stays.
        lines = self.ready(engine, "position fen 4k3/8/8/8/8/8/8/4K3 w K - 0 1\nd\n")
        self.assertEqual(lines[0], "info string Position refused: castling right K: no white rook on the h-side of the king on its back rank")
        self.assertEqual(lines[-1], "Fen: 4k3/8/8/8/8/8/8/R4RKR b - - 0 1")
        self.assert_quits(engine)

    def test_chess960_move_text_in_and_out(self):
        engine = self.engine()
        fen = "1k6/8/8/8/8/8/8/R2K3R w AH - 0 1"
        # Off: the king's own move (d1g1); the king taking its rook is no move.
        lines = self.ready(engine, f"position fen {fen} moves d1h1\nposition fen {fen} moves d1g1\nd\n")
        self.assertEqual(lines[0], "info string Move refused, not legal after 0 moves: d1h1")
        self.assertEqual(lines[-1], "Fen: 1k6/8/8/8/8/8/8/R4RK1 b - - 0 1")
        # On: the king takes its rook, d shows Shredder letters, go perft and bestmove use it.
        lines = self.ready(engine, f"setoption name UCI_Chess960 value true\nposition fen {fen} moves d1g1\n"
                                   f"position fen {fen}\nd\n")
        self.assertEqual(lines[0], "info string Move refused, not legal after 0 moves: d1g1")
        self.assertEqual(lines[-1], "Fen: 1k6/8/8/8/8/8/8/R2K3R w HA - 0 1")
        engine.send("go perft 1\n")
        lines, _ = engine.until(lambda line: line.startswith("Nodes searched"))
        self.assertIn("d1a1: 1", lines)
        self.assertIn("d1h1: 1", lines)
        self.assertNotIn("d1g1: 1", lines)
        # searchmoves reads it, and the pv and bestmove write it.
        engine.send(f"position fen {fen}\ngo depth 3 searchmoves d1h1\n")
        lines, _ = engine.until(lambda line: line.startswith("bestmove"))
        self.assertEqual(lines[-1].split()[1], "d1h1")
        self.assertIn(" pv d1h1", [line for line in lines if " pv " in line][-1])
        self.assert_quits(engine)

    def test_debug_log_file(self):
        engine = self.engine()
        self.ready(engine, "setoption name Debug Log File value debug.txt\nposition startpos\n")
        self.assert_quits(engine)
        with open(os.path.join(engine.folder, "debug.txt")) as file:
            entries = file.read().splitlines()
        self.assertIn(f"{engine.process.pid}: position startpos", entries)
        self.assertTrue(all(entry.startswith(f"{engine.process.pid}: ") for entry in entries))

    def test_hash_the_machine_cannot_give_falls_back(self):
        limit = 768 << 20

        def limit_memory():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        # Sanitized builds reserve far more address space than the limit allows.
        probe = subprocess.run([UCI_BINARY], input="quit\n", capture_output=True, text=True, timeout=60,
                               preexec_fn=limit_memory)
        if "Sanitizer" in probe.stderr:
            self.skipTest("this build cannot run under the limit")
        engine = self.engine(preexec_fn=limit_memory)
        lines = self.ready(engine, "setoption name Hash value 4096\n")
        self.assertEqual(len(lines), 1, lines)
        self.assertRegex(lines[0], r"^info string Hash 4096 MB is more than this machine can give; using \d+ MB$")
        engine.send("position startpos\ngo depth 4\n")
        self.best(engine.bestmove())
        self.assert_quits(engine)


class Go(StandardTest):
    def test_fixed_depth_matches_the_classic_front_end(self):
        for fen in (START_FEN, "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1"):
            with self.subTest(fen=fen):
                classic = Engine()
                classic.send(f"uci\nposition fen {fen}\ngo depth 6\n")
                classic_lines = classic.bestmove()
                classic.quit()
                classic.dispose()
                engine = self.engine()
                engine.send(f"setoption name Search value Classic\nposition fen {fen}\ngo depth 6\n")
                lines = engine.bestmove()
                self.assert_uci_only(lines)
                self.assertEqual(lines[-1], classic_lines[-1])
                last_pv = lambda line: line.split(" pv ")[1].strip()  # noqa: E731
                self.assertEqual(last_pv(lines[-2]), last_pv(classic_lines[-2]))
                self.assertRegex(lines[-2], r"^info depth 6 ")
                self.assert_quits(engine)

    def test_every_clock_field_and_the_answer_comes_in_time(self):
        engine = self.engine()
        self.ready(engine, "position startpos moves e2e4\n")
        sent = time.monotonic()
        engine.send("go wtime 10000 btime 3000 winc 100 binc 100 movestogo 20\n")
        lines, stamp = engine.until(lambda line: line.startswith("bestmove "))
        self.assert_uci_only(lines)
        self.assertIn(self.best(lines)[1], legal_moves(fen_after(["e2e4"])))
        # Black's 3 s with 20 moves to go: the search plans a few hundred ms at most.
        self.assertLess(stamp - sent, 3.0)
        self.assert_quits(engine)

    def test_movetime_nodes_and_mate_limits(self):
        engine = self.engine()
        # A movetime of 0 or less is spent already: the answer comes at once, as for a spent clock.
        for go, fen in (("go movetime 100", START_FEN), ("go movetime 0", START_FEN), ("go movetime -1", START_FEN),
                        ("go nodes 20000", START_FEN), ("go mate 1", MATE_IN_ONE)):
            with self.subTest(go=go):
                engine.send(f"position fen {fen}\n{go}\n")
                lines = engine.bestmove()
                self.assert_uci_only(lines)
                self.assertIn(self.best(lines)[1], legal_moves(fen))
        self.assertEqual(lines[-1], "bestmove a1a8")
        self.assertIn(" score mate 1 ", lines[-2])
        self.assert_quits(engine)

    def test_move_overhead_comes_off_the_clock(self):
        engine = self.engine()
        # 200 ms on the clock, 150 of them overhead: the search has very little.
        self.ready(engine, "setoption name Move Overhead value 150\nposition startpos\n")
        engine.send("go wtime 200 btime 200\n")
        lines = engine.bestmove()
        infos = [line for line in lines if INFO.fullmatch(line)]
        self.assertTrue(infos)
        self.assertLess(int(re.search(r" depth (\d+) ", infos[-1]).group(1)), 12)
        self.assert_quits(engine)

    def test_searchmoves_restricts_the_root(self):
        engine = self.engine()
        engine.send("position startpos\ngo depth 5 searchmoves a2a3 e9e9 h2h3\n")
        lines = engine.bestmove()
        self.assertIn(self.best(lines)[1], ("a2a3", "h2h3"))
        for line in lines:
            if INFO.fullmatch(line) and " pv " in line and line.split(" pv ")[1]:
                self.assertIn(line.split(" pv ")[1].split()[0], ("a2a3", "h2h3"), line)
        self.assert_quits(engine)

    def test_every_limit_keyword_ends_searchmoves(self):
        # A limit swallowed into the move list would leave the search without one.
        for limit in ("depth 3", "nodes 3000", "movetime 200", "wtime 2000 btime 2000", "mate 1 depth 4"):
            with self.subTest(limit=limit):
                engine = self.engine()
                engine.send(f"position startpos\ngo searchmoves a2a3 {limit}\n")
                self.assertEqual(self.best(engine.bestmove())[1], "a2a3")
                self.assert_quits(engine)

    def test_multipv_gives_as_many_lines_as_there_are_moves(self):
        engine = self.engine()
        self.ready(engine, "setoption name MultiPV value 3\n")
        engine.send(f"position fen {TWO_MOVES}\ngo depth 4\n")
        lines = engine.bestmove()
        finals = [line for line in lines if line.startswith("info depth 4 ") and " multipv " in line]
        numbers = [int(re.search(r" multipv (\d+) ", line).group(1)) for line in finals]
        self.assertEqual(numbers[-2:], [1, 2])
        self.assertNotIn(3, numbers)
        firsts = {line.split(" pv ")[1].split()[0] for line in finals[-2:]}
        self.assertEqual(firsts, {"a1b1", "a1a2"})
        self.assertEqual(self.best(lines)[1], finals[-2].split(" pv ")[1].split()[0], "bestmove is line 1")
        self.assert_quits(engine)

    def test_a_position_without_moves_is_scored_before_bestmove_0000(self):
        # Hosts (python-chess, lichess-bot) take this line for the result; the classic
        # front end keeps its bare reply.
        mate, stalemate = "7k/6Q1/6K1/8/8/8/8/8 b - - 0 1", "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1"
        cases = [(mate, "false", "info depth 0 score mate 0"), (stalemate, "false", "info depth 0 score cp 0"),
                 (mate, "true", "info depth 0 score mate 0 wdl 0 0 1000"),
                 (stalemate, "true", "info depth 0 score cp 0 wdl 0 1000 0")]
        engine = self.engine()
        for fen, wdl, expected in cases:
            for go in ("go depth 3", "go wtime 1000 btime 1000 winc 10 binc 10"):
                with self.subTest(fen=fen, wdl=wdl, go=go):
                    self.ready(engine, f"setoption name UCI_ShowWDL value {wdl}\nposition fen {fen}\n")
                    engine.send(go + "\n")
                    self.assertEqual(engine.bestmove(), [expected, "bestmove 0000"])
        # An infinite search gives it at once, and bestmove when told.
        engine.send("go infinite\n")
        self.assertEqual(engine.until(lambda line: line.startswith("info "))[0], [cases[-1][2]])
        self.assertEqual(self.ready(engine), [])
        engine.send("stop\n")
        self.assertEqual(engine.bestmove(), ["bestmove 0000"])
        self.assert_quits(engine)
        for fen in (mate, stalemate):
            with self.subTest(classic=fen):
                classic = Engine()
                self.addCleanup(self.check_disposed, classic)
                classic.send(f"uci\nposition fen {fen}\nisready\n")
                classic.until(lambda line: line == "readyok")
                classic.send("go depth 3\n")
                lines = classic.bestmove()
                self.assertEqual(lines[-1], "bestmove 0000")
                self.assertFalse([line for line in lines if line.startswith("info depth 0 ")], lines)
                self.assertEqual(classic.quit(), 0)

    def test_infinite_shows_progress_and_waits_for_stop(self):
        engine = self.engine()
        engine.send(f"position fen {MATE_IN_ONE}\ngo infinite\n")
        engine.until(lambda line: " score mate 1 " in line)
        lines = self.ready(engine)
        self.assertFalse([line for line in lines if line.startswith("bestmove")])
        engine.send("stop\n")
        self.assertEqual(self.best(engine.bestmove())[1], "a1a8")

        engine.send("position startpos\ngo infinite\n")
        lines, _ = engine.until(lambda line: line.startswith("info depth") and " currmove " in line, timeout=60)
        engine.send("stop\n")
        lines += engine.bestmove()
        self.assert_uci_only(lines)
        self.assert_quits(engine)


class Ponder(StandardTest):
    def start(self, fen, go):
        engine = self.engine()
        self.ready(engine, "setoption name Threads value 1\nsetoption name Hash value 64\n"
                           "setoption name Move Overhead value 100\nsetoption name Ponder value true\n")
        engine.send(f"position fen {fen}\n{go}\n")
        time.sleep(0.5)
        lines = self.ready(engine)
        self.assertFalse([line for line in lines if line.startswith("bestmove")], "answered while pondering")
        return engine

    def test_ponderhit_then_the_clock_applies(self):
        # 2 s on the clock: its budget is spent while pondering, so ponderhit answers at once.
        engine = self.start(START_FEN, "go ponder wtime 2000 btime 2000 winc 0 binc 0")
        sent = time.monotonic()
        engine.send("ponderhit\n")
        lines, stamp = engine.until(lambda line: line.startswith("bestmove "))
        words = self.best(lines)
        self.assertIn(words[1], legal_moves(START_FEN))
        self.assertEqual(words[2], "ponder")
        self.assertIn(words[3], legal_moves(fen_after([words[1]])))
        self.assertLess(stamp - sent, 1.5)
        self.assert_quits(engine)

    def test_stop_while_pondering(self):
        engine = self.start(START_FEN, "go ponder wtime 600000 btime 600000")
        engine.send("stop\n")
        self.assertIn(self.best(engine.bestmove())[1], legal_moves(START_FEN))
        self.assert_quits(engine)

    def test_a_ponder_search_that_ends_by_itself_waits(self):
        engine = self.start(MATE_IN_ONE, "go ponder wtime 1000 btime 1000")
        engine.send("ponderhit\n")
        self.assertEqual(self.best(engine.bestmove())[1], "a1a8")
        self.assert_quits(engine)


class Bench(unittest.TestCase):
    def run_uci(self, *args):
        return subprocess.run([UCI_BINARY, *args], capture_output=True, text=True, timeout=300, stdin=subprocess.DEVNULL)

    def test_bench_figures_and_last_line(self):
        # The Full search, the same tree at every run: its count is the build's signature.
        result = self.run_uci("bench", "7")
        self.assertEqual(result.returncode, 0)
        self.assertRegex(result.stdout.splitlines()[-1], r"^\d+ nodes \d+ nps$")
        classic = subprocess.run([BINARY, "-mode", "bench", "-depth", "7", "-tsize", "16"], capture_output=True, text=True,
                                 timeout=300).stdout
        # The same figures as quorvin's benchmark prints, block by block.
        mask = lambda text: re.sub(r"-?\d+(\.\d+)?", "N", text)  # noqa: E731
        body = "\n".join(result.stdout.splitlines()[:-1]) + "\n"
        self.assertEqual(mask(body).count("Time: N, Nodes: ab=NM, qs=NM, nps: NM\n"), 8)
        self.assertEqual(re.sub(r" pv .*", "", mask(body)), re.sub(r" pv .*", "", mask(classic.split("\n", 1)[1])))
        nodes = int(result.stdout.splitlines()[-1].split()[0])
        totals = re.findall(r"ab=(\d+\.\d\d)M, qs=(\d+\.\d\d)M", result.stdout)[-1]
        self.assertAlmostEqual(nodes / 1e6, float(totals[0]) + float(totals[1]), delta=0.011)
        self.assertEqual(self.run_uci("bench", "7").stdout.splitlines()[-1].split()[0], str(nodes))
        classic_totals = re.findall(r"ab=(\d+\.\d\d)M, qs=(\d+\.\d\d)M", classic)[-1]
        self.assertNotAlmostEqual(nodes / 1e6, float(classic_totals[0]) + float(classic_totals[1]), delta=0.011)

    def test_other_arguments_are_refused(self):
        for args in (("-mode", "uci"), ("bench", "x"), ("bench", "5", "6"), ("perft",)):
            with self.subTest(args=args):
                result = self.run_uci(*args)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, "")
                self.assertEqual(len(result.stderr.splitlines()), 1)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
