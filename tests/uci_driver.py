"""What the end-to-end tests share: a driver for one engine process in UCI mode, the
divide-mode helpers that give an engine's diagram and legal moves for a FEN, and a small
board that follows a game.

Not a test itself (its name does not start with e2e_); the binary's path is the first
argument of the test that imports it. Every wait has a time-out.
"""
import contextlib
import os
import queue
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

BINARY = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "./quorvin"
# quorvin-uci, built beside quorvin.
UCI_BINARY = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else os.path.join(os.path.dirname(BINARY), "quorvin-uci")
START_FEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"
WAIT = 20  # seconds; only reached when the engine fails to answer


class Engine:
    """One engine process in UCI mode, run in a temporary folder of its own where it writes
    its log. Output lines are collected with their arrival time in `lines`, as
    (time, line) pairs and (time, None) at the end; stderr is collected on the side, so
    that a long sanitizer report cannot fill its pipe and stall the engine."""

    def __init__(self, command=None, preexec_fn=None):
        """`command`: the program and its arguments; by default quorvin in UCI mode."""
        self.folder = tempfile.mkdtemp(prefix="quorvin-uci-")
        self.process = subprocess.Popen(command or [BINARY, "-mode", "uci"], cwd=self.folder, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=preexec_fn)
        self.lines = queue.Queue()
        self._errors = []
        self._readers = [threading.Thread(target=self._read, daemon=True),
                         threading.Thread(target=self._read_errors, daemon=True)]
        for reader in self._readers:
            reader.start()

    def _read(self):
        for raw in self.process.stdout:
            self.lines.put((time.monotonic(), raw.decode(errors="replace").rstrip("\n")))
        self.lines.put((time.monotonic(), None))

    def _read_errors(self):
        for raw in self.process.stderr:
            self._errors.append(raw.decode(errors="replace"))

    def send(self, text):
        """Writes the text (str or bytes) in one write, as given."""
        data = text.encode() if isinstance(text, str) else text
        self.process.stdin.write(data)
        self.process.stdin.flush()

    def _next(self, deadline, seen, failure):
        try:
            return self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
        except queue.Empty:
            raise AssertionError(f"{failure}; last lines: {seen[-5:]}") from None

    def until(self, predicate, timeout=WAIT, per_line=False):
        """Lines up to and including the first that satisfies the predicate, with the
        arrival time of that line. The time-out counts from the call, or with `per_line`
        from the last line read (for searches that print info lines as they go)."""
        seen = []
        deadline = time.monotonic() + timeout
        while True:
            stamp, line = self._next(deadline, seen, f"no answer within {timeout} s")
            if line is None:
                raise AssertionError(f"output ended; last lines: {seen[-5:]}")
            seen.append(line)
            if predicate(line):
                return seen, stamp
            if per_line:
                deadline = time.monotonic() + timeout

    def bestmove(self, timeout=WAIT):
        seen, _ = self.until(lambda line: line.startswith("bestmove "), timeout)
        return seen

    def rest(self, timeout=WAIT):
        """Every line until the output ends, and the exit status."""
        seen = []
        deadline = time.monotonic() + timeout
        while True:
            _, line = self._next(deadline, seen, f"output did not end within {timeout} s")
            if line is None:
                return seen, self.process.wait(timeout=timeout)
            seen.append(line)

    def close_input(self, last=None):
        """Writes `last` if given, then ends the input; an engine that has already gone
        is no error."""
        if last is not None:
            with contextlib.suppress(BrokenPipeError):
                self.send(last)
        with contextlib.suppress(BrokenPipeError):
            self.process.stdin.close()

    def quit(self, timeout=WAIT):
        """Sends "quit", then the end of input; the exit status."""
        self.close_input("quit\n")
        return self.rest(timeout)[1]

    def log(self):
        """The log's messages, after checking that every entry names this process."""
        with open(os.path.join(self.folder, "output.txt"), errors="replace") as file:
            entries = file.read().split("\n")
        assert entries[-1] == "", "the log does not end with a complete entry"
        prefix = f"{self.process.pid}: "
        for entry in entries[:-1]:
            assert entry.startswith(prefix), f"log entry without the process id: {entry!r}"
        return [entry[len(prefix):] for entry in entries[:-1]]

    def dispose(self):
        """Kills the process if it still runs, removes its folder; what it wrote to stderr."""
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        for reader in self._readers:
            reader.join(timeout=WAIT)
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            with contextlib.suppress(BrokenPipeError):
                stream.close()
        shutil.rmtree(self.folder, ignore_errors=True)
        return "".join(self._errors)


