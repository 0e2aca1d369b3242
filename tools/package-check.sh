#!/usr/bin/env bash
# Builds the Debian package and checks it: lintian (no error, no warning), its fields and
# contents, the unpacked program outside a station and in a throw-away one, the example
# units with systemd-analyze verify, the example cron line, the example logrotate file
# with logrotate -d, and the manual page. Exits non-zero on any failure. Installs its
# tools through tools/deps.sh when missing.
#
# QORVA_PKG_BUILD_DIR names the build directory (default: build-pkg in the repository).
# QORVA_WERROR=ON makes every compiler warning an error (CI sets it).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${QORVA_PKG_BUILD_DIR:-$repo/build-pkg}

fail() {
  echo "package-check: $*" >&2
  exit 1
}
have() { command -v "$1" >/dev/null 2>&1; }

bash "$repo/tools/deps.sh" --all
for tool in cmake cpack dpkg-deb groff lintian systemd-analyze; do
  have "$tool" || fail "$tool is missing"
done
# In /usr/sbin, which a user's PATH may leave out.
logrotate=$(command -v logrotate || echo /usr/sbin/logrotate)
[ -x "$logrotate" ] || fail "logrotate is missing"

echo "== Release build in $build"
configure=(cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQORVA_TESTS=OFF
  -DCMAKE_COMPILE_WARNING_AS_ERROR="${QORVA_WERROR:-OFF}")
if [ ! -f "$build/CMakeCache.txt" ] && have ninja; then configure+=(-G Ninja); fi
"${configure[@]}" >/dev/null
cmake --build "$build"

echo "== cpack -G DEB"
rm -f "$build"/qorva_*.deb
(cd "$build" && cpack -G DEB) || fail "cpack failed"
debs=("$build"/qorva_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then fail "expected one qorva_*.deb in $build"; fi
deb=${debs[0]}
echo "== $(basename "$deb")"

echo "== lintian"
# lintian warns on stderr that it runs as root; its findings go to stdout.
status=0
findings=$(lintian --fail-on error,warning "$deb" 2>/dev/null) || status=$?
[ -z "$findings" ] || echo "$findings"
[ "$status" -eq 0 ] || fail "lintian found errors or warnings (exit status $status)"
if grep -qE '^[EW]: ' <<<"$findings"; then fail "lintian found errors or warnings"; fi

dpkg-deb -I "$deb"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = qorva ] || fail "package name is '$(field Package)'"
version=$(sed -n 's/^project(qorva VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
[ "$(field Version)" = "$version" ] || fail "version is '$(field Version)', the project's is '$version'"
case "$(field Maintainer)" in
  *" <"*@*.*">") ;;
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
doc=./usr/share/doc/qorva
for f in ./usr/bin/qorva ./usr/share/man/man1/qorva.1.gz $doc/README.md $doc/copyright \
  $doc/changelog.gz $doc/qorva.cfg.sample $doc/examples/qorva-hkeep.service \
  $doc/examples/qorva-hkeep.timer $doc/examples/qorva-hkeep.cron \
  $doc/examples/qorva.logrotate; do
  grep -q " $f\$" <<<"$contents" || fail "$f is not in the package"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "== dpkg-deb -x into $work/root"
dpkg-deb -x "$deb" "$work/root"
root=$work/root
zcat "$root/usr/share/man/man1/qorva.1.gz" | cmp -s - "$repo/man/qorva.1" ||
  fail "the packaged manual page differs from man/qorva.1"
cmp -s "$root/usr/share/doc/qorva/copyright" "$repo/packaging/copyright" ||
  fail "the packaged copyright file differs from packaging/copyright"

echo "== --version and --help"
"$root/usr/bin/qorva" --version | grep -qx "qorva $version" || fail "--version does not say $version"
"$root/usr/bin/qorva" --help | grep -q 'qorva(1)' || fail "--help does not point to qorva(1)"

# Found through PATH with no station around it, as a bare name: nothing may be created.
echo "== a bare-name call from usr/bin"
before=$(ls -A "$root/usr" "$root/usr/bin")
status=0
(cd "$work" && PATH="$root/usr/bin:$PATH" qorva 1 GB7ABC 3 GB7ABC HELP >"$work/console") ||
  status=$?
cat "$work/console"
[ "$status" -eq 2 ] || fail "outside a station the run ended with exit status $status, not 2"
[ "$(ls -A "$root/usr" "$root/usr/bin")" = "$before" ] || fail "the run outside a station created files"

