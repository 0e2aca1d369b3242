#!/bin/sh
# Builds a Release qorva with the benchmarks, runs every case against the floor at 10k and
# 100k bulletins (the cold ones at 100k), and writes bench/results/results.md and
# per_bulletin.png.
#   bench/run.sh     (RUNS=9 for more counted runs, COLD_RUNS=5 for more cold ones,
#                     SIZES=1000,10000 for other sizes; QORVA_IO=threads for another path)
set -eu
BENCH=$(cd "$(dirname "$0")" && pwd)
REPO=$(dirname "$BENCH")
BUILD=${BUILD:-$REPO/build-bench}
RESULTS=$BENCH/results
SIZES=${SIZES:-10000,100000}

command -v gnuplot >/dev/null || apt-get install -y gnuplot-nox

cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQORVA_BENCHMARKS=ON \
  -DQORVA_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j 4
mkdir -p "$RESULTS" "$BUILD/stores"

python3 "$BENCH/measure.py" --qorva "$BUILD/qorva" --floor "$BUILD/bench/qorva_floor" \
  --launch "$BUILD/bench/qorva_launch" \
  --work "$BUILD/stores" --out "$RESULTS" --sizes "$SIZES" \
  --runs "${RUNS:-5}" --header-json "$RESULTS/header_bench.json" --only-stores
"$BUILD/bench/header_bench" "$BUILD/stores/store-${SIZES%%,*}" --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_out="$RESULTS/header_bench.json" \
  --benchmark_out_format=json
python3 "$BENCH/measure.py" --qorva "$BUILD/qorva" --floor "$BUILD/bench/qorva_floor" \
  --launch "$BUILD/bench/qorva_launch" \
  --work "$BUILD/stores" --out "$RESULTS" --sizes "$SIZES" \
  --runs "${RUNS:-5}" --cold-runs "${COLD_RUNS:-3}" --header-json "$RESULTS/header_bench.json"

gnuplot <<PLOT
set terminal pngcairo size 900,560 noenhanced
set output "$RESULTS/per_bulletin.png"
set title "Time per bulletin against store size (solid: qorva, dashed: floor)"
set xlabel "bulletins in the store"
set ylabel "microseconds per bulletin"
set logscale x
set xrange [700:140000]
set yrange [0:*]
set key outside right
plot for [i=2:7:2] "$RESULTS/per_bulletin.dat" using 1:i with linespoints lw 2 lc i/2 \\
       title columnhead(i), \\
     for [i=3:7:2] "$RESULTS/per_bulletin.dat" using 1:i with linespoints dt 2 lc i/2 \\
       title columnhead(i)
PLOT
cat "$RESULTS/results.md"
