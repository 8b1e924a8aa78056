#!/usr/bin/env bash
# The real program in browser mode, checked with curl: it serves the interface on a free
# loopback port, prints the address to open with its secret, lets in only the holder of the
# cookie that secret is traded for (at the served address), answers the RPC methods that have
# nothing behind them yet with "unimplemented", and ends with status 0 on SIGTERM.
#   serve_e2e_test.sh <tarvo>
set -u
tarvo=$1
. "$(dirname "$0")/e2e_serving.sh"
mkdir -p "$work/notes"
cat >"$work/vaults.json" <<JSON
{"vaults": [{"id": "01HZX3J4Q5R6S7T8V9W0XYZAAA", "name": "Notes", "path": "$work/notes"}]}
JSON

serve "$tarvo" -registry "$work/vaults.json"
[[ $url =~ ^http://127\.0\.0\.1:([0-9]+)/\?secret=([A-Za-z0-9_-]{43})$ ]] || fail "address: $line"
port=${BASH_REMATCH[1]}
secret=${BASH_REMATCH[2]}
base="http://127.0.0.1:$port"
for _ in $(seq 1 300); do grep -q '^Notes: 0 notes$' "$work/out" && break; sleep 0.1; done
grep -q '^Notes: 0 notes$' "$work/out" || fail "the vault was not read: $(cat "$work/out")"

status() { curl -s -o "$work/body" -D "$work/headers" -w '%{http_code}' "$@"; }
header() { grep -i "^$1:" "$work/headers" | head -n1 | cut -d' ' -f2- | tr -d '\r'; }

[ "$(status "$base/")" = 403 ] || fail "without the cookie: not 403"
[ "$(status "$base/built/")" = 403 ] || fail "a page file without the cookie: not 403"
[ "$(status "$base/?secret=wrong")" = 403 ] || fail "a wrong secret: not 403"

[ "$(status -c "$work/jar" "$url")" = 303 ] || fail "the printed address: no redirect"
[ "$(header Location)" = / ] || fail "redirected to $(header Location)"
cookie=$(header Set-Cookie)
[ "$cookie" = "tarvo-$port=$secret; Path=/; HttpOnly; SameSite=Strict" ] || fail "cookie: $cookie"

[ "$(status -b "$work/jar" "$base/")" = 200 ] || fail "with the cookie: not 200"
header Content-Type | grep -q '^text/html' || fail "the page is $(header Content-Type)"
header Content-Security-Policy | grep -q "^default-src 'self';" || fail "no policy on the page"
grep -qi '<html' "$work/body" || fail "not the interface's page"
# With the Host field set by hand curl keeps its cookies to itself: the cookie goes by hand too.
with="Cookie: tarvo-$port=$secret"
[ "$(status -H "$with" -H "Host: localhost:$port" "$base/")" = 200 ] || fail "localhost: not 200"
[ "$(status -H "$with" -H "Host: evil.example:$port" "$base/")" = 403 ] ||
  fail "a foreign Host: not 403"

code=$(status -b "$work/jar" -X POST -H 'Content-Type: application/json' -d '{}' \
  "$base/tarvo.v1.VaultService/Search")
[ "$code" = 501 ] || fail "Search answered $code"
grep -q '"code":"unimplemented"' "$work/body" || fail "Search answered $(cat "$work/body")"
header Content-Type | grep -q '^application/json' || fail "Search answered $(header Content-Type)"

kill -TERM "$pid"
for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "still running after SIGTERM"
wait "$pid"
code=$?
pid=
[ "$code" -eq 0 ] || fail "exit status $code after SIGTERM"
grep -q "$secret" "$work/err" && fail "the secret is on the standard error"
echo ok
