#!/usr/bin/env bash
# Installs what building and testing Quorvin needs on Debian, when it is missing:
# cmake, g++, python3, GoogleTest, GNU parallel (the work-unit test runs units under
# it), the Fathom tablebase library and its fathom program, and Stockfish (the weights'
# regeneration labels positions with it). apt-get runs through sudo when not run as root.
set -euo pipefail

missing=()
command -v cmake >/dev/null 2>&1 || missing+=(cmake)
command -v g++ >/dev/null 2>&1 || missing+=(g++)
command -v python3 >/dev/null 2>&1 || missing+=(python3)
command -v parallel >/dev/null 2>&1 || missing+=(parallel)
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
[ -f /usr/include/tbprobe.h ] || missing+=(libfathom-dev)
# The tablebase tests check the engine's moves against Debian's fathom program.
command -v fathom >/dev/null 2>&1 || [ -x /usr/games/fathom ] || missing+=(fathom)
command -v stockfish >/dev/null 2>&1 || [ -x /usr/games/stockfish ] || missing+=(stockfish)
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root=()
    [ "$(id -u)" -eq 0 ] || as_root=(sudo)
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
