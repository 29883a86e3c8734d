"""The command line as a user meets it: options, usage text, messages and exit status."""
import os
import re
import resource
import subprocess
import sys
import tempfile
import unittest

BINARY = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "./quorvin"

USAGE = (
    "\n"
    "quorvin - the horrific chess engine!\n"
    "\n"
    "quorvin takes the following arguments:\n"
    " -fen <fen>       - Sets up quorvin with an initial position.\n"
    "                    If omitted, the normal initial position in chess is used.\n"
    " -depth <n>       - Sets the depth of perft, divide or perftsuite modes.\n"
    " -tsize <n>       - Sets the hash table size (in MB).\n"
    "\n"
    " -mode divide     - Runs through every move in a position prints their\n"
    "                    leaf-node counts.\n"
    " -mode perft      - Same as '-mode divide' but will only give one leaf-node\n"
    "                    count for the starting position, not for each move.\n"
    " -mode perftsuite - Runs through a set of 126 positions and compare the perft\n"
    "                    values by their correct values. Runs with arbitrary depth.\n"
    " -mode uci        - Starts the engine in uci mode.\n"
    "\n"
    " -mode bench      - Starts a benchmark for our main search algorithm.\n"
    "\n"
    " Anything else prints out this message.\n"
)

INITIAL_DIAGRAM = (
    "+---+---+---+---+---+---+---+---+\n"
    "| r*| n | b | q | k | b | n | r*|\n"
    "+---+---+---+---+---+---+---+---+\n"
    "| p | p | p | p | p | p | p | p |\n"
    "+---+---+---+---+---+---+---+---+\n"
    "|   | . |   | . |   | . |   | . |\n"
    "+---+---+---+---+---+---+---+---+\n"
    "| . |   | . |   | . |   | . |   |\n"
    "+---+---+---+---+---+---+---+---+\n"
    "|   | . |   | . |   | . |   | . |\n"
    "+---+---+---+---+---+---+---+---+\n"
    "| . |   | . |   | . |   | . |   |\n"
    "+---+---+---+---+---+---+---+---+\n"
    "| P | P | P | P | P | P | P | P |\n"
    "+---+---+---+---+---+---+---+---+\n"
    "| R*| N | B | Q | K | B | N | R*|\n"
    "+---+---+---+---+---+---+---+---+\n"
    "Turn: White\n"
)

PERFT_TAIL = re.compile(
    r"Seconds: \d+\.\d\d, Nodes: (\d+), nps: (?:\d+\.\d\d|inf|-?nan)M\n"
    r"Cache hits: (\d+), Cache misses: (\d+)\n\Z"
)


def run(*args, stdin=None, cwd=None, timeout=60, memory=None):
    def limit_memory():
        resource.setrlimit(resource.RLIMIT_AS, (memory, memory))

    return subprocess.run(
        [BINARY, *args],
        input=stdin,
        stdin=None if stdin is not None else subprocess.DEVNULL,
        capture_output=True,
        text=True,
        cwd=cwd,
        timeout=timeout,
        preexec_fn=limit_memory if memory else None,
    )


