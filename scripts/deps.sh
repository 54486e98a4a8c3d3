#!/usr/bin/env bash
# Installs what ZORIM needs (Debian 12). Needs root, or sudo.
#   deps.sh build   what building the program, the simulator and the tools needs
#   deps.sh         that and what every test needs (QEMU guest, fuzzing, srecord, DOS,
#                   manual page lint, package lint, the Wine guest)
# ZORIM.EXE for DOS is built whenever clang, nasm, ld.lld and objcopy are there;
# the Windows programs whenever mingw-w64 is (Wine runs their tests).
set -euo pipefail
pkgs=(build-essential cmake g++ libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev g++-mingw-w64-x86-64-posix)
if [ "${1:-all}" != build ]; then
  pkgs+=(clang libclang-rt-14-dev srecord libsrecord-dev libboost-dev qemu-system-x86 busybox-static cpio
    genisoimage nasm lld dosbox bochs bochsbios vgabios mandoc lintian sg3-utils wine64 unzip debootstrap squashfs-tools)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
