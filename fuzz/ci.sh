#!/usr/bin/env bash
# Short fuzz runs for CI: builds the libFuzzer targets with clang in build-fuzz and runs
# each one for a bounded time from its seed corpus. Exits non-zero on any finding.
# FUZZ_SECONDS sets the time per target (default 30); fuzz_uci_standard, whose every
# input is a whole conversation, runs FUZZ_SECONDS_UCI_STANDARD (default 10).
set -euo pipefail

cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-30}

can_fuzz() {
    command -v clang++ >/dev/null 2>&1 || return 1
    local probe
    probe=$(mktemp -d)
    printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' > "$probe/probe.cpp"
    clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1
    local status=$?
    rm -rf "$probe"
    return $status
}

missing=()
command -v cmake >/dev/null 2>&1 || missing+=(cmake)
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
can_fuzz || missing+=(clang libclang-rt-dev)
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y --no-install-recommends "${missing[@]}"
    can_fuzz || { echo "clang cannot build libFuzzer targets"; exit 1; }
fi

cmake -S . -B build-fuzz -DQUORVIN_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release
cmake --build build-fuzz --target fuzz_all -j"$(nproc)"

# Each corpus/NAME folder seeds the target fuzz_NAME. New inputs go to a scratch copy,
# so the seeds in the repository stay as they are.
work=build-fuzz/fuzz-run
rm -rf "$work"
mkdir -p "$work"
failed=()
for seeds in fuzz/corpus/*/; do
    name=$(basename "$seeds")
    target=build-fuzz/fuzz/fuzz_$name
    seconds_here=$seconds
    [ "$name" = uci_standard ] && seconds_here=${FUZZ_SECONDS_UCI_STANDARD:-10}
    mkdir -p "$work/$name"
    cp "$seeds"* "$work/$name/"
    echo "== fuzz_$name for ${seconds_here}s"
    # libFuzzer's own time-out rides on SIGALRM, which the engine's search clock takes
    # over; the outer limit catches a hang in any target.
    if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 timeout -s KILL $((seconds_here + 120)) \
        "$target" "$work/$name" -max_total_time="$seconds_here" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$work/$name-" -print_final_stats=1 > "$work/$name.log" 2>&1; then
        tail -n 60 "$work/$name.log"
        failed+=("fuzz_$name")
    else
        grep -E '^Done|stat::number_of_executed_units' "$work/$name.log" || true
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "Fuzz findings in: ${failed[*]} (inputs in $work)"
    exit 1
fi
echo "Fuzzing found nothing"
