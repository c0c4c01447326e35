#!/usr/bin/env bash
# What the PC-side burns of remote_burn_test leave on the emulated media, read by tools that did not
# write it. The NAND burn's chip is saved as an image and its partitions are extracted by the
# independent FTL reader: each passes fsck.fat -n and mcopy -s gives back the tree. The saved chip is
# mounted again in a fresh process. The SD card image shows its partition to sfdisk --json; the
# partition cut out with dd passes fsck.fat -n and holds the tree.
#
# usage: remote_tools.sh <remote_burn_test.exe> <wine-run>
set -u
exe=$1
winerun=$2
for tool in fsck.fat mcopy sfdisk; do
  command -v "$tool" >/dev/null 2>&1 || PATH=$PATH:/usr/sbin:/sbin
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool missing"; exit 77; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pass=0
fail=0
check() {
  local name=$1
  shift
  if "$@" >"$work/log" 2>&1; then
    pass=$((pass + 1))
  else
    fail=$((fail + 1))
    echo "FAIL: $name"
    sed 's/^/    /' "$work/log" | head -40
  fi
}
winpath() { echo "Z:${1//\//\\}"; }
# run <gtest filter>: the test program under Wine with the output folder; it must pass, not skip.
run() {
  HALVANE_REMOTE_OUT=$(winpath "$out") "$winerun" "$exe" --gtest_filter="$1" >"$work/run.log" 2>&1
  local status=$?
  [ $status = 0 ] && ! grep -q SKIPPED "$work/run.log" || { cat "$work/run.log"; return 1; }
}
# tree <volume image> <expected folder>: mcopy -s gives back exactly the expected tree.
tree() {
  local extract=$work/extract-$(basename "$1")
  rm -rf "$extract" && mkdir -p "$extract" &&
    env LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 mcopy -s -n -i "$1" ::/ "$extract" &&
    diff -r "$2" "$extract"
}

out=$work/out
mkdir -p "$out"
check "NAND burn under Wine" run 'RemoteBurn.NandLowFormatVolumesAndTree'
for letter in C D; do
  img=$out/part_$letter.img
  [ -f "$img" ] || { check "partition $letter extracted" false; continue; }
  check "fsck.fat -n partition $letter" fsck.fat -n "$img"
  check "mcopy -s partition $letter" tree "$img" "$out/expected/$letter"
done
check "second mount in a fresh process" run 'RemoteBurn.NandSecondMountInAFreshProcess'

check "SD burn under Wine" run 'RemoteBurn.SdLowFormatVolumeAndTree'
card=$out/sd/sd.img
if [ -f "$card" ]; then
  sfdisk --json "$card" >"$work/sd.json" 2>"$work/sd.err"
  cat "$work/sd.json"
  start=$(grep -o '"start": *[0-9]*' "$work/sd.json" | grep -o '[0-9]*$')
  size=$(grep -o '"size": *[0-9]*' "$work/sd.json" | grep -o '[0-9]*$')
  check "sfdisk --json shows one partition" test "$(grep -c '"node"' "$work/sd.json")" = 1 -a -n "$start" -a -n "$size"
  check "the partition is type b and bootable" sh -c "grep -q '\"type\": *\"b\"' '$work/sd.json' && grep -q '\"bootable\": *true' '$work/sd.json'"
  if [ -n "$start" ] && [ -n "$size" ]; then
    dd if="$card" of="$work/sd-part.img" bs=512 skip="$start" count="$size" status=none
    check "fsck.fat -n SD partition" fsck.fat -n "$work/sd-part.img"
    check "mcopy -s SD partition" tree "$work/sd-part.img" "$out/expected-sd/C"
  fi
else
  check "sd.img saved" false
fi

echo "$pass passed, $fail failed"
[ "$fail" = 0 ]
