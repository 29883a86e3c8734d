"""Long games through "position startpos moves ...": a game of more than a thousand plies
is played and searched, and a game longer than the key history is cut at the move that
would overrun it.

The games shuffle the queen's knights back and forth and push a pawn of each side now
and then; no move captures or checks, so every move is legal and the position after any
number of plies is known.
"""

import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from uci_driver import Engine, board_after, last_diagram, legal_moves, run_mode  # noqa: E402

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "board.h")

KNIGHT_CYCLE = ["b1c3", "b8c6", "c3b1", "c6b8"]
PAWN_PAIRS = [("h2h3", "h7h6"), ("g2g3", "g7g6"), ("a2a3", "a7a6"), ("f2f3", "f7f6"),
              ("h3h4", "h6h5"), ("e2e3", "e7e6"), ("d2d3", "d7d6"), ("a3a4", "a6a5")]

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
    # The moves neither capture, castle nor push a pawn two squares: only the placement
    # and the side to move change.
    board = board_after(moves)
    return f"{board.placement()} {board.side} KQkq - 0 1"


def expected_diagram(fen):
    return last_diagram(run_mode("-mode", "perft", "-depth", "0", "-fen", fen).splitlines())


def lines_until(engine, predicate, timeout):
    """Lines up to and including the first that satisfies `predicate`, with the time-out
    counted from the last line; None on a time-out or the end of output."""
    try:
        return engine.until(predicate, timeout, per_line=True)[0]
    except AssertionError:
        return None


def play(moves, expected_plies, go):
    """Sends the game, compares the diagram with the position after
    `expected_plies` of its moves, then searches and checks the best move."""
    label = f"{len(moves)}-ply game"
    fen = fen_after(moves[:expected_plies])
    engine = Engine()
    try:
        engine.send("uci\n")
        check(lines_until(engine, lambda line: line == "uciok", 30) is not None, f"{label}: no uciok")
        engine.send("position startpos moves " + " ".join(moves) + "\n")
        engine.send("isready\n")
        seen = lines_until(engine, lambda line: line == "readyok", 60)
        if check(seen is not None and any(line.startswith("Turn: ") for line in seen), f"{label}: no diagram after position"):
            check(last_diagram(seen) == expected_diagram(fen),
                  f"{label}: the diagram is not the position after {expected_plies} plies")
        engine.send(go + "\n")
        seen = lines_until(engine, lambda line: line.startswith("bestmove"), 120)
        if check(seen is not None, f"{label}: no bestmove after '{go}'"):
            best = seen[-1].split()[1]
            check(best in legal_moves(fen), f"{label}: bestmove {best} is not legal in {fen}")
        try:
            status = engine.quit(30)
        except (AssertionError, subprocess.TimeoutExpired):
            status = None  # killed by dispose
        check(status == 0, f"{label}: exit status {status} after quit")
    finally:
        errors = engine.dispose()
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
