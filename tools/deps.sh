#!/usr/bin/env bash
# Installs what building and testing qorva needs, when it is missing (Debian).
set -euo pipefail
missing=()
have() { command -v "$1" >/dev/null 2>&1; }
have cmake || missing+=(cmake)
have g++ || missing+=(g++)
have ninja || missing+=(ninja-build)
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
[ -f /usr/include/liburing.h ] || missing+=(liburing-dev)
have pkg-config || missing+=(pkg-config)
if [ "${1:-}" = "--all" ]; then
  have clang++ || missing+=(clang)
  ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 ||
    missing+=(libclang-rt-14-dev)
  have groff || missing+=(groff)
  have dpkg-shlibdeps || missing+=(dpkg-dev)
  have iconv || missing+=(libc-bin)
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
