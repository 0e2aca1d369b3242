#!/usr/bin/env bash
# Builds the Debian package and checks it: its fields and contents, the unpacked program's
# HELP in a throw-away station, and the manual page. Exits non-zero on any failure.
#
# QORVA_PKG_BUILD_DIR names the build directory (default: build-pkg in the repository).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${QORVA_PKG_BUILD_DIR:-$repo/build-pkg}

fail() {
  echo "package-check: $*" >&2
  exit 1
}
have() { command -v "$1" >/dev/null 2>&1; }

bash "$repo/tools/deps.sh" --all
for tool in cmake cpack dpkg-deb groff; do
  have "$tool" || fail "$tool is missing"
done

echo "== Release build in $build"
configure=(cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQORVA_TESTS=OFF)
if [ ! -f "$build/CMakeCache.txt" ] && have ninja; then configure+=(-G Ninja); fi
"${configure[@]}" >/dev/null
cmake --build "$build" --target qorva

echo "== cpack -G DEB"
rm -f "$build"/qorva_*.deb
(cd "$build" && cpack -G DEB) || fail "cpack failed"
debs=("$build"/qorva_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then fail "expected one qorva_*.deb in $build"; fi
deb=${debs[0]}
echo "== $(basename "$deb")"

dpkg-deb -I "$deb"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = qorva ] || fail "package name is '$(field Package)'"
version=$(sed -n 's/^project(qorva VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
[ "$(field Version)" = "$version" ] || fail "version is '$(field Version)', the project's is '$version'"
case "$(field Maintainer)" in
  "qorva project <"*">") ;;
  *) fail "maintainer is '$(field Maintainer)'" ;;
esac
[ -n "$(field Description)" ] || fail "no description"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture is '$(field Architecture)'"
case "$(field Depends)" in
  *libstdc++6*) ;;
  *) fail "the dependencies do not name libstdc++6: '$(field Depends)'" ;;
esac

echo "== dpkg-deb -c"
contents=$(dpkg-deb -c "$deb")
echo "$contents"
for f in ./usr/bin/qorva ./usr/share/man/man1/qorva.1 ./usr/share/doc/qorva/README.md \
  ./usr/share/doc/qorva/qorva.cfg.sample; do
  grep -q " $f\$" <<<"$contents" || fail "$f is not in the package"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "== dpkg-deb -x into $work/root"
dpkg-deb -x "$deb" "$work/root"
cmp -s "$work/root/usr/share/man/man1/qorva.1" "$repo/man/qorva.1" ||
  fail "the packaged manual page differs from man/qorva.1"

# A throw-away station with the unpacked program linked in, as an operator installs it,
# and the packaged sample configuration. Another caller than the station: HELP needs no
# admission.
station=$work/station
mkdir -p "$station/EXTERN" "$station/bulls/0" "$work/drive_c"
ln -s "$work/root/usr/bin/qorva" "$station/EXTERN/QORVA"
cp "$work/root/usr/share/doc/qorva/qorva.cfg.sample" "$station/EXTERN/QORVA.CFG"
echo "== HELP in $station"
status=0
(cd "$station" && QORVA_DRIVE_C="$work/drive_c" EXTERN/QORVA 1 GB7ABC 3 G4ABC HELP \
  >"$work/console" 2>"$work/errors") || status=$?
cat "$work/console"
echo
[ "$status" -eq 1 ] || fail "HELP ended with exit status $status, not 1"
[ ! -s "$work/errors" ] || fail "HELP wrote to standard error: $(cat "$work/errors")"
grep -q 'HKEEP Day Limit => [0-9]' "$work/console" || fail "the console shows no day limit"
report=$station/EXTERN/QORVA.REP
[ -f "$report" ] || fail "no report $report"
tr -d '\r' <"$report" | grep -q '^Valid Parameters for Qorva$' ||
  fail "the report has no \"Valid Parameters\" line"
tr -d '\r' <"$report" | iconv -f CP437 -t UTF-8
echo

echo "== groff -man -ww -z man/qorva.1"
warnings=$(groff -man -ww -z "$repo/man/qorva.1" 2>&1) || fail "groff failed: $warnings"
[ -z "$warnings" ] || fail "groff warns: $warnings"

echo "== package check passed"
