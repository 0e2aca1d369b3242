#!/usr/bin/env bash
# Builds the Debian package and checks it: lintian (no error, no warning), its fields and
# contents, the unpacked program outside a station and in a throw-away one, the example
# units with systemd-analyze verify once the package is installed, the example service
# and cron line run on a throw-away station as systemd and cron would run them (see
# run_unit and run_cron for what is simulated: no systemd or cron daemon is needed), the
# example logrotate file with logrotate -d, and the manual page. Exits non-zero on any
# failure. Installs its tools through tools/deps.sh when missing.
#
# Runs as root: it installs the package (and removes it again when it was not installed
# before) and adds a throw-away user for the station (removed at the end).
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

[ "$(id -u)" -eq 0 ] || fail "run it as root: it installs the package and adds a throw-away user"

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
  *libc6*) ;;
  *) fail "the dependencies do not name libc6: '$(field Depends)'" ;;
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
remove_package=no
hkuser=
cleanup() {
  if [ -n "$hkuser" ] && getent passwd "$hkuser" >/dev/null; then userdel "$hkuser" || true; fi
  if [ "$remove_package" = yes ]; then dpkg -r qorva >/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
# An interrupted check still removes its user and the package.
trap 'exit 1' HUP INT TERM
echo "== dpkg-deb -x into $work/root"
dpkg-deb -x "$deb" "$work/root"
root=$work/root
zcat "$root/usr/share/man/man1/qorva.1.gz" | cmp -s - "$repo/man/qorva.1" ||
  fail "the packaged manual page differs from man/qorva.1"
cmp -s "$root/usr/share/doc/qorva/copyright" "$repo/packaging/copyright" ||
  fail "the packaged copyright file differs from packaging/copyright"

echo "== --version and --help"
# Every shared library the program loads is one the package depends on.
needed=$(objdump -p "$root/usr/bin/qorva" | awk '$1 == "NEEDED" {print $2}')
for lib in $needed; do
  case "$lib" in
    libc.so.*) pkg=libc6 ;;
    libstdc++.so.*) pkg=libstdc++6 ;;
    libgcc_s.so.*) pkg=libgcc-s1 ;;
    liburing.so.*) pkg=liburing2 ;;
    libm.so.*|ld-linux*.so.*) pkg=libc6 ;;
    *) fail "the program loads $lib, which this check does not know" ;;
  esac
  case "$(field Depends)" in
    *"$pkg"*) ;;
    *) fail "the program loads $lib, and the dependencies do not name $pkg: '$(field Depends)'" ;;
  esac
done
"$root/usr/bin/qorva" --version | grep -qx "qorva $version" || fail "--version does not say $version"
"$root/usr/bin/qorva" --help | grep -q 'qorva(1)' || fail "--help does not point to qorva(1)"

# Found through PATH with no station around it, as a bare name: nothing may be created.
echo "== a bare-name call from usr/bin"
before=$(ls -A "$root/usr" "$root/usr/bin")
status=0
(cd "$work" && PATH="$root/usr/bin:$PATH" qorva 1 GB7ABC 3 GB7ABC HELP >"$work/console" \
  2>"$work/errors") || status=$?
cat "$work/console" "$work/errors"
# What ends a run with exit status 2 is told on standard error, which cron mails.
grep -q "No bulletin store" "$work/errors" || fail "outside a station standard error does not say so"
! grep -q "No bulletin store" "$work/console" || fail "outside a station the failure went to standard output"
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
for f in qorva-hkeep.service qorva-hkeep.timer qorva-hkeep.cron qorva.logrotate; do
  cmp -s "$examples/$f" "$repo/packaging/examples/$f" ||
    fail "the packaged $f differs from packaging/examples/$f"
done
grep -qx 'Persistent=true' "$examples/qorva-hkeep.timer" || fail "the timer is not persistent"

# Installed, the units' Documentation=man:qorva(1) resolves through man as systemd-analyze
# looks it up. A package that was not installed before is removed again at the end.
echo "== dpkg -i $(basename "$deb")"
if ! have man; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq man-db >/dev/null ||
    fail "cannot install man-db"
