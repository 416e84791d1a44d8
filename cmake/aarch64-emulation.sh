#!/usr/bin/env bash
# Lets this machine start 64-bit ARM programs directly, at any depth: the
# kernel hands each one to the user-mode emulator, which finds the target's
# loader through /etc/qemu-binfmt/aarch64. The ARM suite needs it because
# the programs under test start other programs (the strip program, a forked
# copy of themselves) and the tests start them through shells and helpers.
# Needs root and the packages qemu-user, qemu-user-binfmt and the cross
# C library; safe to run again.
set -euo pipefail

target_root=${1:-/usr/aarch64-linux-gnu}
handlers=/proc/sys/fs/binfmt_misc

if [[ ! -e $target_root/lib/ld-linux-aarch64.so.1 ]]; then
    echo "aarch64-emulation: no 64-bit ARM loader under $target_root" >&2
    exit 1
fi
if [[ $(cat "$handlers/qemu-aarch64" 2>/dev/null | head -n1) != enabled ]]; then
    # Mounts the handler file system when needed, then registers.
    update-binfmts --enable qemu-aarch64
fi
if [[ ! -e /etc/qemu-binfmt/aarch64 ]]; then
    mkdir -p /etc/qemu-binfmt
    ln -s "$target_root" /etc/qemu-binfmt/aarch64
fi
echo "aarch64-emulation: $(head -n1 "$handlers/qemu-aarch64"), loader from $(readlink -f /etc/qemu-binfmt/aarch64)"
