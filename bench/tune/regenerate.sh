#!/usr/bin/env bash
# Regenerates the fitted evaluation's weights (src/eval_weights.cpp) from scratch: self-play
# games of the engine as built here, then the logistic fit of every weight to their quiet
# positions, then a rebuild. Several single-threaded game processes run side by side.
#
#   bench/tune/regenerate.sh [build folder]
#
# Settings from the environment: PROCS (game processes, 6), GAMES (each, 9000), NODES (per
# move, 10000), EPOCHS (2000), THREADS (fit, 4), LAMBDA (result's weight in the target, 1), REG (L2 pull on rare terms, 5e-9),
# BOOK (openings), SYZYGY (tables that adjudicate endings), DATA (folder for the games;
# reuse one to fit again without playing).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
procs=${PROCS:-6}
games=${GAMES:-9000}
nodes=${NODES:-10000}
book=${BOOK:-../shared/tools/match/openings-4k.epd}
syzygy=${SYZYGY:-../shared/data/syzygy}
data=${DATA:-$build/tune-data/$(date +%Y%m%d-%H%M%S)}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j4 --target selfplay tune
mkdir -p "$data"

if ! ls "$data"/games-*.txt >/dev/null 2>&1; then
    tables=()
    [ -d "$syzygy" ] && tables=(--syzygy "$syzygy")
    pids=()
    for seed in $(seq 1 "$procs"); do
        "$build/selfplay" --book "$book" --out "$data/games-$seed.txt" --games "$games" --nodes "$nodes" --seed "$seed" \
            "${tables[@]}" 2>"$data/log-$seed.txt" &
        pids+=($!)
    done
    trap 'kill "${pids[@]}" 2>/dev/null' INT TERM
    # Progress once a minute: positions written so far.
    while sleep 60; do
        running=0
        for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && running=$((running + 1)); done
        echo "$(date +%T) $(cat "$data"/games-*.txt | wc -l) positions, $running game processes running"
        [ "$running" -eq 0 ] && break
    done
    for pid in "${pids[@]}"; do wait "$pid"; done
fi

"$build/tune" --out src/eval_weights.cpp --epochs "${EPOCHS:-2000}" --threads "${THREADS:-4}" --lambda "${LAMBDA:-1}" --reg "${REG:-5e-9}" \
    "$data"/games-*.txt
cmake --build "$build" -j4
