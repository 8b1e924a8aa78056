# Shared by the browser-mode end-to-end scripts (sourced, not run). Gives them a temporary home
# with its XDG folders, a `fail` that shows the program's standard error, `serve`, which starts
# tarvo in browser mode and reads the address it prints, and `trade`, which trades the address's
# one-time secret for a session as the page does; then `ask`, `ready` and `stop` for what most
# scripts do with the session.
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

# ask METHOD [BODY]: calls the vault service's METHOD with the session (BODY defaults to {});
# prints the status, the answer is in $work/body.
ask() {
  local body=${2-}
  [ -n "$body" ] || body='{}'
  curl -s -o "$work/body" -w '%{http_code}' -H "Tarvo-Session: $session" -X POST \
    -H 'Content-Type: application/json' -d "$body" "$base/tarvo.v1.VaultService/$1"
}

# ready: waits up to a minute for State to say the vault's first scan is done; State's answer
# stays in $work/body.
ready() {
  for _ in $(seq 1 600); do
    [ "$(ask State)" = 200 ] || fail "State answered $(cat "$work/body")"
    grep -q '"ready":true' "$work/body" && return 0
    sleep 0.1
  done
  fail "never ready: $(cat "$work/body")"
}

# stop: sends SIGTERM; the program must end by itself within 10 s, with status 0.
stop() {
  kill -TERM "$pid"
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "still running after SIGTERM"
  local code=0
  wait "$pid" || code=$?
  pid=
  [ "$code" -eq 0 ] || fail "exit status $code after SIGTERM"
}
