"""quorvin-perft: one-process counts, the split into distinct positions, runs of units
(killed and resumed, several in one run, several at once under GNU parallel, on a
terminal), the merge's refusals and the status of a split as it is counted."""
import fcntl
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import uci_driver

PERFT = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else os.path.join(os.path.dirname(uci_driver.BINARY), "quorvin-perft")
WAIT = 120  # seconds; only reached when the program hangs

START = uci_driver.START_FEN
KIWIPETE = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1"
# Its lines give en passant captures, some of them illegal (the king and a rook share
# the pawns' rank).
EN_PASSANT = "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1"
PROMOTIONS = "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1"
CHESS960 = "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9"
MOVE_LINE = re.compile(r"[a-h][1-8][a-h][1-8][nbrq]?: \d+")


def perft(*args, status=0):
    """Standard output of one call; the status must be `status`, and a call that succeeds
    writes nothing to standard error (a sanitizer report would land there)."""
    result = subprocess.run([PERFT, *map(str, args)], stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=WAIT)
    if result.returncode != status or (status == 0 and result.stderr):
        raise AssertionError(f"{args}: status {result.returncode}, stderr {result.stderr!r}, stdout {result.stdout[-300:]!r}")
    return result


def nodes(output):
    last = output.splitlines()[-1]
    assert last.startswith("Nodes searched: "), output
    return int(last[len("Nodes searched: "):])


def read_lines(path):
    with open(path) as file:
        return file.read().splitlines()


def read_text(path):
    with open(path) as file:
        return file.read()


def status(path):
    """The figures of `status` by name, and its whole output."""
    out = perft("status", path).stdout
    figures = dict(line.split(": ", 1) for line in out.splitlines() if ": " in line)
    return figures, out


def counted_leaves(done_paths):
    """Multiplicity times count over the lines of done files that exist."""
    total = 0
    for path in done_paths:
        if os.path.exists(path):
            for line in read_lines(path)[1:]:
                _, multiplicity, count = line.rsplit(" ", 2)
                total += int(multiplicity) * int(count)
    return total


