#!/usr/bin/env bash
# Runs remote_bench under Wine: a 64 MiB image written through the FTL and the remote medium adapter
# to an emulated NAND device that answers at once, beside what a USB 2.0 bulk pipe carries.
#
# usage: bench/remote/run.sh [build/windows] [MiB]   (WINEPREFIX as for the tests)
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$here/build/windows}
exe=$build/bin-emu/remote_bench.exe
[ -f "$exe" ] || { echo "build the windows preset first ($exe missing)"; exit 1; }
export WINEPREFIX=${WINEPREFIX:-$here/build/wineprefix} WINEARCH=win32 WINEDEBUG=-all
"$here/tools/wine-run" "$exe" "${2:-64}"
