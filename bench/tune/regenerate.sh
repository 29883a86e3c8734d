#!/usr/bin/env bash
# Regenerates the fitted evaluation's weights (src/eval_weights.cpp) from scratch, in seven
# rounds. Round 1: self-play games of the Classic search, a logistic fit of every weight to
# their quiet positions, a rebuild. Rounds 2 and 3: self-play games of the Full search with
# the weights of the round before, a fit to the quiet positions of every round so far, a
# rebuild. Rounds 4 and 5: more games of the Full search with round 3's weights, round 5's
# deeper; each of their positions labelled by a deeper search (Stockfish's expected score
# at 10,000 nodes), and a fit to those labels alone. Round 6: games of the Full search with
# round 5's weights, labelled the same way, and a fit from scratch to their labels alone,
# without the L2 pull, keeping the weights of the best held-out loss. Round 7: games of the
# Full search with round 6's weights, labelled the same way, and the same fit to the labels
# of rounds 6 and 7. Several single-threaded game processes run side by side.
#
#   bench/tune/regenerate.sh [build folder]
#
# Settings from the environment: PROCS (game processes, round 1, 6), GAMES (each, round 1,
# 9000), PROCS2 and GAMES2 (the same for round 2, 8 and 1200), PROCS3 and GAMES3 (round 3,
# 10 and 1500), NODES (per move, 10000), PROCS4 and GAMES4 (round 4, 10 and 1500), PROCS5,
# GAMES5 and NODES5 (round 5, 12, 700 and 50000), PROCS6 and GAMES6 (round 6, 13 and 1440),
# PROCS7 and GAMES7 (round 7, 13 and 1200),
# LABEL_ENGINE (/usr/games/stockfish), LABEL_NODES (10000), LABEL_PROCS (12), EPOCHS (2000),
# THREADS (fit, 4), LAMBDA (result's weight in the target, 1), REG (L2 pull on rare terms,
# 5e-9; REG6 in rounds 6 and 7, 0), BOOK (openings), SYZYGY (tables that adjudicate endings), DATA
# (folder for the games; reuse one to fit again without playing: games of a round already
# there are not played again).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
nodes=${NODES:-10000}
label_nodes=${LABEL_NODES:-10000}
book=${BOOK:-../shared/tools/match/openings-4k.epd}
syzygy=${SYZYGY:-../shared/data/syzygy}
data=${DATA:-$build/tune-data/$(date +%Y%m%d-%H%M%S)}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j4 --target selfplay tune
mkdir -p "$data"

# play ROUND SEARCH PROCS GAMES [NODES]: the round's games, unless its folder has them already.
play() {
    local folder="$data/round$1" search=$2 procs=$3 games=$4 nodes=${5:-$nodes}
    mkdir -p "$folder"
    ls "$folder"/games-*.txt >/dev/null 2>&1 && return
    local tables=() pids=()
    [ -d "$syzygy" ] && tables=(--syzygy "$syzygy")
    for seed in $(seq 1 "$procs"); do
        "$build/selfplay" --book "$book" --out "$folder/games-$seed.txt" --games "$games" --nodes "$nodes" \
            --seed "$((seed + 100 * ($1 - 1)))" --search "$search" "${tables[@]}" 2>"$folder/log-$seed.txt" &
        pids+=($!)
    done
    trap 'kill "${pids[@]}" 2>/dev/null' INT TERM
    # Progress once a minute: positions written so far.
    while sleep 60; do
        local running=0
        for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && running=$((running + 1)); done
        echo "$(date +%T) round $1: $(cat "$folder"/games-*.txt | wc -l) positions, $running game processes running"
        [ "$running" -eq 0 ] && break
    done
    for pid in "${pids[@]}"; do wait "$pid"; done
}

# label ROUND [LINES]: the round's positions in files of 20,000 or LINES (so that the engines
# share the work evenly; the last part of each file is the fit's held-out part), each
# labelled by the engine; files labelled already are kept.
label() {
    local split="$data/split$1"
    mkdir -p "$split"
    ls "$split"/*.txt >/dev/null 2>&1 ||
        for f in "$data/round$1"/games-*.txt; do split -l "${2:-20000}" -d -a 2 --additional-suffix=.txt "$f" "$split/$(basename "$f" .txt)-"; done
    python3 bench/tune/label.py --engine "${LABEL_ENGINE:-/usr/games/stockfish}" --nodes "$label_nodes" \
        --procs "${LABEL_PROCS:-12}" --out "$data/labels$1" "$split"/*.txt
}

fit() {
    "$build/tune" --out src/eval_weights.cpp --epochs "${EPOCHS:-2000}" --threads "${THREADS:-4}" --lambda "${LAMBDA:-1}" \
        --reg "${REG:-5e-9}" "$@"
    cmake --build "$build" -j4
}

play 1 classic "${PROCS:-6}" "${GAMES:-9000}"
fit "$data"/round1/games-*.txt
play 2 full "${PROCS2:-8}" "${GAMES2:-1200}"
fit "$data"/round1/games-*.txt "$data"/round2/games-*.txt
play 3 full "${PROCS3:-10}" "${GAMES3:-1500}"
fit "$data"/round1/games-*.txt "$data"/round2/games-*.txt "$data"/round3/games-*.txt
play 4 full "${PROCS4:-10}" "${GAMES4:-1500}"
play 5 full "${PROCS5:-12}" "${GAMES5:-700}" "${NODES5:-50000}"
label 4
label 5
fit --labels "Stockfish at $label_nodes nodes" "$data"/labels4/*.txt "$data"/labels5/*.txt
play 6 full "${PROCS6:-13}" "${GAMES6:-1440}"
label 6 10000
fit --labels "Stockfish at $label_nodes nodes" --reg "${REG6:-0}" --best "$data"/labels6/*.txt
play 7 full "${PROCS7:-13}" "${GAMES7:-1200}"
label 7 10000
fit --labels "Stockfish at $label_nodes nodes" --reg "${REG6:-0}" --best "$data"/labels6/*.txt "$data"/labels7/*.txt