fi
if dpkg-query -W -f='${Status}' qorva 2>/dev/null | grep -q 'install ok installed'; then
  echo "qorva was installed before: it is replaced by this build and left installed"
else
  remove_package=yes
fi
dpkg -i "$deb" >/dev/null || fail "dpkg -i $deb failed"
[ -f /usr/share/man/man1/qorva.1.gz ] ||
  fail "installed, the package has no /usr/share/man/man1/qorva.1.gz (a dpkg path-exclude?)"
man -w qorva >/dev/null 2>&1 || fail "man -w qorva finds no page"

# systemd-analyze verify prints what it finds and exits 0 for some of it: clean is silent.
verify() {
  local out status=0
  out=$(systemd-analyze verify "$@" 2>&1) || status=$?
  [ "$status" -eq 0 ] && [ -z "$out" ] ||
    fail "systemd-analyze verify $* (exit status $status): $out"
}
echo "== systemd-analyze verify on the example units as shipped"
verify "$examples/qorva-hkeep.service" "$examples/qorva-hkeep.timer"

# A throw-away station, as README installs one: owned by a throw-away user, the host's
# stand-in, with the installed program linked in and the sample configuration, and the
# sample bulletins twenty times over, so that a terminal's counter would be big.
hk=$work/hk
mkdir -p "$hk"
chmod 0755 "$work" "$hk"
useradd --system --user-group --home-dir "$hk/home" --create-home --shell /usr/sbin/nologin \
  "qorvack$$" || fail "useradd qorvack$$ failed"
