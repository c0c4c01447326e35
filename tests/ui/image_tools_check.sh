#!/usr/bin/env bash
# Images made on the PC by the program (the image creation dialog, the online image threads), read by
# tools that did not write them. The Windows test program is run under Wine with HALVANE_IMAGE_OUT set
# to a folder; for each image it makes it writes one line into manifest.txt there:
#
#   <image>	<volume bytes>	<source tree or ->	<label or ->
#
# (paths relative to the folder, tab-separated). Each image is padded to its volume size (the file holds
# only what was written), then checked: fsck.fat -n, mcopy -s of the whole volume compared with the
# source tree by diff -r, and mlabel -s for the label.
#
# usage: image_tools_check.sh <test program.exe> <wine-run> <gtest filter>
set -u
exe=$1
winerun=$2
filter=$3
for tool in fsck.fat mcopy mlabel; do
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

out=$work/out
mkdir -p "$out"
HALVANE_IMAGE_OUT="Z:${out//\//\\}" "$winerun" "$exe" --gtest_filter="$filter" >"$work/run.log" 2>&1
status=$?
check "test program ($filter)" sh -c "[ $status = 0 ] || { cat '$work/run.log'; false; }"
manifest=$out/manifest.txt
check "manifest written" test -s "$manifest"
[ -s "$manifest" ] || { echo "$pass passed, $fail failed"; exit 1; }

while IFS=$'\t' read -r image bytes tree label; do
  img=$out/${image//\\//}
  [ -f "$img" ] || { check "$image made" false; continue; }
  truncate -s "$bytes" "$img"
  check "fsck.fat -n $image" fsck.fat -n "$img"
  if [ "$tree" != "-" ]; then
    extract=$work/extract/$image
    mkdir -p "$extract"
    check "mcopy -s $image" env LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 mcopy -s -n -i "$img" ::/ "$extract"
    check "tree of $image" diff -r "$out/${tree//\\//}" "$extract"
  fi
  if [ "$label" != "-" ]; then
    check "label of $image is $label" sh -c \
      "MTOOLS_SKIP_CHECK=1 mlabel -s -i '$img' :: | grep -q 'Volume label is $label *\$'"
  fi
done <"$manifest"

echo "$pass passed, $fail failed"
[ "$fail" = 0 ]
