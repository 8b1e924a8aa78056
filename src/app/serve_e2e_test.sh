#!/usr/bin/env bash
# The real program in browser mode, checked with curl: it serves the interface on a free
# loopback port and prints the address to open, whose #fragment carries a one-time secret. The
# page and its files are served to whoever names the served address; everything else wants the
# session the secret is traded for, once. Bodies up to the limit reach the services, larger ones
# are refused in the Connect protocol's words; every answer carries the guard's fields; SIGTERM
# ends the program with status 0.
#   serve_e2e_test.sh <tarvo>
set -u
tarvo=$1
. "$(dirname "$0")/e2e_serving.sh"
mkdir -p "$work/notes"
cat >"$work/vaults.json" <<JSON
{"vaults": [{"id": "01HZX3J4Q5R6S7T8V9W0XYZAAA", "name": "Notes", "path": "$work/notes"}]}
JSON

serve "$tarvo" -registry "$work/vaults.json"
[[ $url =~ ^http://127\.0\.0\.1:([0-9]+)/#secret=[A-Za-z0-9_-]{43}$ ]] || fail "address: $line"
port=${BASH_REMATCH[1]}
for _ in $(seq 1 300); do grep -q '^Notes: 0 notes$' "$work/out" && break; sleep 0.1; done
grep -q '^Notes: 0 notes$' "$work/out" || fail "the vault was not read: $(cat "$work/out")"
# Browser mode shows no window: neither the window part nor the toolkit is loaded.
! grep -qE 'tarvo-window\.so|libgtk-4|libwebkitgtk' "/proc/$pid/maps" ||
  fail "browser mode loaded the window's libraries"

status() { curl -s -o "$work/body" -D "$work/headers" -w '%{http_code}' "$@"; }
header() { grep -i "^$1:" "$work/headers" | head -n1 | cut -d' ' -f2- | tr -d '\r'; }
guarded() {  # every answer carries the guard's fields
  header X-Content-Type-Options | grep -q '^nosniff$' || fail "$1: no nosniff"
  header Content-Security-Policy | grep -q "^default-src 'self';" || fail "$1: no policy"
  [ -n "$(header Cache-Control)" ] || fail "$1: no Cache-Control"
}
call() {  # call METHOD [curl args...]: a Connect JSON call of the vault service
  local m=$1
  shift
  status -X POST -H 'Content-Type: application/json' "$@" "http://127.0.0.1:$port/tarvo.v1.VaultService/$m"
}
base="http://127.0.0.1:$port"

# The page is the program's own code: any visitor at the address gets it, not the vault.
[ "$(status "$base/")" = 200 ] || fail "the page: not 200"
header Content-Type | grep -q '^text/html' || fail "the page is $(header Content-Type)"
[ "$(header Cache-Control)" = no-store ] || fail "the page is cached: $(header Cache-Control)"
guarded "the page"
grep -qi '<html' "$work/body" || fail "not the interface's page"
script=$(grep -o '/built/app-[^"]*\.js' "$work/body" | head -n1)
[ -n "$script" ] || fail "the page names no script"
[ "$(status "$base$script")" = 200 ] || fail "the script: not 200"
header Cache-Control | grep -q 'immutable' || fail "the script is not kept: $(header Cache-Control)"
guarded "the script"

[ "$(call State -d '{}')" = 401 ] || fail "a call without a session: not 401"
grep -q '"code":"unauthenticated"' "$work/body" || fail "no session: $(cat "$work/body")"
guarded "a refused call"
[ "$(status -H "Host: evil.example:$port" "$base/")" = 403 ] || fail "a foreign Host: not 403"
guarded "a refused host"
[ "$(status -X POST -H 'Tarvo-Secret: wrong' "$base/session")" = 403 ] || fail "a wrong secret"

trade
first=$secret
[ "$(status -X POST -H "Tarvo-Secret: $first" "$base/session")" = 403 ] ||
  fail "the printed secret was traded twice"
for _ in $(seq 1 50); do [ "$(grep -c '^open http' "$work/out")" = 2 ] && break; sleep 0.1; done
next=$(grep '^open http' "$work/out" | sed -n '2s/^open .*#secret=\([^ ]*\) in a browser$/\1/p')
[ -n "$next" ] && [ "$next" != "$first" ] || fail "no fresh address after the trade: $(cat "$work/out")"
with="Tarvo-Session: $session"
[ "$(status -H "$with" -H "Host: localhost:$port" "$base/")" = 200 ] || fail "localhost: not 200"
[ "$(call State -H "$with" -H "Host: evil.example:$port" -d '{}')" = 403 ] ||
  fail "a foreign Host with the session: not 403"
[ "$(call State -H "$with" -d '{}')" = 200 ] || fail "State answered $(cat "$work/body")"
grep -q '"name":"Notes"' "$work/body" || fail "State: $(cat "$work/body")"
[ "$(header Cache-Control)" = no-store ] || fail "an RPC answer is cached: $(header Cache-Control)"
guarded "an RPC answer"
[ "$(call Search -H "$with" -d '{"query":"   "}')" = 200 ] || fail "Search answered $(cat "$work/body")"
[ "$(cat "$work/body")" = '{}' ] || fail "a blank question found $(cat "$work/body")"

# A body over 1 MiB reaches the service; one over the limit is a Connect error the page can show.
python3 -c 'import sys; sys.stdout.write("{\"query\":\"" + "\\n" * 1100000 + "\"}")' >"$work/big"
[ "$(call Search -H "$with" --data-binary @"$work/big")" = 200 ] ||
  fail "a 2 MiB body answered $(head -c 200 "$work/body")"
head -c $((16 * 1024 * 1024 + 1)) /dev/zero >"$work/huge"
[ "$(call Search -H "$with" --data-binary @"$work/huge")" = 429 ] ||
  fail "a body over the limit answered $(head -c 200 "$work/body")"
grep -q '"code":"resource_exhausted"' "$work/body" || fail "over the limit: $(cat "$work/body")"

stop
grep -q "$first" "$work/err" && fail "the secret is on the standard error"
echo ok
