#!/usr/bin/env bash
# Builds qorva and runs TEST, COPY, TO and HKEEP on a throw-away copy of the sample
# station in sample/station, showing the console and each report as the caller sees it.
#
#   bash demo.sh          run the demo; the copy is removed afterwards
#   bash demo.sh --keep   leave the copy in place for a look
#
# QORVA_BUILD_DIR names the build directory (default: build-demo, apart from the tests'
# build/). It installs only what it needs when missing: a compiler, CMake and iconv.
set -euo pipefail
cd "$(dirname "$0")"
keep=0
[ "${1:-}" = "--keep" ] && keep=1

# The station the demo plays, and the neighbour node whose bulletins it copies and deletes.
station_call=GB7ABC
node=GB7XYZ
# The sample's bulletins are dated as if today were this day; the copy's dates are moved
# so that it becomes today.
sample_today=2026-12-15

have() { command -v "$1" >/dev/null 2>&1; }

# -- tools ------------------------------------------------------------------------------
bash tools/deps.sh --build

# -- build ------------------------------------------------------------------------------
build=${QORVA_BUILD_DIR:-build-demo}
# The demo needs only the program, not the tests and their framework.
configure=(cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQORVA_TESTS=OFF)
# A build directory keeps the generator it was first configured with.
if [ ! -f "$build/CMakeCache.txt" ] && have ninja; then configure+=(-G Ninja); fi

echo "== Building qorva in $build"
log=$(mktemp)
if ! { "${configure[@]}" && cmake --build "$build" --target qorva --parallel "$(nproc)"; } >"$log" 2>&1; then
  cat "$log"
  rm -f "$log"
  echo "demo: the build failed" >&2
  exit 1
fi
# Whether the program has its io_uring path (liburing is optional).
sed -n 's/^-- io_uring: /   io_uring: /p' "$log"
rm -f "$log"

# -- a throw-away station ---------------------------------------------------------------
station=$(mktemp -d)
drive_c=$(mktemp -d)
cleanup() {
  rm -rf "$drive_c"
  if [ "$keep" -eq 1 ]; then
    echo "The station copy is left in $station"
  else
    rm -rf "$station"
  fi
}
trap cleanup EXIT

cp -R sample/station/. "$station/"
install -m 755 "$build/qorva" "$station/EXTERN/QORVA"
# Drive C: is an empty directory, so there is no open-access marker: only the station's
# own callsign is admitted.
export QORVA_DRIVE_C=$drive_c

# Move every DD-Mon-YY date in the copy by the same number of days.
shift_days=$((($(date -u -d "$(date +%F)" +%s) - $(date -u -d "$sample_today" +%s)) / 86400))
mapfile -t dates < <(grep -rhoE '\b[0-3][0-9]-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-[0-9]{2}\b' \
  "$station/bulls" | sort -u)
this_year=$(date +%y)
wrapped=0
marks=()
moves=()
for i in "${!dates[@]}"; do
  d=${dates[$i]}
  moved=$(LC_ALL=C date -u -d "${d:0:2} ${d:3:3} 20${d:7:2} $shift_days days" +%d-%b-%y)
  [ "${moved:7:2}" = "$this_year" ] || wrapped=1
  # Two passes through a mark, so that a date moved onto another sample date is not
  # moved twice.
  marks+=(-e "s/\\b$d\\b/@DATE$i@/g")
  moves+=(-e "s/@DATE$i@/$moved/g")
done
if [ ${#dates[@]} -gt 0 ]; then
  find "$station/bulls" -type f -exec sed -i "${marks[@]}" {} +
  find "$station/bulls" -type f -exec sed -i "${moves[@]}" {} +
fi

count() { find "$station/bulls" -type f | wc -l; }
prog=EXTERN/QORVA
cd "$station"

echo
echo "Sample station copied to a temporary directory, with $(count) bulletins in bulls/0 to bulls/9."
echo "Its dates are moved by $shift_days days: the sample's 15-Dec-26 is today, $(LC_ALL=C date +%d-%b-%y)."
if [ "$wrapped" -eq 1 ]; then
  echo "Some dates now fall in last year. Day numbers ignore the year, so HKEEP takes those"
  echo "for recent bulletins and keeps them."
fi
echo "Day limit in $prog.CFG: $(tr -d '\r' <"$prog.CFG")"

run() {
  echo
  echo "================================================================================"
  echo "\$ $prog 1 $station_call 3 $station_call $*"
  echo "-- console ---------------------------------------------------------------------"
  local status=0
  "$prog" 1 "$station_call" 3 "$station_call" "$@" || status=$?
  echo "-- exit status $status"
  echo "-- report $prog.REP, as the caller sees it ------------------------------"
  tr -d '\r' <"$prog.REP" | iconv -f CP437 -t UTF-8
  echo
}

run TEST

run COPY "$node"
copies=(EXTERN/output/*)
echo "-- copied into EXTERN/output: ${copies[*]#EXTERN/output/}"
echo "-- qorva.out: $(tr -d '\r' <qorva.out)"

run TO "$node"
echo "-- bulletins left in the store: $(count)"

run HKEEP
echo "-- bulletins left in the store: $(count)"
