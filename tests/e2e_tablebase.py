"""quorvin-uci with Syzygy tables: SyzygyPath's answers, the root moves the tables allow
(checked against Debian's fathom program), the fifty-move counter of the game, the
positions never probed, tbhits with helper threads, and UCI_ShowWDL.

The tables come from the folder named by QUORVIN_SYZYGY (CI points it at the 3- and
4-piece set); without it, or without fathom, the tests that need them skip and say why.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from uci_driver import UCI_BINARY, EngineTestCase, fen_after, legal_moves, Board  # noqa: E402

TABLES = os.environ.get("QUORVIN_SYZYGY", "")
TABLES = os.path.abspath(TABLES) if TABLES and os.path.isdir(TABLES) else ""
NO_TABLES = "QUORVIN_SYZYGY does not name a folder of Syzygy tables (CI sets it to the 3-4 piece set)"
FATHOM = shutil.which("fathom") or ("/usr/games/fathom" if os.path.exists("/usr/games/fathom") else "")
NO_FATHOM = "Debian's fathom program (package fathom), the reference for the tables, is not installed"
TB_WIN = 1000000
SCORE = re.compile(r" score (cp|mate) (-?\d+)")
WDL = re.compile(r" score (?:cp|mate) -?\d+ wdl (\d+) (\d+) (\d+)(?: lowerbound| upperbound)? nodes ")


def fathom(fen):
    """fathom's verdict on the position: WDL and DTZ, and the moves of each kind as
    coordinate moves."""
    text = subprocess.run([FATHOM, f"--path={TABLES}", fen], capture_output=True, text=True, timeout=60).stdout
    tags = dict(re.findall(r'^\[(\w+) "(.*)"\]$', text, re.M))
    legal = legal_moves(fen)
    board = Board(fen)
    moves = {kind: {san_to_move(san, board, legal) for san in tags[kind + "Moves"].split(", ") if san}
             for kind in ("Winning", "Drawing", "Losing")}
    return tags["WDL"], int(tags["DTZ"]), moves


def san_to_move(san, board, legal):
    """The one legal coordinate move that the short algebraic text names."""
    text = san.rstrip("+#").replace("x", "")
    promotion = ""
    if "=" in text:
        text, promotion = text.split("=")
    piece = text[0] if text[0] in "KQRBN" else "P"
    body = text[1:] if piece != "P" else text
    target, hint = body[-2:], body[:-2]
    found = [m for m in legal if m[2:4] == target and board.squares.get(m[:2], "").upper() == piece
             and m[4:] == promotion.lower() and all(c in m[:2] for c in hint)]
    assert len(found) == 1, (san, found)
    return found[0]


CHECKED = "info string SyzygyPath: checked"


def holds_tables(folder):
    return os.path.isdir(folder) and any(name.endswith(".rtbw") for name in os.listdir(folder))


class TablesTest(EngineTestCase):
    def engine_with(self, *options):
        """An engine with the options set; tables named come into use before it is returned."""
        engine = self.engine([UCI_BINARY])
        for name, value in options:
            engine.send(f"setoption name {name} value {value}\n")
        if any(name == "SyzygyPath" and holds_tables(str(value)) for name, value in options):
            self.checked(engine)
        return engine

    def checked(self, engine, commands="", timeout=120):
        """Sends the commands, then isready again and again up to the check's last word
        (which may come with the first readyok): the lines before it. The tables that
        passed are in use from then on."""
        lines = self.ready(engine, commands)
        deadline = time.monotonic() + timeout
        while not any(line.startswith(CHECKED) for line in lines):
            self.assertLess(time.monotonic(), deadline, f"the tables were not checked within {timeout} s: {lines[-3:]}")
            time.sleep(0.01)
            lines += self.ready(engine)
        return lines

    def search(self, engine, position, go="go depth 6"):
        engine.send(f"position {position}\n{go}\n")
        lines = engine.bestmove(timeout=60)
        infos = [line for line in lines if line.startswith("info depth") and " score " in line]
        self.assertTrue(infos, lines[-3:])
        return infos, lines[-1].split()[1]

    def score(self, info):
        kind, value = SCORE.search(info).groups()
        return kind, int(value)

    def tbhits(self, info):
        return int(re.search(r" tbhits (\d+)", info).group(1))


class Loading(TablesTest):
    def answers(self, engine, cases):
        for path, expected in cases:
            with self.subTest(path=path):
                lines = self.ready(engine, f"setoption name SyzygyPath value {path}\n")
                # The check's own news may follow at once.
                lines = [line for line in lines if not line.startswith(CHECKED)]
                self.assertEqual(len(lines), 1, lines)
                self.assertTrue(lines[0].startswith("info string SyzygyPath: "), lines)
                self.assertRegex(lines[0], expected)

    def test_no_tables_is_only_an_info_string(self):
        with tempfile.TemporaryDirectory() as empty:
            engine = self.engine_with()
            self.answers(engine, [
                ("./syzygy/", r"no tables; folder '\./syzygy/' does not exist"),
                (empty, r"no tables found in"),
                ("<empty>", r"^info string SyzygyPath: no tables$"),
            ])
            infos, best = self.search(engine, "startpos", "go depth 3")
            self.assertNotIn("tbhits", infos[-1])

    @unittest.skipUnless(TABLES, NO_TABLES)
    def test_tables_found_and_loaded_between_searches(self):
        names = [name[:-5] for name in os.listdir(TABLES) if name.endswith(".rtbw")]
        largest = max(len(name) - 1 for name in names)
        with tempfile.TemporaryDirectory() as empty:
            engine = self.engine_with()
            self.answers(engine, [
                (TABLES, rf"found {len(names)} WDL and \d+ DTZ tables, up to {largest} pieces"),
                (os.path.join(empty, "missing") + ":" + TABLES, rf"found {len(names)} WDL"),
                ("<empty>", r"^info string SyzygyPath: no tables$"),
            ])
            # Set during a search, the tables load once it has returned.
            engine.send("position fen 8/8/8/8/3k4/8/8/KQ6 w - - 0 1\ngo infinite\n")
            lines = self.ready(engine, f"setoption name SyzygyPath value {TABLES}\n")
            self.assertFalse([line for line in lines if "SyzygyPath" in line], lines)
            engine.send("stop\n")
            lines = engine.bestmove()
            lines += self.checked(engine)
            self.assertEqual(len([line for line in lines if "found" in line]), 1, lines)
            infos, best = self.search(engine, "fen 8/8/8/8/3k4/8/8/KQ6 w - - 0 1", "go depth 3")
            self.assertEqual(self.score(infos[-1]), ("cp", TB_WIN))

    def test_lichess_bot_defaults_are_accepted(self):
        # What lichess-bot sets for every engine: its tables folder usually does not exist.
        engine = self.engine_with(("Move Overhead", 100), ("Threads", 4), ("Hash", 512), ("SyzygyPath", "./syzygy/"),
                                  ("UCI_ShowWDL", "true"))
        lines = self.ready(engine)
        self.assertEqual([line for line in lines if not line.startswith("info string SyzygyPath: no tables")], [])
        infos, best = self.search(engine, "startpos", "go depth 4")
        self.assertIn(best, legal_moves("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"))
        self.assertNotIn("tbhits", infos[-1])
        self.assertRegex(infos[-1], WDL)


    @unittest.skipUnless(TABLES, NO_TABLES)
    def test_a_path_longer_than_a_folder_name_is_kept_whole(self):
        long_missing = "/" + "x" * 250 + ("/" + "y" * 250) * 17
        engine = self.engine_with()
        self.answers(engine, [(f"{long_missing}:{TABLES}", r"found \d+ WDL and \d+ DTZ tables")])

    @unittest.skipUnless(TABLES, NO_TABLES)
    def test_the_same_path_again_changes_nothing_and_no_reload_writes_to_stderr(self):
        engine = self.engine_with(("SyzygyPath", TABLES))
        position = "fen 8/8/8/8/3k4/8/8/KQ6 w - - 0 1"
        self.search(engine, position, "go depth 3")
        lines = self.ready(engine, f"setoption name SyzygyPath value {TABLES}\n")
        self.assertEqual(lines, [f"info string SyzygyPath: unchanged; checked, in use: {len(os.listdir(TABLES)) // 2} WDL and "
                                 f"{len(os.listdir(TABLES)) // 2} DTZ tables, up to 4 pieces"])
        # Still in use, with no new check to wait for.
        infos, _ = self.search(engine, position, "go depth 3")
        self.assertEqual(self.score(infos[-1]), ("cp", TB_WIN))
        # The other rule for the check checks them again.
        lines = self.checked(engine, "setoption name SyzygyFullCheck value true\n")
        self.assertRegex(lines[0], r"^info string SyzygyPath: found \d+ WDL and \d+ DTZ tables, up to 4 pieces; checking them")
        # A reload and an unload release the tables Fathom has mapped.
        with tempfile.TemporaryDirectory() as other:
            for name in ("KQvK.rtbw", "KQvK.rtbz"):
                shutil.copy(os.path.join(TABLES, name), other)
            self.checked(engine, f"setoption name SyzygyPath value {other}\n")
            self.search(engine, position, "go depth 3")
            self.ready(engine, "setoption name SyzygyPath value <empty>\n")
            self.assert_quits(engine)
        self.assertEqual(engine.dispose(), "")

    @unittest.skipUnless(TABLES, NO_TABLES)
    def test_the_private_folder_goes_with_the_process_or_at_the_next_load(self):
        # Fathom reads links to the checked files in a folder of the engine's own.
        with tempfile.TemporaryDirectory() as tmp:
            command = ["env", f"TMPDIR={tmp}", UCI_BINARY]
            killed = self.engine(command)
            self.checked(killed, f"setoption name SyzygyPath value {TABLES}\n")
            [left] = os.listdir(tmp)
            killed.process.kill()
            killed.process.wait()
            self.assertEqual(os.listdir(tmp), [left], "a killed engine cannot remove it")
            engine = self.engine(command)
            self.checked(engine, f"setoption name SyzygyPath value {TABLES}\n")
            self.assertNotIn(left, os.listdir(tmp))
            self.assertEqual(len(os.listdir(tmp)), 1)
            self.assert_quits(engine)
            self.assertEqual(os.listdir(tmp), [])


@unittest.skipUnless(TABLES, NO_TABLES)
class Damaged(TablesTest):
    """Copies of the set with files damaged as downloads and disks damage them: each is
    left out with its reason, and positions of every damaged table are searched."""

    DAMAGE = {
        "KQvKR.rtbw": ("header", "its header"),         # bytes after the magic scrambled
        "KPvK.rtbz": ("cut to 16", "runs past the end of the file"),
        "KBvK.rtbz": ("short by 8", "not 16 bytes past a multiple of 64"),
        "KRvKN.rtbw": ("one bit", "its checksum does not match"),  # deep in the body
    }

    def damaged_copy(self):
        folder = tempfile.mkdtemp(prefix="quorvin-damaged-")
        self.addCleanup(shutil.rmtree, folder)
        for name in os.listdir(TABLES):
            shutil.copy(os.path.join(TABLES, name), folder)
        for name, (how, _) in self.DAMAGE.items():
            path = os.path.join(folder, name)
            os.chmod(path, 0o644)
            with open(path, "rb") as file:
                data = bytearray(file.read())
            if how == "header":
                data[4:40] = bytes((i * 151 + 7) % 256 for i in range(36))
            elif how == "cut to 16":
                data = data[:16]
            elif how == "short by 8":
                data = data[:-8]
            else:
                data[len(data) // 2] ^= 0x10
            with open(path, "wb") as file:
                file.write(data)
        return folder

    def test_damaged_files_are_left_out_and_never_probed(self):
        folder = self.damaged_copy()
        engine = self.engine_with()
        lines = self.checked(engine, f"setoption name SyzygyPath value {folder}\n")
        self.assertRegex(lines[0], r"^info string SyzygyPath: found 35 WDL and 35 DTZ tables, up to 4 pieces; checking them")
        lines = [line for line in lines[1:] if "SyzygyPath" in line]
        left_out = {line.split(": ")[1].split()[2]: line for line in lines if line.startswith("info string SyzygyPath: left out ")}
        self.assertEqual(set(left_out), {os.path.join(folder, name) for name in self.DAMAGE}, lines)
        for name, (_, reason) in self.DAMAGE.items():
            self.assertIn(reason, left_out[os.path.join(folder, name)])
        self.assertEqual(lines[-1], f"{CHECKED}, in use: 33 WDL and 33 DTZ tables, up to 4 pieces; 4 files left out")
        # Roots of a table left out are not ranked by it (no table hit, with the tree not
        # probed); the distance table left out leaves the WDL one to rank.
        self.ready(engine, "setoption name SyzygyProbeDepth value 100\n")
        for fen, ranked in (("k6r/8/8/8/4Q3/8/8/3K4 b - - 0 1", False), ("8/8/8/8/8/2k5/8/KRn5 w - - 0 1", False),
                            ("8/4K3/8/1k3P2/8/8/8/8 w - - 0 1", True), ("8/8/8/8/8/2k5/8/KB6 b - - 0 1", True)):
            with self.subTest(fen=fen):
                infos, best = self.search(engine, f"fen {fen}", "go depth 1")
                self.assertIn(best, legal_moves(fen))
                self.assertEqual(self.tbhits(infos[-1]), len(legal_moves(fen)) if ranked else 0, infos[-1])
        # Captures into the tables left out, deep in the tree, on every thread.
        self.ready(engine, "setoption name Threads value 2\nsetoption name SyzygyProbeDepth value 1\n")
        for fen in ("8/k6r/8/4n3/4Q3/8/8/3K4 w - - 0 1", "8/8/8/8/2k5/8/1n6/KR3N2 w - - 0 1"):
            with self.subTest(fen=fen):
                infos, best = self.search(engine, f"fen {fen}", "go depth 8")
                self.assertIn(best, legal_moves(fen))
        self.assert_quits(engine)


@unittest.skipUnless(TABLES, NO_TABLES)
@unittest.skipUnless(FATHOM, NO_FATHOM)
class RootMoves(TablesTest):
    # (position, fathom's verdict): the move played keeps a win, keeps a draw, or loses
    # as slowly as the tables allow.
    ENDINGS = [
        ("8/8/8/8/8/2k5/8/KQ6 w - - 0 1", "Win"),
        ("8/8/8/8/3k4/8/8/KBN5 w - - 0 1", "Win"),
        ("8/8/8/8/8/4k3/8/4K1R1 w - - 0 1", "Win"),
        ("8/8/3k4/8/8/3K4/3P4/8 w - - 0 1", "Win"),
        ("8/8/8/3k4/8/8/r7/1R4K1 w - - 0 1", "Draw"),
        ("8/8/8/4k3/8/8/4P3/4K3 w - - 0 1", "Draw"),
        ("8/8/8/8/8/2k5/8/KR6 b - - 0 1", "Loss"),
        ("8/8/8/8/8/4k3/4p3/2K5 w - - 0 1", "Loss"),
        # The search alone would play e8d8 and e7 here, not the longest defence.
        ("4r3/8/8/8/2QK4/8/8/6k1 b - - 0 1", "Loss"),
        ("3k2r1/8/8/8/8/8/8/1K5Q b - - 0 1", "Loss"),
    ]

    def test_the_move_played_keeps_the_tables_result(self):
        engine = self.engine_with(("SyzygyPath", TABLES))
        for fen, verdict in self.ENDINGS:
            with self.subTest(fen=fen):
                wdl, _, moves = fathom(fen)
                self.assertEqual(wdl, verdict)
                infos, best = self.search(engine, f"fen {fen}")
                kind, value = self.score(infos[-1])
                self.assertGreater(self.tbhits(infos[-1]), 0)
                if verdict == "Win":
                    self.assertIn(best, moves["Winning"])
                    self.assertTrue(value == TB_WIN if kind == "cp" else value > 0, infos[-1])
                elif verdict == "Draw":
                    self.assertIn(best, moves["Drawing"])
                    self.assertEqual((kind, value), ("cp", 0))
                else:
                    # The reply's distance to zeroing, from the winner's side, is the longest.
                    dtz = {move: fathom(fen_after([move], fen))[1] for move in moves["Losing"]}
                    self.assertEqual(dtz[best], max(dtz.values()), dtz)
                    self.assertTrue(value == -TB_WIN if kind == "cp" else value < 0, infos[-1])

    def test_fifty_move_counter_of_the_game(self):
        # KBN v K, 58 plies from mate: won with 42 plies on the clock, drawn by the rule
        # from 43 on; the clock comes from the FEN and the moves played after it.
        fen = "8/8/8/8/3k4/8/8/KBN5 w - - {} 1"
        self.assertEqual(fathom(fen.format(42))[0], "Win")
        self.assertEqual(fathom(fen.format(43))[0], "CursedWin")
        there_and_back = " moves a1a2 d4e5 a2a1 e5d4"
        cases = [
            ((), f"fen {fen.format(40)}", ("cp", TB_WIN)),
            ((), f"fen {fen.format(44)}", ("cp", 0)),
            ((), f"fen {fen.format(40)}{there_and_back}", ("cp", 0)),
            ((), f"fen {fen.format(36)}{there_and_back}", ("cp", TB_WIN)),
            ((("Syzygy50MoveRule", "false"),), f"fen {fen.format(44)}", ("cp", TB_WIN)),
        ]
        for options, position, expected in cases:
            with self.subTest(position=position, options=options):
                engine = self.engine_with(("SyzygyPath", TABLES), *options)
                infos, best = self.search(engine, position, "go depth 4")
                self.assertEqual(self.score(infos[-1]), expected, infos[-1])


@unittest.skipUnless(TABLES, NO_TABLES)
class NotProbed(TablesTest):
    def test_castling_rights_and_too_many_pieces(self):
        # The tree probes only from a depth no search here reaches: the hits are the root's.
        cases = [
            ("4k3/8/8/8/8/8/8/R3K3 w Q - 0 1", (), False),         # a castling right is left
            ("4k3/8/8/8/8/8/8/R3K3 w - - 0 1", (), True),          # the same without it
            ("k7/8/8/8/8/8/8/KQRN4 w - - 0 1", (), False),         # five pieces
            ("8/8/8/8/8/2k5/8/KQ6 w - - 0 1", (("SyzygyProbeLimit", 2),), False),  # beyond the limit set
        ]
        for fen, options, ranked in cases:
            with self.subTest(fen=fen):
                engine = self.engine_with(("SyzygyPath", TABLES), ("SyzygyProbeDepth", 100), *options)
                infos, _ = self.search(engine, f"fen {fen}", "go depth 2")
                if ranked:
                    self.assertEqual(self.tbhits(infos[-1]), len(legal_moves(fen)), infos[-1])
                    self.assertEqual(self.score(infos[-1]), ("cp", TB_WIN), infos[-1])
                else:
                    self.assertEqual(self.tbhits(infos[-1]), 0, infos[-1])
                    self.assertLess(abs(self.score(infos[-1])[1]), TB_WIN - 1000, infos[-1])

    def test_probes_in_the_tree_with_helper_threads(self):
        # Captures lead from five pieces into the tables on every thread.
        engine = self.engine_with(("SyzygyPath", TABLES), ("Threads", 3), ("Hash", 16))
        fen = "8/8/3k4/8/2r5/8/1R6/KQ6 w - - 0 1"
        infos, best = self.search(engine, f"fen {fen}", "go depth 9")
        self.assertIn(best, legal_moves(fen))
        self.assertGreater(self.tbhits(infos[-1]), 0)


class ShowWdl(TablesTest):
    def check_wdl(self, infos):
        for info in infos:
            found = WDL.search(info)
            self.assertTrue(found, info)
            self.assertEqual(sum(map(int, found.groups())), 1000, info)

    def test_wdl_follows_the_score(self):
        engine = self.engine_with(("UCI_ShowWDL", "true"))
        infos, _ = self.search(engine, "startpos moves e2e4 e7e5", "go depth 5")
        self.check_wdl(infos)
        infos, _ = self.search(engine, "fen 6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1", "go depth 4")
        self.check_wdl(infos)
        self.assertIn("score mate 1 wdl 1000 0 0", infos[-1])
        infos, _ = self.search(engine, "fen 6k1/5ppp/8/8/8/8/5PPP/R5K1 b - - 0 1", "go depth 4")
        self.check_wdl(infos)
        # A side a rook down sees the mirror of the other's chances: with the Classic search,
        # which scores the two sides of this position alike.
        engine.send("setoption name Search value Classic\n")
        up = WDL.search(self.search(engine, "fen 4k3/pppppppp/8/8/8/8/PPPPPPPP/R3K3 w - - 0 1", "go depth 1")[0][-1])
        down = WDL.search(self.search(engine, "fen 4k3/pppppppp/8/8/8/8/PPPPPPPP/R3K3 b - - 0 1", "go depth 1")[0][-1])
        self.assertEqual(up.groups(), down.groups()[::-1])
        self.assertGreater(int(up.group(1)), int(up.group(3)))

    def test_off_by_default_and_when_false(self):
        for options in ((), (("UCI_ShowWDL", "false"),)):
            engine = self.engine_with(*options)
            infos, _ = self.search(engine, "startpos", "go depth 3")
            self.assertFalse([info for info in infos if " wdl " in info], infos)

    @unittest.skipUnless(TABLES, NO_TABLES)
    def test_table_results_are_certain(self):
        engine = self.engine_with(("SyzygyPath", TABLES), ("UCI_ShowWDL", "true"))
        for fen, expected in (("8/8/8/8/8/2k5/8/KQ6 w - - 0 1", "1000 0 0"), ("8/8/8/8/8/2k5/8/KR6 b - - 0 1", "0 0 1000"),
                              ("8/8/8/3k4/8/8/r7/1R4K1 w - - 0 1", "0 1000 0")):
            with self.subTest(fen=fen):
                infos, _ = self.search(engine, f"fen {fen}", "go depth 4")
                self.check_wdl(infos)
                self.assertIn(f" wdl {expected} ", infos[-1])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
