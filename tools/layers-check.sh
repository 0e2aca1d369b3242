#!/usr/bin/env bash
# Checks the layers of src/ by their #include lines (CONTRIBUTING.md, "Layers"):
#   1. a domain folder includes nothing from posix/ or testing/ (its tests may use testing/);
#   2. only run/main.cc, outside posix/ itself, includes posix/posix.h;
#   3. platform/ includes nothing outside itself;
#   4. the POSIX core includes neither posix/walk/ nor posix/ahead/ (posix/posix.cc, where
#      the layers meet, excepted), the two engines do not include each other, and posix/
#      includes nothing but platform/ and posix/;
#   5. no production file includes testing/;
#   6. scan includes nothing from run;
#   7. each domain folder includes only the folders below it:
#      run > scan > actions > report, header, days, access.
# Test files (*_test.cc, *_test.h) are held to the same rules, except that a test may use testing/
# and, outside the domain folders, the real machine (posix/posix.h).
#
#   bash tools/layers-check.sh [SRC]     checks SRC (default: src/ of this checkout)
#   bash tools/layers-check.sh --self-test
#                                        adds one wrong include of each kind to a copy of
#                                        src/ and fails unless every one is caught
set -euo pipefail
cd "$(dirname "$0")/.."

# What each domain folder may include besides itself and platform/.
declare -A BELOW=(
  [run]="access actions days header report scan"
  [scan]="actions days header report"
  [actions]="access days header report"
  [report]=""
  [header]=""
  [days]=""
  [access]=""
)

# Prints one line per broken rule: "file:line: rule N: what".
check() {
  local src=$1
  local file rel top sub inc inc_top line is_test
  while IFS= read -r file; do
    rel=${file#"$src"/}
    top=${rel%%/*}
    sub=""
    if [ "$top" = posix ]; then
      case $rel in
        posix/walk/*) sub=walk ;;
        posix/ahead/*) sub=ahead ;;
        *) sub=core ;;
      esac
    fi
    is_test=0
    case $rel in *_test.cc | *_test.h) is_test=1 ;; esac
    while IFS=: read -r line inc; do
      inc=${inc#*\"}
      inc=${inc%%\"*}
      case $inc in */*) ;; *) continue ;; esac  # a test's own helpers (station.h)
      inc_top=${inc%%/*}
      if [ -n "${BELOW[$top]+set}" ]; then
        if [ "$inc_top" = posix ]; then
          if [ "$rel" = run/main.cc ] && [ "$inc" = posix/posix.h ]; then
            :
          else
            echo "$rel:$line: rule 1: a domain folder includes $inc"
          fi
        elif [ "$inc_top" = testing ] && [ $is_test = 0 ]; then
          echo "$rel:$line: rule 1: a domain folder includes $inc"
        fi
        if [ "$top" = scan ] && [ "$inc_top" = run ]; then
          echo "$rel:$line: rule 6: scan includes $inc"
        elif [ "$inc_top" != "$top" ] && [ "$inc_top" != platform ] &&
             [ "$inc_top" != posix ] && [ "$inc_top" != testing ] &&
             [[ " ${BELOW[$top]} " != *" $inc_top "* ]]; then
          echo "$rel:$line: rule 7: $top includes $inc, which is not below it"
        fi
      fi
      if [ "$inc" = posix/posix.h ] && [ "$top" != posix ] && [ "$top" != testing ] &&
         [ $is_test = 0 ] && [ "$rel" != run/main.cc ]; then
        echo "$rel:$line: rule 2: only run/main.cc includes $inc"
      fi
      if [ "$top" = platform ] && [ "$inc_top" != platform ] &&
         { [ "$inc_top" != testing ] || [ $is_test = 0 ]; }; then
        echo "$rel:$line: rule 3: platform/ includes $inc"
      fi
      if [ "$top" = posix ]; then
        case $inc in
          posix/walk/*) inc_sub=walk ;;
          posix/ahead/*) inc_sub=ahead ;;
          posix/*) inc_sub=core ;;
          *) inc_sub="" ;;
        esac
        if [ "$inc_top" != posix ] && [ "$inc_top" != platform ] &&
           { [ "$inc_top" != testing ] || [ $is_test = 0 ]; }; then
          echo "$rel:$line: rule 4: posix/ includes $inc"
        elif [ "$sub" = core ] && [ "$rel" != posix/posix.cc ] &&
             { [ "$inc_sub" = walk ] || [ "$inc_sub" = ahead ]; }; then
          echo "$rel:$line: rule 4: the POSIX core includes $inc"
        elif { [ "$sub" = walk ] && [ "$inc_sub" = ahead ]; } ||
             { [ "$sub" = ahead ] && [ "$inc_sub" = walk ]; }; then
          echo "$rel:$line: rule 4: posix/$sub/ includes $inc"
        fi
      fi
      if [ "$inc_top" = testing ] && [ "$top" != testing ] && [ $is_test = 0 ]; then
        echo "$rel:$line: rule 5: production code includes $inc"
      fi
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
  done < <(find "$src" -type f \( -name '*.h' -o -name '*.cc' \) | sort)
}

if [ "${1:-}" = --self-test ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  # One wrong include of each kind: the file it goes into, the include, the rule.
  cases=(
    "scan/scan_loop.cc|posix/descriptors.h|1"
    "report/report.cc|testing/fake_file_system.h|1"
    "run/run.cc|posix/posix.h|2"
    "platform/text_file.cc|scan/store.h|3"
    "platform/console.cc|posix/descriptors.h|3"
    "posix/bulletin.cc|posix/ahead/engine.h|4"
    "posix/copy.cc|posix/walk/walk.h|4"
    "posix/walk/walk.cc|posix/ahead/source.h|4"
    "posix/ahead/worker.cc|posix/walk/listing.h|4"
    "posix/removals.cc|scan/store.h|4"
    "posix/threads.cc|testing/string_console.h|5"
    "header/header.cc|testing/string_console.h|5"
    "scan/bulletin_list.cc|run/names.h|6"
    "report/report.h|scan/store.h|7"
  )
  failed=0
  for c in "${cases[@]}"; do
    IFS='|' read -r file inc rule <<<"$c"
    rm -rf "$tmp/src"
    cp -r src "$tmp/src"
    printf '#include "%s"\n' "$inc" >>"$tmp/src/$file"
    found=$(check "$tmp/src")
    if grep -q "^$file:[0-9]*: rule $rule: " <<<"$found"; then
      echo "caught: $file including $inc (rule $rule)"
    else
      echo "MISSED: $file including $inc (rule $rule)"
      failed=1
    fi
  done
  [ $failed = 0 ] && [ -z "$(check src)" ] && echo "layers-check self-test passed" && exit 0
  echo "layers-check self-test FAILED"
  exit 1
fi

src=${1:-src}
found=$(check "$src")
if [ -n "$found" ]; then
  echo "$found"
  echo "layers-check: $(echo "$found" | wc -l) include(s) break the layers (see CONTRIBUTING.md)"
  exit 1
fi
echo "layers-check: every include keeps the layers"