# A throw-away station with the unpacked program linked in, as an operator installs it,
# and the packaged sample configuration. Another caller than the station: HELP needs no
# admission.
station=$work/station
mkdir -p "$station/EXTERN" "$station/bulls/0" "$work/drive_c"
ln -s "$root/usr/bin/qorva" "$station/EXTERN/QORVA"
cp "$root/usr/share/doc/qorva/qorva.cfg.sample" "$station/EXTERN/QORVA.CFG"
echo "== HELP in $station"
status=0
(cd "$station" && QORVA_DRIVE_C="$work/drive_c" EXTERN/QORVA 1 GB7ABC 3 G4ABC HELP \
  >"$work/console" 2>"$work/errors") || status=$?
cat "$work/console"
[ "$status" -eq 1 ] || fail "HELP ended with exit status $status, not 1"
[ ! -s "$work/errors" ] || fail "HELP wrote to standard error: $(cat "$work/errors")"
grep -q 'HKEEP Day Limit => [0-9]' "$work/console" || fail "the console shows no day limit"
report=$station/EXTERN/QORVA.REP
[ -f "$report" ] || fail "no report $report"
tr -d '\r' <"$report" | grep -q '^Valid Parameters for Qorva$' ||
  fail "the report has no \"Valid Parameters\" line"
tr -d '\r' <"$report" | iconv -f CP437 -t UTF-8
echo

examples=$root/usr/share/doc/qorva/examples
echo "== systemd-analyze verify on the example units"
# Their Documentation= names qorva(1): found in the unpacked package.
MANPATH="$root/usr/share/man" systemd-analyze verify "$examples/qorva-hkeep.service" \
  "$examples/qorva-hkeep.timer" || fail "systemd-analyze verify found problems"
grep -qx 'Persistent=true' "$examples/qorva-hkeep.timer" || fail "the timer is not persistent"
# The manual's EXAMPLES quote the shipped settings; they must not drift apart.
manual=$(groff -man -Tascii -P-cbou "$repo/man/qorva.1" 2>/dev/null)
while IFS= read -r line; do
  grep -qF -- "$line" <<<"$manual" || fail "the manual does not show the example's line: $line"
done < <(grep -hE '^(Environment|User|ExecStart|SuccessExitStatus|OnCalendar|Persistent)=|^[0-9]|^QORVA_' \
  "$examples/qorva-hkeep.service" "$examples/qorva-hkeep.timer" "$examples/qorva-hkeep.cron")

# The cron line, run as cron runs it (through sh, with the file's settings), on the
# throw-away station: HKEEP must complete there.
echo "== the example cron line in $station"
job=$(grep -E '^[0-9]' "$examples/qorva-hkeep.cron") || fail "no job line in the cron example"
read -r _ _ _ _ _ user command <<<"$job"
[ -n "$user" ] && [ -n "$command" ] || fail "the cron job line has no user or command"
status=0
(cd "$work" && QORVA_DRIVE_C="$work/drive_c" QORVA_PROGRAM="$station/EXTERN/QORVA" \
  QORVA_CALLSIGN=GB7ABC sh -c "$command") || status=$?
[ "$status" -eq 1 ] || fail "the cron line's HKEEP ended with exit status $status, not 1"
tr -d '\r' <"$report" | grep -q 'Messages older than' || fail "the cron line's HKEEP left no count"

# The logrotate example on the throw-away station's run log, forced and dry (-d): it
# must read without an error and rename the log. logrotate -d exits 0 even on errors
# in the file, so its messages are read.
echo "== logrotate -d on the example, for $station"
log=$station/EXTERN/QORVA.LOG
[ -s "$log" ] || echo "run=check event=end" >>"$log"  # notifempty passes an empty log over
grep -qx '/station/EXTERN/QORVA.LOG {' "$examples/qorva.logrotate" ||
  fail "the logrotate example does not name /station/EXTERN/QORVA.LOG"
sed "s|^/station/EXTERN/QORVA.LOG {|$log {|" "$examples/qorva.logrotate" >"$work/qorva.logrotate"
chmod 0644 "$work/qorva.logrotate"  # logrotate ignores a file others can write
status=0
"$logrotate" -d -f -s "$work/logrotate.state" "$work/qorva.logrotate" >"$work/logrotate.out" 2>&1 ||
  status=$?
[ "$status" -eq 0 ] || fail "logrotate -d ended with exit status $status: $(cat "$work/logrotate.out")"
if grep -q '^error' "$work/logrotate.out"; then
  fail "logrotate -d found problems: $(grep '^error' "$work/logrotate.out")"
fi
grep -qF "renaming $log to $log.1" "$work/logrotate.out" ||
  fail "logrotate -d would not rotate $log: $(cat "$work/logrotate.out")"

echo "== groff -man -ww -z man/qorva.1"
warnings=$(groff -man -ww -z "$repo/man/qorva.1" 2>&1) || fail "groff failed: $warnings"
[ -z "$warnings" ] || fail "groff warns: $warnings"

echo "== package check passed"