class EngineTestCase(unittest.TestCase):
    """Tests that hold conversations: each engine is disposed of after its test, and its
    standard error must hold no sanitizer report."""

    def engine(self, command=None, preexec_fn=None):
        engine = Engine(command, preexec_fn=preexec_fn)
        self.addCleanup(self.check_disposed, engine)
        return engine

    def ready(self, engine, commands=""):
        """Sends commands and isready; returns what came before readyok."""
        engine.send(commands + "isready\n")
        lines, _ = engine.until(lambda line: line == "readyok")
        return lines[:-1]

    def assert_quits(self, engine):
        self.assertEqual(engine.quit(), 0)

    def check_disposed(self, engine):
        errors = engine.dispose()
        self.assertNotIn("WARNING: ThreadSanitizer", errors)
        self.assertNotIn("runtime error", errors)
        self.assertNotIn("ERROR", errors)


def run_mode(*args):
    return subprocess.run([BINARY, *args, "-tsize", "1"], capture_output=True, text=True, timeout=60).stdout


def last_diagram(lines):
    end = max(i for i, line in enumerate(lines) if line.startswith("Turn: "))
    return lines[end - 17:end + 1]


def divide(fen):
    """The engine's own diagram of the FEN and the set of its legal moves."""
    lines = run_mode("-mode", "divide", "-depth", "1", "-fen", fen).splitlines()
    moves = {line.split(":")[0] for line in lines if re.match(r"^[a-h][1-8][a-h][1-8][nbrq]?: ", line)}
    return last_diagram(lines), moves


def legal_moves(fen):
    return divide(fen)[1]


def diagram_of(fen):
    return divide(fen)[0]


class Board:
    """Just enough chess to follow a game: applies coordinate moves and writes the FEN."""

    def __init__(self, fen=START_FEN):
        placement, side, castling, ep, halfmove, _ = fen.split()
        self.squares = {}
        for row, text in enumerate(placement.split("/")):
            file = 0
            for ch in text:
                if ch.isdigit():
                    file += int(ch)
                else:
                    self.squares["abcdefgh"[file] + str(8 - row)] = ch
                    file += 1
        self.side = side
        self.castling = "" if castling == "-" else castling
        self.ep = None if ep == "-" else ep
        self.halfmove = int(halfmove)

    def apply(self, move):
        start, end, promotion = move[:2], move[2:4], move[4:]
        piece = self.squares.pop(start)
        captured = self.squares.pop(end, None)
        if piece in "Pp" and end == self.ep:
            captured = self.squares.pop(end[0] + start[1])
        if piece in "Kk" and abs(ord(start[0]) - ord(end[0])) == 2:
            rook_from, rook_to = ("h", "f") if end[0] == "g" else ("a", "d")
            self.squares[rook_to + start[1]] = self.squares.pop(rook_from + start[1])
        self.squares[end] = (promotion.upper() if piece == "P" else promotion) if promotion else piece
        self.ep = None
        if piece in "Pp" and abs(int(start[1]) - int(end[1])) == 2:
            self.ep = start[0] + str((int(start[1]) + int(end[1])) // 2)
        for square, rights in (("e1", "KQ"), ("h1", "K"), ("a1", "Q"), ("e8", "kq"), ("h8", "k"), ("a8", "q")):
            if square in (start, end):
                self.castling = "".join(r for r in self.castling if r not in rights)
        self.halfmove = 0 if piece in "Pp" or captured else self.halfmove + 1
        self.side = "b" if self.side == "w" else "w"
        return self

    def placement(self):
        rows = []
        for rank in "87654321":
            row, empty = "", 0
            for file in "abcdefgh":
                piece = self.squares.get(file + rank)
                if piece:
                    row += (str(empty) if empty else "") + piece
                    empty = 0
                else:
                    empty += 1
            rows.append(row + (str(empty) if empty else ""))
        return "/".join(rows)

    def fen(self):
        return f"{self.placement()} {self.side} {self.castling or '-'} {self.ep or '-'} {self.halfmove} 1"


def board_after(moves, fen=START_FEN):
    board = Board(fen)
    for move in moves:
        board.apply(move)
    return board


def fen_after(moves, fen=START_FEN):
    return board_after(moves, fen).fen()
