#!/usr/bin/env bash
# The real program on the command line alone: the usage, a bad option and an argument.
#   command_line_e2e_test.sh <tarvo>
set -u
tarvo=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

for help in -h -help --help; do
  "$tarvo" "$help" >"$work/out" 2>"$work/err"
  code=$?
  [ "$code" -eq 0 ] || fail "$help exited $code"
  [ ! -s "$work/out" ] || fail "$help wrote to the standard output"
  head -n1 "$work/err" | grep -qx 'Usage of tarvo:' || fail "$help: no usage: $(cat "$work/err")"
  grep -q '^  -mcp-addr string$' "$work/err" || fail "$help: no -mcp-addr in the usage"
  grep -q '(default "127.0.0.1:7717")$' "$work/err" || fail "$help: no default in the usage"
done

check_bad() {  # expected first line, then the arguments
  local want=$1; shift
  "$tarvo" "$@" >"$work/out" 2>"$work/err"
  code=$?
  [ "$code" -eq 2 ] || fail "$* exited $code"
  [ "$(head -n1 "$work/err")" = "$want" ] || fail "$*: first line $(head -n1 "$work/err")"
  sed -n 2p "$work/err" | grep -qx 'Usage of tarvo:' || fail "$*: no usage after the error"
}
check_bad 'flag provided but not defined: -x' -x
check_bad 'invalid value "abc" for flag -zoom: parse error' -zoom abc
check_bad 'flag needs an argument: -index' -index
check_bad 'tarvo takes no arguments, but was given "notes"' notes
# A program whose window part is missing says so when it is to show a window.
mkdir "$work/alone"
ln "$tarvo" "$work/alone/tarvo" 2>/dev/null || cp "$tarvo" "$work/alone/tarvo"
HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
  "$work/alone/tarvo" -registry "$work/none.json" -index "$work/index.db" >"$work/out" 2>"$work/err"
code=$?
[ "$code" -eq 1 ] || fail "without the window part: exited $code"
grep -q '^tarvo: the window part cannot be loaded: .*tarvo-window\.so' "$work/err" ||
  fail "without the window part: $(cat "$work/err")"
echo ok
