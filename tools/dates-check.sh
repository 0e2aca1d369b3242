#!/usr/bin/env bash
# Runs the whole test suite at fixed dates with libfaketime: the year's turn, a leap day,
# midsummer and the last days of December. A test that passes only on some days of the
# year fails here. One way of reading bulletins is enough: the dates matter, not the path.
#   tools/dates-check.sh [BUILD_DIR]   (default build/, as the test preset leaves it)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -f "$build/CTestTestfile.cmake" ] || { echo "dates-check: no tests in $build: build them first" >&2; exit 2; }
command -v faketime >/dev/null 2>&1 || { echo "dates-check: faketime is missing (apt-get install faketime)" >&2; exit 2; }
dates=(2027-01-01 2027-01-05 2027-02-28 2028-02-29 2027-06-15 2027-12-24 2027-12-31)
failed=()
for day in "${dates[@]}"; do
  echo "-- the suite on $day"
  # Noon, in the machine's own zone, keeps the whole run on the one day. File times stay
  # real, and so does the monotonic clock, on which the tests' watchdogs run.
  if ! NO_FAKE_STAT=1 FAKETIME_DONT_FAKE_MONOTONIC=1 \
    faketime -m -f "@$day 12:00:00" ctest --test-dir "$build" --output-on-failure \
      --no-tests=error -j "$(nproc)"; then
    failed+=("$day")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "dates-check: tests failed on ${failed[*]}" >&2
  exit 1
fi
echo "dates-check: the suite passed on ${dates[*]}"
