#!/usr/bin/env bash
# The real program in browser mode on a generated vault: it reads the vault in the background,
# and the vault service's State, asked with curl through the Connect JSON protocol, turns ready
# with the vault's name and path; Opening names a note of the vault.
#   open_e2e_test.sh <tarvo> <make-vault>
set -u
tarvo=$1
make_vault=$2
. "$(dirname "$0")/e2e_serving.sh"
"$make_vault" "$work/gen" --notes 300 >/dev/null || fail "no generated vault"
cat >"$work/vaults.json" <<JSON
{"vaults": [{"id": "01HZX3J4Q5R6S7T8V9W0XYZBBB", "name": "Gen", "path": "$work/gen"}]}
JSON

serve "$tarvo" -registry "$work/vaults.json"
trade

ask() {
  curl -s -o "$work/body" -w '%{http_code}' -H "Tarvo-Session: $session" -X POST \
    -H 'Content-Type: application/json' -d '{}' "$base/tarvo.v1.VaultService/$1"
}
ready=
for _ in $(seq 1 600); do
  [ "$(ask State)" = 200 ] || fail "State answered $(cat "$work/body")"
  if grep -q '"ready":true' "$work/body"; then ready=1; break; fi
  sleep 0.1
done
[ -n "$ready" ] || fail "never ready: $(cat "$work/body")"
grep -q '"name":"Gen"' "$work/body" || fail "State: $(cat "$work/body")"
grep -q "\"path\":\"$work/gen\"" "$work/body" || fail "State: $(cat "$work/body")"
grep -q '^Gen: 300 notes$' "$work/out" || fail "no report of the scan: $(cat "$work/out")"

[ "$(ask Opening)" = 200 ] || fail "Opening answered $(cat "$work/body")"
grep -q '"note":{"path":"[^"]*\.md"' "$work/body" || fail "Opening: $(cat "$work/body")"

kill -TERM "$pid"
for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "still running after SIGTERM"
wait "$pid"
code=$?
pid=
[ "$code" -eq 0 ] || fail "exit status $code after SIGTERM"
echo ok
