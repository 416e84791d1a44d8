#!/usr/bin/env bash
# Lets this machine start 64-bit ARM programs directly, at any depth: the
# kernel hands each one to the user-mode emulator. The ARM suite needs it
# because the programs under test start other programs (the strip program,
# a forked copy of themselves) and the tests start them through shells and
# helpers. Needs root and the packages qemu-user and qemu-user-binfmt; safe
# to run again.
set -euo pipefail

handler=/proc/sys/fs/binfmt_misc/qemu-aarch64

if [[ $(head -n1 "$handler" 2>/dev/null) != enabled ]]; then
    # Mounts the handler file system when needed, then registers.
    update-binfmts --enable qemu-aarch64
fi
# A library prefix there would be laid over every absolute name a program
# started through the handler looks up, "/" among them. The built programs
# need none, and the suite sets QEMU_LD_PREFIX=/ for everything it starts.
prefix=/etc/qemu-binfmt/aarch64
if [[ -e $prefix ]]; then
    echo "aarch64-emulation: warning: $prefix exists; programs started without" \
         "QEMU_LD_PREFIX=/ see a changed file system" >&2
fi
echo "aarch64-emulation: $(head -n1 "$handler"): $(sed -n 's/^interpreter //p' "$handler")"
