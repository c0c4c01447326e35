#!/usr/bin/env bash
# Building a FAT32 image from a folder: CImageCreate under Wine beside mkfs.fat + mcopy -s, on the same
# folder in the same run, for 2,000 small files and for 20 files of 20 MiB. Prints seconds and ratios,
# and how long finding, opening, reading and closing the same PC files takes under Wine on its own.
#
# usage: bench/image_builder/run.sh [build/windows]   (WINEPREFIX as for the tests)
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$here/build/windows}
exe=$build/bin/image_builder_bench.exe
[ -f "$exe" ] || { echo "build the windows preset first ($exe missing)"; exit 1; }
export WINEPREFIX=${WINEPREFIX:-$here/build/wineprefix} WINEARCH=win32 WINEDEBUG=-all
export MTOOLS_SKIP_CHECK=1 PATH=$PATH:/usr/sbin:/sbin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
winpath() { echo "Z:${1//\//\\}"; }

small=$work/small
mkdir -p "$small"
for d in $(seq 0 19); do
  mkdir -p "$small/dir$d"
  for f in $(seq 0 99); do head -c $((1000 + (d * 100 + f) * 37 % 7000)) /dev/urandom >"$small/dir$d/file$f.dat"; done
done
large=$work/large
mkdir -p "$large"
for f in $(seq 0 19); do head -c $((20 * 1048576)) /dev/urandom >"$large/big$f.bin"; done

now() { date +%s.%N; }
run_case() {
  local label=$1 folder=$2 kb=$3
  sync
  local ours mt start
  ours=$(wine "$exe" "$(winpath "$folder")" "$(winpath "$work/ours.img")" "$kb" 2>&1 </dev/null | grep '^seconds')
  local ours_s=${ours#seconds }
  ours_s=${ours_s%% *}
  local pc_s=${ours#* pcfiles }
  pc_s=${pc_s%% *}
  start=$(now)
  mkfs.fat -C -F 32 "$work/mtools.img" "$kb" >/dev/null 2>&1
  mcopy -s -i "$work/mtools.img" "$folder"/* ::/ >/dev/null 2>&1
  mt=$(echo "$(now) - $start" | bc)
  local kind=${ours#* type }
  printf '%-22s CImageCreate %7.3f s (%s; PC files alone %.3f s)   mkfs.fat+mcopy %7.3f s   ratio mtools/ours %.2f\n' \
    "$label" "$ours_s" "${kind%% *}" "$pc_s" "$mt" "$(echo "$mt / $ours_s" | bc -l)"
  echo "                       phases: ${ours#* create }" | sed 's/^\( *phases: \)/\1create /'
  rm -f "$work/ours.img" "$work/mtools.img"
}
# A server that stays between the rounds and ends by itself a few seconds after the last of them.
wineserver -p5 >/dev/null 2>&1
wine cmd /c exit >/dev/null 2>&1 </dev/null
for round in 1 2; do
  echo "round $round"
  run_case "2,000 small files" "$small" 262144
  run_case "20 files of 20 MiB" "$large" 1048576
done
