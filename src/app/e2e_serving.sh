# Shared by the browser-mode end-to-end scripts (sourced, not run). Gives them a temporary home
# with its XDG folders, a `fail` that shows the program's standard error, `serve`, which starts
# tarvo in browser mode and reads the address it prints, and `trade`, which trades the address's
# one-time secret for a session as the page does.
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$work/err" ] && sed 's/^/  stderr: /' "$work/err" >&2; exit 1; }

export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export XDG_DATA_HOME="$work/data"
mkdir -p "$HOME"

# serve TARVO ARGS...: starts `TARVO ARGS... -serve 127.0.0.1:0` without a display, its output
# in $work/out and $work/err; sets `pid`, `line` (the printed line) and `url` (its address).
serve() {
  local tarvo=$1
  shift
  env -u DISPLAY -u WAYLAND_DISPLAY "$tarvo" "$@" -serve 127.0.0.1:0 -mcp-addr 127.0.0.1:0 >"$work/out" 2>"$work/err" &
  pid=$!
  for _ in $(seq 1 300); do
    grep -q '^open http' "$work/out" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  line=$(grep -m1 '^open http' "$work/out") || fail "no address to open: $(cat "$work/out")"
  url=$(echo "$line" | sed -n 's/^open \(http:[^ ]*\) in a browser$/\1/p')
}

# trade: trades the secret in the fragment of `url` for a session; sets `base` (the served
# origin), `secret` and `session`, to be sent as "Tarvo-Session: $session".
trade() {
  [[ $url =~ ^(http://[^/]+)/#secret=([A-Za-z0-9_-]{43})$ ]] || fail "address: $line"
  base=${BASH_REMATCH[1]}
  secret=${BASH_REMATCH[2]}
  session=$(curl -s -X POST -H "Tarvo-Secret: $secret" "$base/session" |
    sed -n 's/^{"session":"\([A-Za-z0-9_-]*\)"}$/\1/p')
  [ -n "$session" ] || fail "the printed secret was not traded for a session"
}
