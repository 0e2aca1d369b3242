#!/usr/bin/env bash
# Installs what building and testing qorva needs, when it is missing (Debian).
# Every mode includes the compiler, CMake and a build tool (make, when there is no Ninja).
#   tools/deps.sh          also GoogleTest, liburing (for io_uring) and Ninja
#   tools/deps.sh --all    also what CI adds: clang and libFuzzer, groff, dpkg-dev, lintian,
#                          systemd-analyze, logrotate, faketime
#   tools/deps.sh --tests  also GoogleTest, what the tests cannot do without (configure runs
#                          this when GoogleTest is missing)
#   tools/deps.sh --build  also iconv: what demo.sh needs
set -euo pipefail
mode=${1:-}
case "$mode" in
"" | --all | --tests | --build) ;;
*) echo "usage: tools/deps.sh [--all | --tests | --build]" >&2; exit 2 ;;
esac
missing=()
have() { command -v "$1" >/dev/null 2>&1; }
have cmake || missing+=(cmake)
have g++ || missing+=(g++)
have make || have ninja || missing+=(make)
if [ "$mode" = "--build" ]; then
  have iconv || missing+=(libc-bin)
else
  [ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
fi
if [ "$mode" = "" ] || [ "$mode" = "--all" ]; then
  [ -f /usr/include/liburing.h ] || missing+=(liburing-dev)
  have ninja || missing+=(ninja-build)
fi
if [ "$mode" = "--all" ]; then
  have clang++ || missing+=(clang)
  ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 ||
    missing+=(libclang-rt-14-dev)
  have groff || missing+=(groff)
  have dpkg-shlibdeps || missing+=(dpkg-dev)
  have iconv || missing+=(libc-bin)
  have lintian || missing+=(lintian)
  have systemd-analyze || missing+=(systemd)
  have logrotate || [ -x /usr/sbin/logrotate ] || missing+=(logrotate)
  have faketime || missing+=(faketime)
fi
[ ${#missing[@]} -gt 0 ] || exit 0
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  have sudo || { echo "tools/deps.sh: installing ${missing[*]} needs root (or sudo)" >&2; exit 1; }
  SUDO=sudo
fi
have apt-get || { echo "tools/deps.sh: no apt-get here: install ${missing[*]} (Debian names) yourself" >&2; exit 1; }
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
# Through env: sudo would drop the setting.
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
