# Sourced by the test scripts that read what the program wrote with tools that did not write it.
#
#   require_tools <tool>...   exits 77 (the test is skipped) when one is missing
#   check <name> <command>... runs a command, counts it in pass or fail, shows a failure's output
#   winpath <unix path>       the path as Wine's Z: drive shows it
#
# $work is a scratch folder removed at exit.
require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || PATH=$PATH:/usr/sbin:/sbin
    command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool missing"; exit 77; }
  done
}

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
