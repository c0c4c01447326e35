#!/usr/bin/env bash
# Images made on the PC by the program (the image creation dialog, the online image threads, the burns
# that write them), read by tools that did not write them. The Windows test program is run under Wine
# with HALVANE_IMAGE_OUT set to a folder; for each volume image it leaves it writes one line into
# manifest.txt there:
#
#   <image>	<volume bytes>	<source tree or ->	<label or ->
#
# (paths relative to the folder, tab-separated). Each image is padded to its volume size (the file holds
# only what was written), then checked: fsck.fat -n, mcopy -s of the whole volume compared with the
# source tree by diff -r, and mlabel -s for the label.
#
# Saved SD cards are listed in sd_layout.txt, one line each:
#
#   <card image>	<tree of partition 1>	<label 1>	<tree of partition 2>	<label 2> ...
#
# sfdisk --json must show exactly those partitions; each is cut out with dd and checked as above.
#
# usage: image_tools_check.sh <test program.exe> <wine-run> <gtest filter>
set -u
exe=$1
winerun=$2
filter=$3
for tool in fsck.fat mcopy mlabel sfdisk; do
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
unix() { local p=${1//\\//}; echo "$out/$p"; }

out=$work/out
mkdir -p "$out"
HALVANE_IMAGE_OUT="Z:${out//\//\\}" "$winerun" "$exe" --gtest_filter="$filter" >"$work/run.log" 2>&1
status=$?
check "test program ($filter)" sh -c "[ $status = 0 ] && ! grep -q SKIPPED '$work/run.log' || { cat '$work/run.log'; false; }"
manifest=$out/manifest.txt
check "manifest written" test -s "$manifest"
[ -s "$manifest" ] || { echo "$pass passed, $fail failed"; exit 1; }

# check_volume <name> <volume image> <tree or -> <label or ->
check_volume() {
  local name=$1 img=$2 tree=$3 label=$4
  check "fsck.fat -n $name" fsck.fat -n "$img"
  if [ "$tree" != "-" ]; then
    local extract=$work/extract/${name// /_}
    mkdir -p "$extract"
    check "mcopy -s $name" env LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 mcopy -s -n -i "$img" ::/ "$extract"
    check "tree of $name" diff -r "$(unix "$tree")" "$extract"
  fi
  if [ "$label" != "-" ]; then
    check "label of $name is $label" sh -c \
      "MTOOLS_SKIP_CHECK=1 mlabel -s -i '$img' :: | grep -q 'Volume label is $label *\$'"
  fi
}

while IFS=$'\t' read -r image bytes tree label; do
  img=$(unix "$image")
  [ -f "$img" ] || { check "$image made" false; continue; }
  truncate -s "$bytes" "$img"
  check_volume "$image" "$img" "$tree" "$label"
done <"$manifest"

if [ -f "$out/sd_layout.txt" ]; then
  while IFS=$'\t' read -r card rest; do
    img=$(unix "$card")
    [ -f "$img" ] || { check "$card saved" false; continue; }
    IFS=$'\t' read -r -a expect <<<"$rest"
    sfdisk --json "$img" >"$work/card.json" 2>"$work/card.err"
    starts=($(grep -o '"start": *[0-9]*' "$work/card.json" | grep -o '[0-9]*$'))
    sizes=($(grep -o '"size": *[0-9]*' "$work/card.json" | grep -o '[0-9]*$'))
    check "sfdisk --json $card shows $((${#expect[@]} / 2)) partitions" test "${#starts[@]}" = $((${#expect[@]} / 2))
    for i in "${!starts[@]}"; do
      part=$work/card-part-$i.img
      dd if="$img" of="$part" bs=512 skip="${starts[$i]}" count="${sizes[$i]}" status=none
      check_volume "$card partition $((i + 1))" "$part" "${expect[$((2 * i))]:--}" "${expect[$((2 * i + 1))]:--}"
    done
  done <"$out/sd_layout.txt"
fi

echo "$pass passed, $fail failed"
[ "$fail" = 0 ]
