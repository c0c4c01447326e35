#!/usr/bin/env bash
# Images built by CImageCreate under Wine, read by tools that did not write them. A tree with nested
# folders, an 8 KiB file, long names, GBK names, a dotfile and a dot-folder goes into a 64 MiB image of
# 512-byte sectors, a 128 MiB image of 4096-byte sectors (both FAT: fsck.fat -n, and mcopy -s + diff -r
# give back the tree without its dot entries) and a 2 MiB image (under 8,192 sectors: exFAT,
# fsck.exfat -n). The whole run is made once with Wine in an English UTF-8 locale and once in a
# Chinese GBK locale; the names must come out the same.
#
# usage: image_builder_tools.sh <image_builder_test.exe> <wine-run>
set -u
exe=$1
winerun=$2
. "$(dirname "${BASH_SOURCE[0]}")/../../../tools/tool_checks.sh"
require_tools fsck.fat fsck.exfat mcopy

# The two locales, made for this run only (LOCPATH), so the machine needs none installed. Wine reads
# Unix file names in the locale's character set: the tree is laid out in UTF-8 for the first run and
# in GBK for the second, so that Windows sees the same names in both.
locales=$work/locales
mkdir -p "$locales"
check "make the en_US.UTF-8 locale" localedef -i en_US -f UTF-8 "$locales/en_US.UTF-8"
check "make the zh_CN.GBK locale" localedef -i zh_CN -f GBK "$locales/zh_CN.GBK"
export LOCPATH=$locales

# make_tree <folder> <character set of its file names>
make_tree() {
  local root=$1 charset=$2
  name() { printf '%s' "$1" | iconv -f UTF-8 -t "$charset"; }
  mkdir -p "$root/sub/inner/deepest" "$root/$(name 中文目录)/$(name 子目录)" "$root/A folder with a long name" \
    "$root/.git/objects"
  head -c 8192 "$work/eight.bin.src" >"$root/eight.bin"
  cp "$work/big.bin.src" "$root/sub/big.bin"
  echo top >"$root/top.txt"
  echo leaf >"$root/sub/inner/deepest/leaf.txt"
  echo gbk >"$root/$(name 中文目录)/$(name 你好世界.txt)"
  echo gbk2 >"$root/$(name 中文目录)/$(name 子目录)/$(name 简体中文文件名.dat)"
  echo long >"$root/A folder with a long name/a file name much longer than eight characters.text"
  : >"$root/empty.txt"
  echo dot >"$root/.hidden"
  echo git >"$root/.git/objects/x"
}
head -c 8192 /dev/urandom >"$work/eight.bin.src"
head -c 300001 /dev/urandom >"$work/big.bin.src"
make_tree "$work/tree-en_US.UTF-8" UTF-8
make_tree "$work/tree-zh_CN.GBK" GBK
expected=$work/expected
cp -r "$work/tree-en_US.UTF-8" "$expected"
rm -rf "$expected/.hidden" "$expected/.git"

declare -A codepage
for lang in en_US.UTF-8 zh_CN.GBK; do
  out=$work/out-$lang
  mkdir -p "$out"
  LANG=$lang LC_ALL=$lang HALVANE_IMAGE_TREE=$(winpath "$work/tree-$lang") HALVANE_IMAGE_OUT=$(winpath "$out") \
    "$winerun" "$exe" --gtest_filter='*BuildImagesForTheTools*' >"$work/run.log" 2>&1
  status=$?
  codepage[$lang]=$(sed -n 's/^ANSI code page: \([0-9]*\).*/\1/p' "$work/run.log" | head -1)
  check "build images under $lang" sh -c "[ $status = 0 ] && ! grep -q SKIPPED '$work/run.log' || { cat '$work/run.log'; false; }"
  for spec in fat512:65536 fat4096:131072 small512:2048; do
    name=${spec%%:*}
    img=$out/$name.img
    [ -f "$img" ] || { check "$name.img made under $lang" false; continue; }
    # The image file holds only what was written; the volume's size is the capacity.
    truncate -s $((${spec##*:} * 1024)) "$img"
    if [ "$name" = small512 ]; then
      check "$name is exFAT ($lang)" sh -c "dd if='$img' bs=1 skip=3 count=8 2>/dev/null | grep -q EXFAT"
      check "fsck.exfat -n $name ($lang)" fsck.exfat -n "$img"
    else
      check "fsck.fat -n $name ($lang)" fsck.fat -n "$img"
      extract=$work/extract-$lang-$name
      mkdir -p "$extract"
      check "mcopy -s $name ($lang)" env LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 mcopy -s -n -i "$img" ::/ "$extract"
      check "tree of $name ($lang)" diff -r "$expected" "$extract"
    fi
  done
done
check "the two locales differ in their ANSI code page (${codepage[en_US.UTF-8]} / ${codepage[zh_CN.GBK]})" \
  test -n "${codepage[en_US.UTF-8]}" -a "${codepage[en_US.UTF-8]}" != "${codepage[zh_CN.GBK]}"
check "names identical under both locales" diff -r "$work/extract-en_US.UTF-8-fat512" "$work/extract-zh_CN.GBK-fat512"

echo "$pass passed, $fail failed"
[ "$fail" = 0 ]
