#!/usr/bin/env bash
# Builds the fuzz targets with clang, replays each seed corpus (the regression test), then
# fuzzes each target for a bounded time.
#
#   fuzz/run.sh [SECONDS]   SECONDS per target, default 40 (two minutes for the three)
#
# New crashes land in fuzz/crashes/ and make the script exit non-zero. Inputs found along
# the way go to build-fuzz/found/<target>/, never into the checked-in corpus; copy a crash
# input into fuzz/corpus/<target>/ once it is fixed. Works from any directory. Without
# clang (or its libFuzzer runtime) it says so and exits 0.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
build="$root/build-fuzz"
seconds="${1:-40}"
targets=(fuzz_header fuzz_config fuzz_list)

if ! [[ "$seconds" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 [seconds per target]" >&2
  exit 2
fi

cxx="${QORVA_FUZZ_CXX:-}"
if [ -z "$cxx" ]; then
  for candidate in clang++ clang++-14; do
    if command -v "$candidate" >/dev/null 2>&1; then
      cxx="$(command -v "$candidate")"
      break
    fi
  done
fi
if [ -z "$cxx" ]; then
  echo "fuzz: clang++ not found, fuzzing skipped"
  exit 0
fi

generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
# A build directory set up for another compiler cannot be switched over; start it afresh.
if [ -f "$build/CMakeCache.txt" ] &&
   ! grep -qxF "CMAKE_CXX_COMPILER:FILEPATH=$cxx" "$build/CMakeCache.txt"; then
  rm -rf "$build"
fi

echo "== fuzz: building with $cxx in $build"
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$cxx" -DQORVA_FUZZ=ON -DQORVA_TESTS=OFF -DQORVA_BENCHMARKS=OFF \
  -DCMAKE_COMPILE_WARNING_AS_ERROR="${QORVA_WERROR:-OFF}" >/dev/null
if ! grep -q '^QORVA_HAVE_LIBFUZZER:INTERNAL=1$' "$build/CMakeCache.txt"; then
  echo "fuzz: $cxx cannot link libFuzzer (install libclang-rt-14-dev), fuzzing skipped"
  exit 0
fi
cmake --build "$build" -j 4 --target "${targets[@]}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
mkdir -p "$here/crashes"
# The replay takes each seed whole (some exceed one conversion's 32767 characters); the fuzzing
# keeps inputs below 8192 bytes, past the first buffer fill, where it runs fastest.
common=(-timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        "-dict=$here/header.dict")
failed=()

for t in "${targets[@]}"; do
  echo "== fuzz: $t replays its corpus"
  if ! "$build/fuzz/$t" -runs=0 "${common[@]}" "-artifact_prefix=$build/$t-replay-" \
       "$here/corpus/${t#fuzz_}" 2>"$build/$t.replay.log"; then
    tail -n 60 "$build/$t.replay.log"
    echo "fuzz: $t fails on its own corpus (log: $build/$t.replay.log)"
    failed+=("$t (corpus)")
  fi
done

if [ "$seconds" -gt 0 ]; then
  for t in "${targets[@]}"; do
    echo "== fuzz: $t for ${seconds}s"
    found="$build/found/$t"
    mkdir -p "$found"
    if ! "$build/fuzz/$t" -max_total_time="$seconds" -max_len=8192 "${common[@]}" \
         "-artifact_prefix=$here/crashes/$t-" "$found" "$here/corpus/${t#fuzz_}" \
         2>"$build/$t.fuzz.log"; then
      tail -n 60 "$build/$t.fuzz.log"
      echo "fuzz: $t crashed (log: $build/$t.fuzz.log; input in $here/crashes/)"
      failed+=("$t")
    else
      grep -E '^(Done|stat::number_of_executed_units)' "$build/$t.fuzz.log" || true
    fi
  done
fi

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: FAILED: ${failed[*]}"
  exit 1
fi
echo "fuzz: no crashes"
