#!/usr/bin/env bash
# The real program failing to start: a vault list that is not JSON. It must say so on the
# standard error, put up the refusal window (checked on a screenshot of a virtual display),
# and exit with status 1 once the window is closed (here by SIGTERM, which closes the window
# as a person would).
#   refusal_window_e2e_test.sh <tarvo> <folder for the screenshots>
set -u
tarvo=$1
shots=$2
mkdir -p "$shots"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$work/err" ] && sed 's/^/  stderr: /' "$work/err" >&2; exit 1; }

export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run"
# No accessibility bus runs under the virtual display: do not wait for one.
export NO_AT_BRIDGE=1 GTK_A11Y=none
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
printf '{"vaults": [' >"$work/vaults.json"

# Without a display the failure is still said, and the status is still 1.
env -u DISPLAY -u WAYLAND_DISPLAY "$tarvo" -registry "$work/vaults.json" -mcp-addr 127.0.0.1:0 >"$work/out" 2>"$work/err"
code=$?
[ "$code" -eq 1 ] || fail "without a display: exit status $code"
grep -q "^tarvo: .*vaults.json" "$work/err" || fail "without a display: no failure line"
grep -q "^tarvo: the refusal window cannot be shown: " "$work/err" ||
  fail "without a display: not said why no window"

# With a virtual display.
cat >"$work/inside.sh" <<'INSIDE'
set -u
tarvo=$1 work=$2 shots=$3
G_MESSAGES_DEBUG=tarvo-shell "$tarvo" -registry "$work/vaults.json" -mcp-addr 127.0.0.1:0 >"$work/out" 2>"$work/err" &
pid=$!
# The page is up once the shell reports it loaded; then wait for it to be drawn.
for _ in $(seq 1 900); do
  grep -q "page loaded: tarvo://app/" "$work/err" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
grep -q "page loaded: tarvo://app/" "$work/err" || { kill -KILL "$pid"; wait "$pid"; exit 10; }
# The window's content area (the page) must show text: not one flat colour. Retry while the
# first frames are drawn.
ok=
for _ in $(seq 1 40); do
  sleep 0.25
  import -window root "$shots/refusal.png" 2>/dev/null || continue
  # Inside the page, below the title bar and away from the edges.
  sd=$(convert "$shots/refusal.png" -crop 600x300+40+80 +repage -colorspace Gray \
       -format '%[fx:standard_deviation]' info: 2>/dev/null)
  if awk -v s="${sd:-0}" 'BEGIN { exit !(s > 0.05) }'; then ok=1; break; fi
done
kill -TERM "$pid"
for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid"; wait "$pid"; exit 11; fi
wait "$pid"
code=$?
[ -n "$ok" ] || exit 12
exit "$code"
INSIDE
"$(dirname "$0")/../../scripts/with-display" bash "$work/inside.sh" "$tarvo" "$work" "$shots"
code=$?
case $code in
  10) fail "the page never finished loading" ;;
  11) fail "the window did not close on SIGTERM" ;;
  12) fail "the window looks blank (screenshot in $shots/refusal.png)" ;;
  1) ;;
  *) fail "exit status $code, not 1" ;;
esac
grep -q "^tarvo: .*vaults.json" "$work/err" || fail "no failure line on the standard error"
[ ! -s "$work/out" ] || fail "the standard output is not empty: $(cat "$work/out")"
[ -d "$XDG_CACHE_HOME/tarvo" ] || fail "the index folder was not worked out"
echo "ok (screenshot in $shots/refusal.png)"
