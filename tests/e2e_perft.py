"""perft, divide and the perft suite through the built binary, to the character."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

BINARY = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "./quorvin"

START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"
KIWIPETE = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1"

RESULT = re.compile(
    r"Seconds: \d+\.\d\d, Nodes: (\d+), nps: (?:\d+\.\d\d|inf|-?nan)M\n"
    r"Cache hits: (\d+), Cache misses: (\d+)\n\Z"
)
DIVIDE_LINE = re.compile(r"([a-h][1-8][a-h][1-8][nbrq]?): (\d+)")
DIAGRAM_LINES = 18
SPEED = r"(?:\d+\.\d\d|-?nan|inf)"


def run(*args, cwd=None, timeout=120):
    result = subprocess.run(
        [BINARY, *args], stdin=subprocess.DEVNULL, capture_output=True, text=True, cwd=cwd, timeout=timeout
    )
    if result.returncode != 0 or result.stderr:
        raise AssertionError(f"{args}: status {result.returncode}, stderr {result.stderr!r}")
    return result.stdout


def perft_output(mode, depth, fen=START, tsize="16"):
    """(divide lines, nodes, hits, misses) of one perft or divide run."""
    out = run("-mode", mode, "-depth", str(depth), "-fen", fen, "-tsize", tsize)
    lines = out.splitlines(keepends=True)
    assert lines[0] == f"Initializing hash table with size: {tsize}MB\n", lines[0]
    body = lines[1 + DIAGRAM_LINES:]
    result = RESULT.fullmatch("".join(body[-2:]))
    assert result, out
    moves = []
    for line in body[:-2]:
        match = DIVIDE_LINE.fullmatch(line.rstrip("\n"))
        assert match and line.endswith("\n"), repr(line)
        moves.append((match[1], int(match[2])))
    return moves, int(result[1]), int(result[2]), int(result[3])


class PerftAndDivide(unittest.TestCase):
    def test_counts(self):
        cases = [
            (START, 5, 4865609),
            (KIWIPETE, 4, 4085603),
            ("8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", 6, 11030083),
            ("rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", 4, 2103487),
        ]
        for fen, depth, count in cases:
            for tsize in ("64", "0"):
                with self.subTest(fen=fen, tsize=tsize):
                    moves, nodes, hits, misses = perft_output("perft", depth, fen, tsize)
                    self.assertEqual(moves, [])
                    self.assertEqual(nodes, count)
                    if tsize == "0":
                        self.assertEqual((hits, misses), (0, 0))
                    else:
                        self.assertGreater(hits, 0)
                        self.assertGreater(misses, 0)

    def test_runs_repeat_exactly(self):
        # The keys come from a fixed seed: the table behaves the same in every run.
        first = perft_output("divide", 4, KIWIPETE, "1")
        self.assertEqual(perft_output("divide", 4, KIWIPETE, "1"), first)
        self.assertGreater(first[2], 0)

    def test_divide_depth_one_lists_quiet_moves_then_captures(self):
        moves, nodes, _, _ = perft_output("divide", 1, "4k3/8/8/3p4/4P3/8/8/4K3 w - - 0 1")
        self.assertEqual(moves, [(m, 1) for m in ["e4e5", "e1d1", "e1f1", "e1d2", "e1e2", "e1f2", "e4d5"]])
        self.assertEqual(nodes, 7)
        moves, nodes, _, _ = perft_output("divide", 1, "r3k3/1P6/8/8/8/8/8/4K2R w K - 0 1")
        self.assertEqual(
            [m for m, _ in moves],
            "e1g1 h1f1 h1g1 h1h2 h1h3 h1h4 h1h5 h1h6 h1h7 h1h8 e1d1 e1f1 e1d2 e1e2 e1f2 "
            "b7a8q b7a8r b7a8b b7a8n b7b8q b7b8r b7b8b b7b8n".split(),
        )

    def test_divide_lines_add_up(self):
        moves, nodes, hits, misses = perft_output("divide", 3, KIWIPETE)
        self.assertEqual(nodes, 97862)
        self.assertEqual(len(moves), 48)
        self.assertEqual(sum(n for _, n in moves), nodes)
        self.assertEqual(dict(moves)["e1g1"], 2059)
        self.assertEqual(moves[0][0], "e1g1")
        self.assertEqual(moves[1][0], "e1c1")
        start_moves, start_nodes, _, _ = perft_output("divide", 2)
        self.assertEqual(start_moves[:4], [("b1a3", 20), ("b1c3", 20), ("g1f3", 20), ("g1h3", 20)])
        self.assertEqual(start_nodes, 400)

    def test_mated_root_moves_have_no_line(self):
        # Qg6 leaves the black king no square: every quiet move but a check stalemates.
        moves, nodes, _, _ = perft_output("divide", 2, "7k/8/6Q1/8/8/8/8/K7 w - - 0 1")
        names = [m for m, _ in moves]
        for stalemate in ("g6f7", "a1a2", "a1b1", "a1b2"):
            self.assertNotIn(stalemate, names)
        self.assertEqual(sum(n for _, n in moves), nodes)
        self.assertEqual(len(moves), 22)

    def test_depth_out_of_range(self):
        for depth in ("-1", "256", "-2147483648"):
            with self.subTest(depth=depth):
                for mode in ("perft", "divide"):
                    out = run("-mode", mode, "-depth", depth, "-tsize", "1")
                    lines = out.splitlines(keepends=True)
                    self.assertEqual(len(lines), 1 + DIAGRAM_LINES + 1, out)
                    self.assertEqual(lines[-1], f"Depth {int(depth)} is out of range (0 to 255).\n")
        moves, nodes, _, _ = perft_output("perft", 0)
        self.assertEqual(nodes, 1)


def suite(content, depth=None, tsize="1"):
    """Runs the perft suite on a file of the given content; returns its output after the table line."""
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "perftsuite.epd"), "w") as file:
            file.write(content)
        args = ["-mode", "perftsuite", "-tsize", tsize]
        if depth is not None:
            args += ["-depth", str(depth)]
        out = run(*args, cwd=folder)
    head = f"Initializing hash table with size: {tsize}MB\n"
    assert out.startswith(head), out
    return out[len(head):]


def summary(failed, tests, nodes):
    return re.compile(
        rf"\nFailed tests: {failed}/{tests}\n{nodes} nodes in \d+\.\d\d seconds with nps={SPEED}M\n"
        r"Cache hits: \d+, Cache misses: \d+\n\Z"
    )


class Suite(unittest.TestCase):
    def check(self, out, lines, failed, tests, nodes):
        """Each expected line is a regex of one result line, without the speed at its end."""
        got = out.split("\n")
        self.assertGreaterEqual(len(got), len(lines), out)
        for expected, line in zip(lines, got):
            self.assertRegex(line, "^" + expected + rf"\tnps={SPEED}M$")
        self.assertRegex("\n".join(got[len(lines):]), summary(failed, tests, nodes).pattern)

    def test_empty_file(self):
        out = suite("", depth=3)
        self.assertEqual(out, "\nFailed tests: 0/0\n0 nodes in 0.00 seconds with nps=0.00M\nCache hits: 0, Cache misses: 0\n")

    def test_depth_zero_checks_nothing(self):
        out = suite(f"{START};20;400\n{KIWIPETE};48\n")
        self.check(out, ["1:", "2:"], 0, 2, 0)

    def test_counts_and_failures(self):
        content = (
            f"{START};20;400;8902\n"
            # Wrong at depth 2: the line stops there, depth 3 is not run.
            f"{START};20;401;8902\n"
            f"{START};20;397;8902\n"
            # Fewer counts than the depth: stops without failing.
            f"{KIWIPETE};48;2039\n"
            # A depth label in front of a count reads as 0.
            f"{START};D1 20;D2 400\n"
            # Runs of separators are one; blanks after a count are ignored.
            f"4k3/8/8/8/8/8/8/4K3 w - - 0 1 ;;5 ; 25\t\n"
            # A line of separators only, without a newline, has no position.
            ";;;"
        )
        out = suite(content, depth=5)
        self.check(
            out,
            [
                r"1:\t1=20\t2=400\t3=8902",
                rf"2:\t1=20\t2=400\tFAIL! diff=1 depth=2 me=400 correct=401 fen={re.escape(START)}",
                rf"3:\t1=20\t2=400\tFAIL! diff=3 depth=2 me=400 correct=397 fen={re.escape(START)}",
                r"4:\t1=48\t2=2039",
                rf"5:\t1=20\tFAIL! diff=20 depth=1 me=20 correct=0 fen={re.escape(START)}",
                r"6:\t1=5\t2=25",
            ],
            3,
            6,
            8902 + 20 + 400 + 20 + 400 + 48 + 2039 + 20 + 5 + 25 + 420,
        )

    def test_wrong_count_prints_the_fen_as_read(self):
        out = suite(f"{KIWIPETE}  ;48;2040\n", depth=2)
        self.assertIn(f"\t2=2039\tFAIL! diff=1 depth=2 me=2039 correct=2040 fen={KIWIPETE}  \tnps=", out)

    def test_fields_after_the_counts(self):
        # A blank line is a position without counts; a ";" before the newline makes the
        # newline a count field of its own, which reads as 0.
        out = suite(f"\n{START};20;\n", depth=3)
        self.check(out, ["1:", rf"2:\t1=20\t2=400\tFAIL! diff=400 depth=2 me=400 correct=0 fen={re.escape(START)}"], 1, 2, 420)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
