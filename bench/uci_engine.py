"""One UCI engine process for the bench tools: its options set at the start, its output
read line by line up to a prefix."""
import subprocess


class Uci:
    def __init__(self, command, options):
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.send("uci")
        self.wait("uciok")
        for name, value in options:
            self.send(f"setoption name {name} value {value}")
        self.send("isready")
        self.wait("readyok")

    def send(self, text):
        self.process.stdin.write(text + "\n")
        self.process.stdin.flush()

    def wait(self, prefix):
        lines = []
        while True:
            line = self.process.stdout.readline()
            if not line:
                raise RuntimeError(f"engine ended; last lines {lines[-3:]}")
            lines.append(line.strip())
            if line.startswith(prefix):
                return lines

    def move(self, fen, moves, movetime):
        self.send(f"position fen {fen}" + (" moves " + " ".join(moves) if moves else ""))
        self.send(f"go movetime {movetime}")
        lines = self.wait("bestmove")
        return lines[-1].split()[1], lines

    def close(self):
        self.send("quit")
        self.process.wait(timeout=10)