class Folder(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="quorvin-perft-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)

    def split(self, fen, depth, ply, units, name="split"):
        path = os.path.join(self.folder, name)
        out = perft("split", "--fen", fen, "--depth", depth, "--ply", ply, "--units", units, path).stdout
        return path, out

    def units(self, path):
        return sorted(os.path.join(path, name) for name in os.listdir(path) if re.fullmatch(r"unit-\d{4}\.txt", name))

    def run_all(self, path, *options):
        for unit in self.units(path):
            perft("run", *options, unit)

    def merge_error(self, path):
        """The one line a refused merge writes to standard error."""
        result = perft("merge", path, status=1)
        self.assertEqual(result.stdout, "")
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        return lines[0]


class OneProcess(Folder):
    def test_root_moves_as_go_perft_prints_them(self):
        out = perft("--fen", KIWIPETE, "--depth", 3, "--threads", 3, "--hash", 16).stdout
        engine = uci_driver.Engine([uci_driver.UCI_BINARY])
        try:
            engine.send(f"position fen {KIWIPETE}\ngo perft 3\n")
            lines, _ = engine.until(lambda line: line.startswith("Nodes searched"))
        finally:
            engine.quit()
            errors = engine.dispose()
        self.assertNotIn("ERROR", errors)
        self.assertEqual(out.splitlines(), lines)
        self.assertEqual(nodes(out), 97862)
        self.assertTrue(all(MOVE_LINE.fullmatch(line) for line in lines[:-2]))

    def test_chess960_rights_in_either_form_count_as_published(self):
        # From tests/chess960-perft.epd, with the rights as Shredder letters and as X-FEN.
        for fen, depth, count in ((CHESS960, 3, 12189), (CHESS960.replace("HFhf", "KQkq"), 3, 12189),
                                  (CHESS960.replace("HFhf", "hKQf"), 3, 12189),
                                  ("b1q1rrkb/pppppppp/3nn3/8/P7/1PPP4/4PPPP/BQNNRKRB w GE - 1 9", 3, 10471),
                                  ("b1q1rrkb/pppppppp/3nn3/8/P7/1PPP4/4PPPP/BQNNRKRB w KQ - 1 9", 3, 10471)):
            with self.subTest(fen=fen):
                self.assertEqual(nodes(perft("--fen", fen, "--depth", depth).stdout), count)

    def test_fens_are_refused_as_quorvin_uci_refuses_them(self):
        fens = ["4k3/8/8/8/8/8/8/R3K2R w KQkq - 0 1",           # black's rights have no rook
                "4k3/8/8/8/8/8/8/R3K2R w KX - 0 1",
                "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP w KQkq - 0 1",  # seven ranks
                "4k3/8/8/8/8/8/8/4K2R x - - 0 1",
                "4k3/8/8/8/8/8/8/4K2R w - e3 0 1",
                "4k3/8/8/8/8/8/8/4K2R w - - 0 x",
                "4k3/8/8/8/8/8/8/4K2R w",
                "4k2R/8/8/8/8/8/8/4K3 w - - 0 1",                 # black in check, white to move
                "4k3/8/8/8/8/8/8/3KK3 w - - 0 1"]
        engine = uci_driver.Engine([uci_driver.UCI_BINARY])
        try:
            for fen in fens:
                with self.subTest(fen=fen):
                    engine.send(f"position fen {fen}\nisready\n")
                    lines, _ = engine.until(lambda line: line == "readyok")
                    self.assertEqual(len(lines), 2, lines)
                    self.assertTrue(lines[0].startswith("info string Position refused: "), lines)
                    reason = lines[0][len("info string Position refused: "):]
                    stderr = perft("--fen", fen, "--depth", 2, status=2).stderr
                    self.assertIn(f"bad FEN '{fen}': {reason} (usage", stderr)
        finally:
            engine.quit()
            self.assertNotIn("ERROR", engine.dispose())

    def test_counts_without_a_table_and_on_threads(self):
        for fen, depth, count in ((START, 4, 197281), (EN_PASSANT, 5, 674624), (PROMOTIONS, 4, 182838)):
            for options in (("--hash", 0), ("--threads", 4, "--hash", 1)):
                with self.subTest(fen=fen, options=options):
                    self.assertEqual(nodes(perft("--fen", fen, "--depth", depth, *options).stdout), count)


class Split(Folder):
    def test_distinct_positions_by_ply(self):
        # Transpositions are one position; an en passant target counts only where a
        # capture can take it.
        for ply, positions in enumerate((1, 20, 400, 5362, 72078)):
            with self.subTest(ply=ply):
                path, out = self.split(START, ply + 1, ply, 3, name=f"ply{ply}")
                self.assertEqual(out, f"{positions} positions at ply {ply} in 3 units\n")
                manifest = read_lines(os.path.join(path, "manifest"))
                self.assertIn(f"positions {positions}", manifest)
                self.assertEqual(len(self.units(path)), 3)
                lines = [line for unit in self.units(path) for line in read_lines(unit)[1:]]
                self.assertEqual(len(lines), positions)
                self.assertEqual(len({line.rsplit(" ", 1)[0] for line in lines}), positions)
                paths = (1, 20, 400, 8902, 197281)[ply]
                self.assertEqual(sum(int(line.rsplit(" ", 1)[1]) for line in lines), paths)

    def test_units_share_the_work(self):
        path, _ = self.split(START, 6, 3, 4)
        sizes = [len(read_lines(unit)) - 1 for unit in self.units(path)]
        self.assertTrue(all(size > 5362 / 8 for size in sizes), sizes)

    def test_a_used_folder_is_refused(self):
        path, _ = self.split(START, 3, 1, 2)
        result = perft("split", "--depth", 3, "--ply", 1, "--units", 2, path, status=1)
        self.assertIn("already holds a split", result.stderr)


class ThroughUnits(Folder):
    def test_merged_totals_match_one_process(self):
        cases = [
            (START, 5, 3, 4, 4865609),
            (KIWIPETE, 4, 2, 3, 4085603),
            (EN_PASSANT, 5, 2, 3, 674624),
            (EN_PASSANT, 4, 3, 2, 43238),
            (PROMOTIONS, 4, 2, 5, 182838),
            (CHESS960, 4, 2, 3, 326672),
        ]
        for fen, depth, ply, units, count in cases:
            with self.subTest(fen=fen, depth=depth, ply=ply):
                path, _ = self.split(fen, depth, ply, units, name=f"{depth}-{ply}-{units}-{len(os.listdir(self.folder))}")
                self.run_all(path, "--threads", 2, "--hash", 8)
                out = perft("merge", path).stdout
                self.assertEqual(nodes(out), count)
                self.assertEqual(nodes(perft("--fen", fen, "--depth", depth, "--hash", 8).stdout), count)
                self.assertIn(f" positions at ply {ply} in {units} units", out.splitlines()[0])

    def test_a_complete_unit_returns_at_once(self):
        path, _ = self.split(KIWIPETE, 3, 1, 2)
        unit = self.units(path)[0]
        first = perft("run", unit).stdout
        with open(unit + ".done") as file:
            done = file.read()
        # No table is made for it: a size no machine has is never asked for.
        again = perft("run", "--hash", 2**30, "--threads", 8, unit).stdout
        self.assertEqual(nodes(first), nodes(again))
        self.assertTrue(again.startswith("0 positions counted"), again)
        with open(unit + ".done") as file:
            self.assertEqual(file.read(), done)
        other = self.units(path)[1]
        self.assertIn("more than this machine can give", perft("run", "--hash", 2**30, other, status=1).stderr)

    def test_resume_counts_each_line_once(self):
        # What a kill leaves: some whole lines and part of the next one.
        path, _ = self.split(KIWIPETE, 4, 2, 1)
        unit = self.units(path)[0]
        perft("run", unit)
        whole = read_lines(unit + ".done")
        for kept in (1, 2, 700):
            with self.subTest(kept=kept):
                with open(unit + ".done", "w") as file:
                    file.write("\n".join(whole[:kept]) + "\n" + whole[kept][: len(whole[kept]) // 2])
                out = perft("run", unit).stdout
                self.assertEqual(out.splitlines()[0], f"{len(whole) - kept} positions counted, {kept - 1} were done before")
                self.assertEqual(read_lines(unit + ".done"), whole)
                self.assertEqual(nodes(perft("merge", path).stdout), 4085603)

    def test_a_killed_run_resumes(self):
        path, _ = self.split(START, 6, 2, 1)
        unit = self.units(path)[0]
        done = unit + ".done"
        process = subprocess.Popen([PERFT, "run", "--hash", "0", unit], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + WAIT
        while process.poll() is None and time.monotonic() < deadline:
            if os.path.exists(done) and len(read_lines(done)) >= 4:
                break
            time.sleep(0.005)
        process.send_signal(signal.SIGKILL)
        process.communicate(timeout=WAIT)
        before = len(read_lines(done)) - 1
        out = perft("run", "--hash", "8", unit).stdout
        self.assertEqual(out.splitlines()[0], f"{400 - before} positions counted, {before} were done before")
        lines = read_lines(done)
        self.assertEqual([line.rsplit(" ", 1)[0] for line in lines[1:]], read_lines(unit)[1:])
        self.assertEqual(nodes(perft("merge", path).stdout), 119060324)

    def test_one_unit_runs_once_at_a_time(self):
        path, _ = self.split(START, 3, 1, 1)
        unit = self.units(path)[0]
        with open(unit + ".done", "w") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            result = perft("run", unit, status=1)
        self.assertIn("another run of this unit", result.stderr)
        perft("run", unit)


class Merge(Folder):
    def test_names_missing_and_partial_units(self):
        path, _ = self.split(START, 4, 2, 3)
        units = self.units(path)
        perft("run", units[0])
        perft("run", units[2])
        lines = read_lines(units[2] + ".done")
        with open(units[2] + ".done", "w") as file:
            file.write("\n".join(lines[:3]) + "\n")
        result = perft("merge", path, status=1)
        self.assertEqual(result.stdout, "unit-0002.txt: missing\nunit-0003.txt: partial, 2 of "
                         f"{len(lines) - 1} positions\n2 of 3 units are not complete\n")

    def test_refuses_foreign_and_corrupt_done_files(self):
        path, _ = self.split(START, 4, 2, 3)
        self.run_all(path)
        other, _ = self.split(START, 5, 2, 3, name="deeper")
        self.run_all(other)
        first = os.path.join(path, "unit-0001.txt.done")
        with open(first) as file:
            good = file.read()
        lines = good.splitlines()

        def corrupt(replace, expected):
            with open(first, "w") as file:
                file.write(replace)
            self.assertRegex(self.merge_error(path), expected)
            with open(first, "w") as file:
                file.write(good)

        # Same positions, other depth: the header says which split it belongs to.
        with open(os.path.join(other, "unit-0001.txt.done")) as file:
            corrupt(file.read(), r"unit-0001\.txt\.done line 1: it belongs to another unit or split")
        fen, multiplicity, count = lines[3].rsplit(" ", 2)
        cases = [
            ("\n".join(lines[:3] + [f"{fen} {multiplicity} 12x"] + lines[4:]) + "\n", r"unit-0001\.txt\.done line 4: does not parse"),
            ("\n".join(lines[:3] + ["garbage"] + lines[4:]) + "\n", r"unit-0001\.txt\.done line 4: does not parse"),
            ("\n".join(lines[:3] + [f"{fen} {int(multiplicity) + 1} {count}"] + lines[4:]) + "\n",
             r"unit-0001\.txt\.done line 4: not position 3 of"),
            ("\n".join(lines[:3] + lines[2:]) + "\n", r"unit-0001\.txt\.done line 4: not position 3 of"),
            (good + lines[-1] + "\n", r"unit-0001\.txt\.done line \d+: more lines than"),
            ("\n".join(["quorvin-perft unit 1 of 3 positions 2 depth 2 split 0000000000000000"] + lines[1:]) + "\n",
             r"unit-0001\.txt\.done line 1: it belongs to another unit or split"),
        ]
        for text, expected in cases:
            with self.subTest(expected=expected):
                corrupt(text, expected)
        self.assertEqual(nodes(perft("merge", path).stdout), 197281)

        stray = os.path.join(path, "unit-0004.txt.done")
        shutil.copy(first, stray)
        self.assertRegex(self.merge_error(path), r"unit-0004\.txt\.done: a done file that is no unit's of this split")
        os.remove(stray)
        # An edited unit no longer matches the manifest's mark.
        unit = os.path.join(path, "unit-0002.txt")
        unit_lines = read_lines(unit)
        unit_lines[1], unit_lines[2] = unit_lines[2], unit_lines[1]
        with open(unit, "w") as file:
            file.write("\n".join(unit_lines) + "\n")
        os.remove(unit + ".done")
        self.assertRegex(self.merge_error(path), r"the unit files are not the ones the manifest was written with")

    def test_totals_past_64_bits(self):
        # Counts made up for the test: each near 2^64, one of them past it.
        path, _ = self.split(START, 4, 3, 1)
        unit = self.units(path)[0]
        lines = read_lines(unit)
        expected = 0
        done = [lines[0]]
        for i, line in enumerate(lines[1:]):
            count = 2**100 + 7 if i == 17 else 2**64 - 1 - i
            expected += int(line.rsplit(" ", 1)[1]) * count
            done.append(f"{line} {count}")
        with open(unit + ".done", "w") as file:
            file.write("\n".join(done) + "\n")
        self.assertGreater(expected, 2**64)
        self.assertEqual(nodes(perft("merge", path).stdout), expected)
        # A total past 2^128 is refused, not wrapped.
        done[5] = f"{lines[5]} {2**127}"
        done[6] = f"{lines[6]} {2**127}"
        with open(unit + ".done", "w") as file:
            file.write("\n".join(done) + "\n")
        self.assertRegex(self.merge_error(path), r"passes 2\^128")


class SeveralUnits(Folder):
    def test_one_run_writes_what_single_runs_write_and_goes_past_a_failed_unit(self):
        path, _ = self.split(KIWIPETE, 4, 2, 4)
        twin, _ = self.split(KIWIPETE, 4, 2, 4, name="twin")
        units, twins = self.units(path), self.units(twin)
        alone = [perft("run", "--hash", 8, unit).stdout.splitlines() for unit in twins]
        perft("run", units[1])
        with open(units[2] + ".done", "w") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            result = perft("run", "--threads", 2, "--hash", 8, *units, status=1)
        self.assertEqual(result.stderr.splitlines(), [f"quorvin-perft: {units[2]}.done: another run of this unit holds it"])
        positions = [len(read_lines(unit)) - 1 for unit in units]
        expected = [units[0], *alone[0], units[1], f"0 positions counted, {positions[1]} were done before", alone[1][1], units[2],
                    units[3], *alone[3]]
        self.assertEqual(result.stdout.splitlines(), expected)
        perft("run", units[2])
        for unit, other in zip(units, twins):
            self.assertEqual(read_text(unit + ".done"), read_text(other + ".done"))
        self.assertEqual(nodes(perft("merge", path).stdout), 4085603)


class Status(Folder):
    def test_figures_as_the_units_are_counted(self):
        path, _ = self.split(KIWIPETE, 4, 2, 3)
        units = self.units(path)
        dones = [unit + ".done" for unit in units]
        positions = [len(read_lines(unit)) - 1 for unit in units]
        figures, _ = status(path)
        self.assertEqual(figures, {
            "fen": KIWIPETE, "depth": "4", "ply": "2", "units done": "0 of 3", "units partial": "0", "units not started": "3",
            "positions counted": f"0 of {sum(positions)}", "leaves so far": "0", "core time of done units": "0.0 s",
            "core time left": "not known yet (no run has recorded its time)"})

        # One unit done, one cut off after two of its positions, one not started.
        perft("run", units[0])
        perft("run", units[2])
        kept = read_lines(dones[2])[:3]
        with open(dones[2], "w") as file:
            file.write("\n".join(kept) + "\n")
        figures, _ = status(path)
        self.assertEqual([figures[name] for name in ("units done", "units partial", "units not started", "positions counted")],
                         ["1 of 3", "1", "1", f"{positions[0] + 2} of {sum(positions)}"])
        self.assertEqual(int(figures["leaves so far"]), counted_leaves(dones))
        self.assertRegex(figures["core time of done units"], r"^\d+\.\d s$")
        self.assertRegex(figures["core time left"], r"^\d+\.\d s( \(\S+\))? at the rate so far$")
        self.assertRegex(figures["wall time left"], r"^\d+\.\d s( \(\S+\))? at \d+\.\d cores, the average since the first run started$")

        # Done files of runs that kept no time still count.
        for unit in (units[0], units[2]):
            os.remove(unit + ".time")
        figures, _ = status(path)
        self.assertEqual(figures["core time of done units"], "0.0 s, 1 of them without a time record")
        self.assertEqual(figures["core time left"], "not known yet (no run has recorded its time)")

        # Done: the merge's answer, after the same figures.
        self.run_all(path)
        figures, out = status(path)
        merged = perft("merge", path).stdout
        self.assertTrue(out.endswith(merged), out)
        self.assertEqual(figures["positions counted"], f"{sum(positions)} of {sum(positions)}")
        self.assertEqual((figures["units done"], figures["leaves so far"]), ("3 of 3", str(nodes(merged))))
        self.assertNotIn("core time left", figures)

    def test_reads_a_split_while_its_unit_runs(self):
        path, _ = self.split(START, 6, 2, 1)
        unit = self.units(path)[0]
        process = subprocess.Popen([PERFT, "run", "--hash", "0", unit], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        seen = []
        deadline = time.monotonic() + WAIT
        while process.poll() is None and time.monotonic() < deadline:
            figures, _ = status(path)
            seen.append(int(figures["positions counted"].split()[0]))
            self.assertLessEqual(int(figures["leaves so far"]), 119060324)
        self.assertEqual(process.communicate(timeout=WAIT)[1], b"")
        self.assertEqual(seen, sorted(seen))
        figures, _ = status(path)
        self.assertEqual((figures["positions counted"], figures["Nodes searched"]), ("400 of 400", "119060324"))

    def test_refuses_what_merge_refuses(self):
        path, _ = self.split(START, 4, 2, 3)
        self.run_all(path)
        stray = os.path.join(path, "unit-0004.txt.done")
        shutil.copy(os.path.join(path, "unit-0001.txt.done"), stray)
        unit = os.path.join(path, "unit-0002.txt")
        lines = read_lines(unit)
        for broken in ("stray", "edited"):
            with self.subTest(broken=broken):
                if broken == "edited":
                    os.remove(stray)
                    with open(unit, "w") as file:
                        file.write("\n".join(lines[:1] + lines[2:3] + lines[1:2] + lines[3:]) + "\n")
                result = perft("status", path, status=1)
                self.assertEqual((result.stdout, result.stderr), ("", self.merge_error(path) + "\n"))


class Terminal(Folder):
    def test_the_progress_line_is_drawn_in_place_and_cleared(self):
        path, _ = self.split(KIWIPETE, 4, 2, 2)
        twin, _ = self.split(KIWIPETE, 4, 2, 2, name="twin")
        units, twins = self.units(path), self.units(twin)
        plain = perft("run", "--hash", 8, *twins).stdout
        leader, follower = os.openpty()
        process = subprocess.Popen([PERFT, "run", "--hash", "8", *units], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=follower)
        os.close(follower)
        drawn = []

        def read_terminal():
            while True:
                try:
                    chunk = os.read(leader, 4096)
                except OSError:  # the other end has closed
                    return
                if not chunk:
                    return
                drawn.append(chunk)

        reader = threading.Thread(target=read_terminal)
        reader.start()
        out, _ = process.communicate(timeout=WAIT)
        reader.join(timeout=WAIT)
        os.close(leader)
        self.assertEqual(process.returncode, 0)
        self.assertEqual(out.decode(), plain.replace(twin, path))
        for unit, other in zip(units, twins):
            self.assertEqual(read_text(unit + ".done"), read_text(other + ".done"))
        terminal = b"".join(drawn).decode()
        self.assertNotIn("\n", terminal)
        self.assertRegex(terminal, r"\r +\r$")
        shown = [piece for piece in terminal.split("\r") if piece.strip()]
        line = re.compile(r"unit-000([12])\.txt \(\1 of 2\): (\d+) of (\d+) positions, \d+ M leaves/s(, \S+ left)? *")
        self.assertTrue(all(line.fullmatch(piece) for piece in shown), shown)
        # Drawn as soon as the run begins, then a few times a second at most.
        self.assertEqual(line.fullmatch(shown[0]).groups()[:3], ("1", "0", str(len(read_lines(units[0])) - 1)))


@unittest.skipUnless(shutil.which("parallel"), "GNU parallel is not installed (install-deps.sh installs it)")
class GnuParallel(Folder):
    def test_units_at_once_with_a_job_log_and_resume(self):
        path, _ = self.split(KIWIPETE, 4, 2, 6)
        log = os.path.join(self.folder, "joblog")
        command = ["parallel", "--will-cite", "-j", "3", "--joblog", log, PERFT, "run", "--hash", "8", "{}", ":::", *self.units(path)]
        result = subprocess.run(command, capture_output=True, text=True, timeout=WAIT)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.count("Nodes searched: "), 6)
        self.assertEqual(nodes(perft("merge", path).stdout), 4085603)
        # Every job is in the log: a resumed parallel starts none again.
        result = subprocess.run(command[:1] + ["--resume"] + command[1:], capture_output=True, text=True, timeout=WAIT)
        self.assertEqual((result.returncode, result.stdout), (0, ""), result.stderr)
        self.assertEqual(nodes(perft("merge", path).stdout), 4085603)

    def test_several_units_to_a_job(self):
        path, _ = self.split(KIWIPETE, 4, 2, 6)
        for hand_out in (["-n", "2"], ["-X"]):
            with self.subTest(hand_out=hand_out):
                for done in [name for name in os.listdir(path) if not name.endswith(".txt") and name != "manifest"]:
                    os.remove(os.path.join(path, done))
                command = ["parallel", "--will-cite", "-j", "2", *hand_out, PERFT, "run", "--hash", "8", "{}", ":::", *self.units(path)]
                result = subprocess.run(command, capture_output=True, text=True, timeout=WAIT)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.count("Nodes searched: "), 6)
                self.assertEqual(nodes(perft("merge", path).stdout), 4085603)


class UsageErrors(Folder):
    def test_one_line_and_status_2(self):
        folder = os.path.join(self.folder, "units")
        cases = [
            (),
            ("--fen", START),
            ("--depth", "0"),
            ("--depth", "3", "--threads", "0"),
            ("--depth", "3", "--hash", "-1"),
            ("--depth", "3", "--depth", "4"),
            ("--depth", "x3"),
            ("--depth",),
            ("--depth", "3", "--frobnicate", "1"),
            ("--depth", "3", "--fen", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP w KQkq - 0 1"),
            ("--depth", "3", "--fen", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQ1BNR w KQkq - 0 1"),
            ("--depth", "3", "--fen", "4k3/8/8/8/8/8/8/4K2R w - e3 0 1"),
            ("--depth", "3", "--fen", "4k3/8/8/8/8/8/8/4K2R x - - 0 1"),
            ("--depth", "3", "--fen", "4k2R/8/8/8/8/8/8/4K3 w - - 0 1"),
            ("--depth", "3", "--fen", "P3k3/8/8/8/8/8/8/4K3 w - - 0 1"),
            ("frobnicate",),
            ("split", "--depth", "3", "--ply", "3", "--units", "2", folder),
            ("split", "--depth", "3", "--ply", "1", "--units", "0", folder),
            ("split", "--depth", "3", "--units", "2", folder),
            ("split", "--depth", "3", "--ply", "1", "--units", "2"),
            ("split", "--depth", "3", "--ply", "1", "--units", "2", folder, folder),
            ("split", "--depth", "3", "--ply", "1", "--units", "2", "--threads", "2", folder),
            ("run",),
            ("run", "--threads", "300", "unit-0001.txt"),
            ("merge",),
            ("status",),
            ("status", folder, folder),
            ("status", "--threads", "2", folder),
        ]
        for args in cases:
            with self.subTest(args=args):
                result = perft(*args, status=2)
                self.assertEqual(result.stdout, "")
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertTrue(result.stderr.startswith("quorvin-perft: "), result.stderr)
        self.assertFalse(os.path.exists(folder))

    def test_files_that_are_not_units(self):
        missing = os.path.join(self.folder, "nothing")
        self.assertIn("manifest", perft("merge", missing, status=1).stderr)
        self.assertIn("unit-0001.txt", perft("run", os.path.join(missing, "unit-0001.txt"), status=1).stderr)
        not_unit = os.path.join(self.folder, "notes.txt")
        with open(not_unit, "w") as file:
            file.write("hello\n")
        self.assertIn("notes.txt line 1: not the header of a unit", perft("run", not_unit, status=1).stderr)
        self.assertFalse(os.path.exists(not_unit + ".done"))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