class Usage(unittest.TestCase):
    def test_no_arguments(self):
        result = run()
        self.assertEqual(result.stdout, USAGE)
        self.assertEqual(result.stderr, "")
        self.assertEqual(result.returncode, 0)

    def test_refused_arguments(self):
        cases = [
            # An unknown option ends the walk: the later mode is never read.
            (["-foo", "x", "-mode", "perft"], "Invalid option: -foo\n"),
            # A valid mode is reset to help by a later unknown option.
            (["-mode", "perft", "-bar", "1"], "Invalid option: -bar\n"),
            (["-mode", "PERFT"], "Invalid mode: PERFT\n"),
            (["-mode", "perft2"], "Invalid mode: perft2\n"),
            (["-mode", ""], "Invalid mode: \n"),
            (["-Mode", "perft"], "Invalid option: -Mode\n"),
            (["-depth5", "-mode", "perft"], "Invalid option: -depth5\n"),
            # The value of -fen is whatever follows, so the number becomes an option.
            (["-fen", "-depth", "3"], "Invalid option: 3\n"),
            (["-mode", "perft", "-fen", "-mode", "bench"], "Invalid option: bench\n"),
            # An option with no value after it.
            (["-mode"], "Invalid option: -mode\n"),
            (["-mode", "perft", "-depth"], "Invalid option: -depth\n"),
            (["perft"], "Invalid option: perft\n"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.stderr, message)
                self.assertEqual(result.stdout, USAGE)
                self.assertEqual(result.returncode, 0)


class Modes(unittest.TestCase):
    def test_perft_defaults(self):
        result = run("-mode", "perft")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stderr, "")
        head = "Initializing hash table with size: 512MB\n" + INITIAL_DIAGRAM
        self.assertTrue(result.stdout.startswith(head), result.stdout)
        tail = PERFT_TAIL.fullmatch(result.stdout[len(head):])
        self.assertIsNotNone(tail, result.stdout)
        self.assertEqual(tail.groups()[0], "1")
        self.assertEqual(tail.groups()[1:], ("0", "0"))

    def test_last_value_wins(self):
        result = run("-mode", "perft", "-depth", "1", "-depth", "2", "-tsize", "1", "-tsize", "8")
        self.assertTrue(result.stdout.startswith("Initializing hash table with size: 8MB\n"), result.stdout)
        self.assertIn(", Nodes: 400, ", result.stdout)
        result = run("-mode", "divide", "-mode", "perft", "-depth", "2")
        self.assertNotIn("e2e4: ", result.stdout)
        self.assertIn(", Nodes: 400, ", result.stdout)

    def test_numbers_are_read_with_atoi(self):
        # Text that is not a number is 0: a table of no entries and depth 0.
        result = run("-mode", "perft", "-tsize", "lots", "-depth", "2x")
        self.assertTrue(result.stdout.startswith("Initializing hash table with size: 0MB\n"), result.stdout)
        self.assertIn(", Nodes: 400, ", result.stdout)
        self.assertTrue(result.stdout.endswith("Cache hits: 0, Cache misses: 0\n"), result.stdout)
        result = run("-mode", "perft", "-depth", "deep")
        self.assertIn(", Nodes: 1, ", result.stdout)
        result = run("-mode", "perft", "-tsize", "-5", "-depth", "3")
        self.assertTrue(result.stdout.startswith("Initializing hash table with size: -5MB\n"), result.stdout)
        self.assertIn(", Nodes: 8902, ", result.stdout)
        self.assertTrue(result.stdout.endswith("Cache hits: 0, Cache misses: 0\n"), result.stdout)

    def test_fen_sets_the_perft_position(self):
        result = run("-fen", "4k3/8/8/8/3pP3/8/8/4K2R b K e3 0 1", "-mode", "perft", "-depth", "1", "-tsize", "1")
        self.assertEqual(result.returncode, 0)
        lines = result.stdout.splitlines()
        self.assertEqual(lines[0], "Initializing hash table with size: 1MB")
        # Rank r of the diagram is line 2 + 2 * (8 - r), after the table line.
        self.assertEqual(lines[10], "|   | . |   | p | P | . |   | . |")
        self.assertEqual(lines[12], "| . |   | . |   | .*|   | . |   |")
        self.assertEqual(lines[16], "| . |   | . |   | K |   | . | R*|")
        self.assertEqual(lines[18], "Turn: Black")
        # The black king's five moves, the pawn's push and its en passant capture.
        self.assertIn(", Nodes: 7, ", result.stdout)

    def test_uci_ignores_table_size(self):
        with tempfile.TemporaryDirectory() as folder:
            result = run("-mode", "uci", "-tsize", "4", stdin="quit\n", cwd=folder, timeout=30)
        self.assertEqual(result.returncode, 0)
        self.assertNotIn("Initializing hash table", result.stdout)
        self.assertEqual(result.stderr, "")

    def test_perftsuite_without_its_file(self):
        with tempfile.TemporaryDirectory() as folder:
            result = run("-mode", "perftsuite", "-depth", "2", "-tsize", "1", cwd=folder)
        self.assertEqual(
            result.stdout,
            "Initializing hash table with size: 1MB\nCouldn't open perftsuite.epd. Cannot continue perftsuite.\n",
        )
        self.assertEqual(result.returncode, 0)


class OutOfMemory(unittest.TestCase):
    def run_limited(self, megabytes, *args):
        result = run(*args, memory=megabytes << 20)
        # Sanitized builds reserve far more address space than the limit allows.
        if "Sanitizer" in result.stderr or "while loading shared libraries" in result.stderr:
            self.skipTest("this build cannot start under the limit")
        return result

    def test_fixed_tables_that_do_not_fit_end_the_program(self):
        # The 16 MB evaluation cache cannot fit under a 12 MB address space limit.
        result = self.run_limited(12, "-mode", "perft", "-depth", "1")
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr, r"\AOut of memory: [^\n]+\.\n\Z")
        self.assertEqual(result.stdout, "")

    def test_a_table_that_does_not_fit_means_no_table(self):
        result = self.run_limited(1024, "-mode", "perft", "-depth", "3", "-tsize", "4000")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stderr, "")
        self.assertTrue(result.stdout.startswith("Initializing hash table with size: 4000MB\n"), result.stdout)
        self.assertIn(", Nodes: 8902, ", result.stdout)
        self.assertTrue(result.stdout.endswith("Cache hits: 0, Cache misses: 0\n"), result.stdout)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