hkuser=qorvack$$
hstation=$hk/station
mkdir -p "$hstation/EXTERN" "$hstation/bulls"
ln -s /usr/bin/qorva "$hstation/EXTERN/QORVA"
cp /usr/share/doc/qorva/qorva.cfg.sample "$hstation/EXTERN/QORVA.CFG"
for n in $(seq 1 20); do
  for d in "$repo"/sample/station/bulls/*/; do
    mkdir -p "$hstation/bulls/$(basename "$d")/copy$n"
    cp -r "$d". "$hstation/bulls/$(basename "$d")/copy$n/"
  done
done
chown -R "$hkuser:" "$hstation"
bulletins=$(find "$hstation/bulls" -type f | wc -l)
hreport=$hstation/EXTERN/QORVA.REP

# Reads a unit as systemd does and writes into a directory what a start runs: the
# working directory, the user, the environment, each command's words after systemd's
# quoting, "$$" and ${NAME} (and a lone $NAME, split at blanks), and the exit statuses
# that count as success. Only what the example units use is read: a specifier (%x)
# other than %% is refused, not guessed.
cat >"$work/unit-plan.pl" <<'PERL'
use strict;
use warnings;
my ($unit, $dir) = @ARGV;
open(my $in, '<', $unit) or die "$unit: $!\n";
my (@lines, $held);
while (my $l = <$in>) {
  chomp $l;
  next if !defined $held && $l =~ /^\s*[#;]/;
  if ($l =~ s/\\$/ /) { $held = ($held // '') . $l; next; }
  push @lines, ($held // '') . $l;
  undef $held;
}
my %unesc = (n => "\n", t => "\t", '\\' => '\\', '"' => '"', "'" => "'", ' ' => ' ');
sub words {
  my ($s) = @_;
  my (@w, $cur, $q);
  for (my $i = 0; $i < length $s; $i++) {
    my $c = substr($s, $i, 1);
    if ($c eq '\\' && $i + 1 < length $s) {
      my $e = substr($s, ++$i, 1);
      $cur = ($cur // '') . ($unesc{$e} // "\\$e");
    } elsif (defined $q) {
      if ($c eq $q) { undef $q } else { $cur .= $c }
    } elsif ($c =~ /\s/) {
      push @w, $cur if defined $cur;
      undef $cur;
    } elsif ($c eq "'" || $c eq '"') {
      $q = $c;
      $cur //= '';
    } else {
      $cur = ($cur // '') . $c;
    }
  }
  die "$unit: a quote is not closed: $s\n" if defined $q;
  push @w, $cur if defined $cur;
  for (@w) {
    die "$unit: a specifier is not simulated: $_\n" if /%[^%]/;
    s/%%/%/g;
  }
  return @w;
}
my ($section, $wd, $user, $stdout, $stderr) = ('', '', '', 'journal', 'inherit');
my (%env, @envorder, @cmds, @ok);
@ok = (0);
for (@lines) {
  next if /^\s*$/;
  if (/^\s*\[(.+)\]\s*$/) { $section = $1; next; }
  next unless $section eq 'Service';
  /^\s*([A-Za-z]+)\s*=\s*(.*?)\s*$/ or die "$unit: not a setting: $_\n";
  my ($k, $v) = ($1, $2);
  if ($k eq 'WorkingDirectory') { ($wd) = words($v); $wd //= ''; }
  elsif ($k eq 'User') { ($user) = words($v); $user //= ''; }
  elsif ($k eq 'Environment') {
    if ($v eq '') { %env = (); @envorder = (); next; }
    for my $a (words($v)) {
      $a =~ /^([A-Za-z_][A-Za-z0-9_]*)=(.*)$/s or die "$unit: not an assignment: $a\n";
      push @envorder, $1 unless exists $env{$1};
      $env{$1} = $2;
    }
  }
  elsif ($k eq 'ExecStartPre' || $k eq 'ExecStart') {
    my @w = words($v);
    @w or die "$unit: $k is empty\n";
    push @cmds, [$k, @w];
  }
  elsif ($k eq 'SuccessExitStatus') { push @ok, words($v); }
  elsif ($k eq 'StandardOutput') { ($stdout) = words($v); $stdout //= 'journal'; }
  elsif ($k eq 'StandardError') { ($stderr) = words($v); $stderr //= 'inherit'; }
}
# ExecStartPre= run first, in their order, then ExecStart=.
@cmds = ((grep { $_->[0] eq 'ExecStartPre' } @cmds), (grep { $_->[0] eq 'ExecStart' } @cmds));
sub expand {
  my ($w) = @_;
  if ($w =~ /^\$([A-Za-z_][A-Za-z0-9_]*)$/) { return split(' ', $env{$1} // ''); }
  my $r = '';
  while ($w =~ /\G(?:(\$\$)|\$\{([A-Za-z_][A-Za-z0-9_]*)\}|(.))/gs) {
    $r .= defined $1 ? '$' : defined $2 ? ($env{$2} // '') : $3;
  }
  return $r;
}
sub put {
  my ($name, @items) = @_;
  open(my $out, '>', "$dir/$name") or die "$dir/$name: $!\n";
  print $out join('', map { "$_\0" } @items);
  close $out;
}
put('wd', $wd);
put('user', $user);
put('env', map { "$_=$env{$_}" } @envorder);
put('ok', @ok);
for (['stdout', $stdout], ['stderr', $stderr]) {
  die "$unit: $_->[0] $_->[1] is not simulated\n" unless $_->[1] =~ /^(journal|inherit|null)$/;
  put(@$_);
}
my $n = 0;
for my $c (@cmds) {
  my ($k, $exe, @args) = @$c;
  $exe =~ s/^([-@:+!]*)//;
  my $prefix = $1;
  die "$unit: the prefix $prefix is not simulated\n" if $prefix =~ /[@:+!]/;
  put(sprintf('cmd%02d', ++$n), $k, $prefix, $exe, map { expand($_) } @args);
}
PERL

# Runs a service unit as systemd would start it, appending to $2 what the journal would
# hold, and sets unit_status to the exit status of the command that ended the start and
# unit_result to success or failure. Simulated: the working directory (unset is /), the
# user (setpriv with the user's groups, as systemd switches), the environment (systemd's
# PATH, USER, LOGNAME, HOME and SHELL for a User=, then Environment=), no new privileges
# (always: the example asks for it), standard input from /dev/null, and StandardOutput=
# and StandardError= (journal: both into the one capture, in the order written; null:
# away). Not simulated: PrivateTmp= and the rest of the sandbox, the unit's cgroup, the
# mounts a WorkingDirectory= requires, and the journal's own fields.
run_unit() {
  local unit=$1 journal=$2 plan cmd status ok s pw home shell out err
  local -a wd user env ids words okset
  plan=$(mktemp -d "$work/plan.XXXXXX")
  perl "$work/unit-plan.pl" "$unit" "$plan" || fail "cannot read $unit"
  mapfile -d '' -t wd <"$plan/wd"
  mapfile -d '' -t user <"$plan/user"
  mapfile -d '' -t env <"$plan/env"
  mapfile -d '' -t okset <"$plan/ok"
  out=$journal err=$journal
  [ "$(tr -d '\0' <"$plan/stdout")" != null ] || out=/dev/null
  case $(tr -d '\0' <"$plan/stderr") in
    null) err=/dev/null ;;
    inherit) err=$out ;;
  esac
  env=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "${env[@]}")
  ids=(--no-new-privs)
  if [ -n "${user[0]}" ]; then
    if ! pw=$(getent passwd "${user[0]}"); then
      echo "$(basename "$unit"): Failed to determine user credentials: No such process" >>"$journal"
      unit_status=217 unit_result=failure
      return
    fi
    IFS=: read -r _ _ _ _ _ home shell <<<"$pw"
    env=("USER=${user[0]}" "LOGNAME=${user[0]}" "HOME=$home" "SHELL=$shell" "${env[@]}")
    ids=(--reuid="${user[0]}" --regid="$(id -g "${user[0]}")" --init-groups "${ids[@]}")
  fi
  unit_result=success
  for cmd in "$plan"/cmd*; do
    mapfile -d '' -t words <"$cmd"
    status=0
    (
      cd "${wd[0]:-/}" 2>/dev/null || {
        echo "$(basename "$unit"): Changing to the requested working directory failed" >>"$journal"
        exit 200
      }
      exec env -i "${env[@]}" setpriv "${ids[@]}" -- "${words[@]:2}"
    ) </dev/null >>"$out" 2>>"$err" || status=$?
    unit_status=$status
    ok=no
    if [ "${words[0]}" = ExecStart ]; then
      for s in "${okset[@]}"; do [ "$status" -eq "$s" ] && ok=yes; done
    else
      [ "$status" -eq 0 ] && ok=yes
    fi
    [ "${words[1]}" = - ] && ok=yes
    if [ "$ok" = no ]; then
      unit_result=failure
      return
    fi
  done
}

# The service set for the throw-away station, as an operator fills in the three
# settings; and the same with one setting left as shipped.
set_unit() {  # out root callsign user
  local line
  for line in 'WorkingDirectory=' 'Environment=QORVA_CALLSIGN=' 'User='; do
    grep -qx "$line" "$examples/qorva-hkeep.service" ||
      fail "the service does not ship the empty setting $line"
  done
  mkdir -p "$(dirname "$1")"
  sed -e "s|^WorkingDirectory=\$|WorkingDirectory=$2|" \
    -e "s|^Environment=QORVA_CALLSIGN=\$|Environment=QORVA_CALLSIGN=$3|" \
    -e "s|^User=\$|User=$4|" "$examples/qorva-hkeep.service" >"$1"
  cp "$examples/qorva-hkeep.timer" "$(dirname "$1")/"
}

echo "== the service with a setting left empty"
for left in WorkingDirectory User QORVA_CALLSIGN; do
  r=$hstation u=$hkuser c=GB7ABC
  case $left in
    WorkingDirectory) r= ;;
    User) u= ;;
    QORVA_CALLSIGN) c= ;;
  esac
  set_unit "$work/unset-$left/qorva-hkeep.service" "$r" "$c" "$u"
  journal=$work/unset-$left/journal
  : >"$journal"
  run_unit "$work/unset-$left/qorva-hkeep.service" "$journal"
  echo "-- $left left empty: $unit_result, exit status $unit_status:"
  cat "$journal"
  [ "$unit_result" = failure ] || fail "the service ran with $left left empty"
  case $left in
    QORVA_CALLSIGN) grep -q 'QORVA_CALLSIGN: is not set' "$journal" ;;
    *) grep -q "^$left= is not set" "$journal" ;;
  esac || fail "with $left left empty the journal does not name it"
  [ ! -e "$hreport" ] || fail "with $left left empty the service ran qorva"
done

echo "== systemd-analyze verify on the example units set for $hstation"
units=$work/units
set_unit "$units/qorva-hkeep.service" "$hstation" GB7ABC "$hkuser"
verify "$units/qorva-hkeep.service" "$units/qorva-hkeep.timer"

# The closing line names the command and what was done.
closing='^HKEEP: [0-9]+ read, .* seconds$'
echo "== the service run on $hstation ($bulletins bulletins)"
journal=$work/journal
: >"$journal"
run_unit "$units/qorva-hkeep.service" "$journal"
cat "$journal"
echo "-- $unit_result, exit status $unit_status, $(wc -c <"$journal") bytes"
[ "$unit_result" = success ] && [ "$unit_status" -eq 1 ] ||
  fail "the service's HKEEP was a $unit_result with exit status $unit_status, not a success with 1"
! grep -q $'\b' "$journal" || fail "the journal holds backspaces: the console was not plain"
[ "$(wc -c <"$journal")" -lt 8192 ] || fail "the journal holds $(wc -c <"$journal") bytes for one HKEEP"
tail -n 1 "$journal" | grep -Eq "$closing" || fail "the journal does not end with the closing line"
[ "$(stat -c %U "$hreport")" = "$hkuser" ] || fail "the service did not run HKEEP as User=$hkuser"
tr -d '\r' <"$hreport" | grep -q 'Messages older than' || fail "the service's HKEEP left no count"

echo "== the service run on $hstation without bulls/"
mv "$hstation/bulls" "$hk/bulls.away"
: >"$journal"
run_unit "$units/qorva-hkeep.service" "$journal"
mv "$hk/bulls.away" "$hstation/bulls"
cat "$journal"
[ "$unit_result" = failure ] && [ "$unit_status" -eq 2 ] ||
  fail "without bulls/ the service was a $unit_result with exit status $unit_status, not a failure with 2"
grep -q 'No bulletin store' "$journal" || fail "without bulls/ the journal does not say so"

# Runs a cron.d file's job as cron would, writing into $2 what cron would mail: all the
# job writes. Simulated: the file's settings (a value's matching quotes taken off, as
# cron does), cron's own environment (SHELL=/bin/sh, PATH=/usr/bin:/bin, HOME and
# LOGNAME of the job's user), the user's home directory as the current directory, the
# user of the job line, and /bin/sh -c on the command. Not simulated: the schedule, and
# the mail itself.
run_cron() {
  local file=$1 mail=$2 line job user command pw home
  local -a env
  env=(SHELL=/bin/sh PATH=/usr/bin:/bin)
  while IFS= read -r line; do
    case $line in '' | '#'*) continue ;; esac
    if ! [[ $line =~ ^[0-9*@] ]] &&
      [[ $line =~ ^[[:space:]]*([^[:space:]=]+)[[:space:]]*=[[:space:]]*(.*[^[:space:]])?[[:space:]]*$ ]]; then
      local name=${BASH_REMATCH[1]} value=${BASH_REMATCH[2]:-}
      if [[ $value =~ ^\"(.*)\"$ || $value =~ ^\'(.*)\'$ ]]; then value=${BASH_REMATCH[1]}; fi
      env+=("$name=$value")
    elif [ -z "${job:-}" ]; then
      job=$line
    else
      fail "$file has more than one job line"
    fi
  done <"$file"
  [ -n "${job:-}" ] || fail "$file has no job line"
  read -r _ _ _ _ _ user command <<<"$job"
  [ -n "$user" ] && [ -n "$command" ] || fail "the job line of $file has no user or no command"
  [[ $command != *%* ]] || fail "the job line of $file holds a %, which cron reads as a newline"
  pw=$(getent passwd "$user") || fail "the job's user $user does not exist"
  IFS=: read -r _ _ _ _ _ home _ <<<"$pw"
  (cd "$home" && exec env -i "${env[@]}" "HOME=$home" "LOGNAME=$user" \
    setpriv --reuid="$user" --regid="$(id -g "$user")" --init-groups -- /bin/sh -c "$command") \
    </dev/null >"$mail" 2>&1 || true
}

set_cron() {  # out root callsign user
  local name
  for name in QORVA_ROOT QORVA_CALLSIGN QORVA_USER; do
    grep -qx "$name=\"\"" "$examples/qorva-hkeep.cron" ||
      fail "the cron example does not ship the empty setting $name=\"\""
  done
  mkdir -p "$(dirname "$1")"
  sed -e "s|^QORVA_ROOT=\"\"\$|QORVA_ROOT=$2|" -e "s|^QORVA_CALLSIGN=\"\"\$|QORVA_CALLSIGN=$3|" \
    -e "s|^QORVA_USER=\"\"\$|QORVA_USER=$4|" "$examples/qorva-hkeep.cron" >"$1"
}

echo "== the cron line with a setting left empty"
rm -f "$hreport"
for left in QORVA_ROOT QORVA_USER QORVA_CALLSIGN; do
  r=$hstation u=$hkuser c=GB7ABC
  case $left in
    QORVA_ROOT) r='""' ;;
    QORVA_USER) u='""' ;;
    QORVA_CALLSIGN) c='""' ;;
  esac
  set_cron "$work/unset-$left/qorva-hkeep.cron" "$r" "$c" "$u"
  run_cron "$work/unset-$left/qorva-hkeep.cron" "$work/mail"
  echo "-- $left left empty, the mail:"
  cat "$work/mail"
  grep -q "$left: is not set" "$work/mail" || fail "with $left left empty the mail does not name it"
  [ ! -e "$hreport" ] || fail "with $left left empty the cron line ran qorva"
done

echo "== the cron line run on $hstation"
set_cron "$work/cron/qorva-hkeep" "$hstation" GB7ABC "$hkuser"
run_cron "$work/cron/qorva-hkeep" "$work/mail"
[ ! -s "$work/mail" ] || fail "the cron line's HKEEP would mail: $(cat -v "$work/mail")"
[ "$(stat -c %U "$hreport")" = "$hkuser" ] || fail "the cron line did not run HKEEP as $hkuser"
tr -d '\r' <"$hreport" | grep -q 'Messages older than' || fail "the cron line's HKEEP left no count"

echo "== the cron line run on $hstation without bulls/"
mv "$hstation/bulls" "$hk/bulls.away"
run_cron "$work/cron/qorva-hkeep" "$work/mail"
mv "$hk/bulls.away" "$hstation/bulls"
echo "-- the mail:"
cat "$work/mail"
grep -q 'No bulletin store' "$work/mail" || fail "without bulls/ the mail does not say so"

# The manual's EXAMPLES quote the shipped settings, filled in for /station, GB7ABC and bbs;
# they must not drift apart.
set_unit "$work/manual/qorva-hkeep.service" /station GB7ABC bbs
set_cron "$work/manual/qorva-hkeep.cron" /station GB7ABC bbs
manual=$(groff -man -Tascii -P-cbou "$repo/man/qorva.1" 2>/dev/null)
while IFS= read -r line; do
  grep -qF -- "$line" <<<"$manual" || fail "the manual does not show the example's line: $line"
done < <(grep -hE '^(WorkingDirectory|Environment|User|ExecStart|SuccessExitStatus|StandardOutput|StandardError|OnCalendar|Persistent)=|^[0-9]|^QORVA_' \
  "$work/manual/qorva-hkeep.service" "$work/manual/qorva-hkeep.timer" "$work/manual/qorva-hkeep.cron")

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
