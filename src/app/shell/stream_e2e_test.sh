#!/usr/bin/env bash
# The shell's request path in a real web view on a virtual display: a POST body and header
# fields reach the handler, an answer streamed in three messages arrives message by message, an
# aborted fetch ends its handler's context, and the page is drawn (screenshot not blank). SIGTERM
# then ends the program with status 0.
#   stream_e2e_test.sh <shell_stream_check> <folder for the screenshots>
set -u
check=$1
shots=$2
mkdir -p "$shots"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$work/err" ] && sed 's/^/  stderr: /' "$work/err" | tail -20 >&2; exit 1; }

export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run"
export NO_AT_BRIDGE=1 GTK_A11Y=none
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

cat >"$work/inside.sh" <<'INSIDE'
set -u
check=$1 work=$2 shots=$3
"$check" >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 1 600); do
  grep -q '^report: ' "$work/out" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
grep -q '^report: ' "$work/out" || { kill -KILL "$pid"; wait "$pid"; exit 10; }
ok=
for _ in $(seq 1 40); do
  sleep 0.25
  import -window root "$shots/stream.png" 2>/dev/null || continue
  sd=$(convert "$shots/stream.png" -crop 600x300+40+80 +repage -colorspace Gray \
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
"$(dirname "$0")/../../../scripts/with-display" bash "$work/inside.sh" "$check" "$work" "$shots"
code=$?
case $code in
  0) ;;
  10) fail "the page never reported" ;;
  11) fail "the window did not close on SIGTERM" ;;
  12) fail "the window looks blank (screenshot in $shots/stream.png)" ;;
  *) fail "exit status $code, not 0" ;;
esac

sed -n 's/^report: //p' "$work/out" >"$work/report.json"
python3 - "$work/report.json" <<'CHECK' || fail "the page found: $(cat "$work/report.json")"
import json, sys
r = json.load(open(sys.argv[1]))
want = {
    "error": None,
    "echo": "ping from the page (yes, text/plain)",
    "echoType": "text/plain; charset=utf-8",
    "echoHeader": "echoed",
    # Three messages, each read on its own as it was written.
    "reads": ["message 1\n", "message 2\n", "message 3\n"],
    "foreverFirst": "first\n",
    "aborted": "ended",
    "missing": 404,
}
bad = [f"{k}: {r.get(k)!r}, not {v!r}" for k, v in want.items() if r.get(k) != v]
print("\n".join(bad), file=sys.stderr)
sys.exit(1 if bad else 0)
CHECK
echo "ok (screenshot in $shots/stream.png)"
