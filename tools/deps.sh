#!/usr/bin/env bash
# Installs what building and testing qorva needs, when it is missing (Debian).
#   tools/deps.sh          the compiler, CMake, Ninja and GoogleTest
#   tools/deps.sh --all    also what CI adds: clang and libFuzzer, groff, dpkg-dev, lintian,
#                          systemd-analyze, logrotate
#   tools/deps.sh --build  only what building the program needs: the compiler and CMake
set -euo pipefail
missing=()
have() { command -v "$1" >/dev/null 2>&1; }
have cmake || missing+=(cmake)
have g++ || missing+=(g++)
[ -f /usr/include/liburing.h ] || missing+=(liburing-dev)
have pkg-config || missing+=(pkg-config)
if [ "${1:-}" != "--build" ]; then
  have ninja || missing+=(ninja-build)
  [ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
fi
if [ "${1:-}" = "--all" ]; then
  have clang++ || missing+=(clang)
  ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 ||
    missing+=(libclang-rt-14-dev)
  have groff || missing+=(groff)
  have dpkg-shlibdeps || missing+=(dpkg-dev)
  have iconv || missing+=(libc-bin)
  have lintian || missing+=(lintian)
  have systemd-analyze || missing+=(systemd)
  have logrotate || [ -x /usr/sbin/logrotate ] || missing+=(logrotate)
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
