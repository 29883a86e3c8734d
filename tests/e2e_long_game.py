"""Long games through "position startpos moves ...": a game of more than a thousand plies
is played and searched, and a game longer than the key history is cut at the move that
would overrun it.

The games shuffle the queen's knights back and forth and push a pawn of each side now
and then; no move captures or checks, so every move is legal and the position after any
number of plies is known.
"""

import os
import queue
import re
import subprocess
import sys
import tempfile
import threading

ENGINE = os.path.abspath(sys.argv[1])
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "board.h")

KNIGHT_CYCLE = ["b1c3", "b8c6", "c3b1", "c6b8"]
PAWN_PAIRS = [("h2h3", "h7h6"), ("g2g3", "g7g6"), ("a2a3", "a7a6"), ("f2f3", "f7f6"),
              ("h3h4", "h6h5"), ("e2e3", "e7e6"), ("d2d3", "d7d6"), ("a3a4", "a6a5")]
START = ["rnbqkbnr", "pppppppp", "8", "8", "8", "8", "PPPPPPPP", "RNBQKBNR"]

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message)
    return condition


def max_game_plies():
    text = open(SOURCE).read()
    size = int(re.search(r"KEY_HISTORY_SIZE\s*=\s*(\d+)", text).group(1))
    max_ply = int(re.search(r"MAX_PLY\s*=\s*(\d+)", text).group(1))
    return size - max_ply


def game(plies, pawn_every):
    """The first `plies` moves of the shuffle, with a pawn pair after every
    `pawn_every` knight cycles while pairs remain."""
    moves = []
    cycle = 0
    while len(moves) < plies:
        pair = cycle // pawn_every
        if cycle % pawn_every == pawn_every - 1 and pair < len(PAWN_PAIRS):
            moves.extend(PAWN_PAIRS[pair])
        moves.extend(KNIGHT_CYCLE)
        cycle += 1
    return moves[:plies]


def fen_after(moves):
    board = {}
    for rank_index, row in enumerate(START):
        file = 0
        for ch in row:
            if ch.isdigit():
                file += int(ch)
            else:
                board["abcdefgh"[file] + str(8 - rank_index)] = ch
                file += 1
    for move in moves:
        board[move[2:4]] = board.pop(move[0:2])
    rows = []
    for rank in "87654321":
        row, empty = "", 0
        for file in "abcdefgh":
            piece = board.get(file + rank)
            if piece:
                row += (str(empty) if empty else "") + piece
                empty = 0
            else:
                empty += 1
        rows.append(row + (str(empty) if empty else ""))
    return "/".join(rows) + (" w" if len(moves) % 2 == 0 else " b") + " KQkq - 0 1"


def run_mode(*args):
    result = subprocess.run([ENGINE, *args], capture_output=True, text=True, timeout=60)
    return result.stdout


def diagram(lines):
    """The last board diagram in the output lines."""
    end = max(i for i, line in enumerate(lines) if line.startswith("Turn: "))
    return lines[end - 17:end + 1]


def expected_diagram(fen):
    return diagram(run_mode("-mode", "perft", "-depth", "0", "-fen", fen).splitlines())


def legal_moves(fen):
    out = run_mode("-mode", "divide", "-depth", "1", "-fen", fen)
    return {line.split(":")[0] for line in out.splitlines() if re.match(r"^[a-h][1-8][a-h][1-8][nbrq]?: ", line)}


class Engine:
    def __init__(self, folder):
        self.process = subprocess.Popen([ENGINE, "-mode", "uci"], cwd=folder, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def send(self, text):
        self.process.stdin.write(text + "\n")
        self.process.stdin.flush()

    def until(self, predicate, timeout):
        """Lines up to and including the first that satisfies `predicate`; None on a
        time-out or the end of output."""
        seen = []
        while True:
            try:
                line = self.lines.get(timeout=timeout)
            except queue.Empty:
                return None
            if line is None:
                return None
            seen.append(line)
            if predicate(line):
                return seen

    def quit(self):
        try:
            self.send("quit")
            self.process.stdin.close()
        except BrokenPipeError:
            pass
        try:
            return self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return None


def play(moves, expected_plies, go):
    """Sends the game, compares the diagram with the position after
    `expected_plies` of its moves, then searches and checks the best move."""
    label = f"{len(moves)}-ply game"
    fen = fen_after(moves[:expected_plies])
    with tempfile.TemporaryDirectory() as folder:
        engine = Engine(folder)
        engine.send("uci")
        check(engine.until(lambda line: line == "uciok", 30) is not None, f"{label}: no uciok")
        engine.send("position startpos moves " + " ".join(moves))
        engine.send("isready")
        seen = engine.until(lambda line: line == "readyok", 60)
        if check(seen is not None and any(line.startswith("Turn: ") for line in seen), f"{label}: no diagram after position"):
            check(diagram(seen) == expected_diagram(fen),
                  f"{label}: the diagram is not the position after {expected_plies} plies")
        engine.send(go)
        seen = engine.until(lambda line: line.startswith("bestmove"), 120)
        if check(seen is not None, f"{label}: no bestmove after '{go}'"):
            best = seen[-1].split()[1]
            check(best in legal_moves(fen), f"{label}: bestmove {best} is not legal in {fen}")
        status = engine.quit()
        check(status == 0, f"{label}: exit status {status} after quit")
        errors = engine.process.stderr.read()
        check("ERROR" not in errors and "runtime error" not in errors, f"{label}: sanitizer report: {errors[:2000]}")


def main():
    # Over a thousand plies, well inside the key history: all are played, then searched.
    long_game = game(1202, 25)
    play(long_game, len(long_game), "go depth 5")

    # Past the key history: the moves from the one that would overrun it on are refused.
    limit = max_game_plies()
    too_long = game(limit + 11, 80)
    play(too_long, limit, "go depth 3")

    if failures:
        print(f"{len(failures)} check(s) failed")
        sys.exit(1)
    print("long games: all checks passed")


if __name__ == "__main__":
    main()
