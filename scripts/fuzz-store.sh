#!/usr/bin/env bash
# Builds the store's libFuzzer target with clang under ASan and UBSan in build/fuzz-store and
# fuzzes it for about 30 s from the committed seed corpus. Any crash, leak, sanitizer report or
# failed check makes the fuzzer, and so this script, exit non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/fuzz-store
if [ ! -f "$build/CMakeCache.txt" ]; then
    CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DVESKOR_STORE_ONLY=ON -DVESKOR_FUZZ=ON
fi
cmake --build "$build" --target store_fuzzer -j2
# New inputs go to a scratch corpus so that the committed seeds stay as they are.
mkdir -p "$build/corpus"
exec "$build/tests/store/store_fuzzer" -max_total_time=30 -timeout=10 -rss_limit_mb=2048 \
    -max_len=16384 -print_final_stats=1 -artifact_prefix="$build/" \
    "$build/corpus" tests/store/fuzz-corpus
