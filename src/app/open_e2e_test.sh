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

ready
grep -q '"name":"Gen"' "$work/body" || fail "State: $(cat "$work/body")"
grep -q "\"path\":\"$work/gen\"" "$work/body" || fail "State: $(cat "$work/body")"
grep -q '^Gen: 300 notes$' "$work/out" || fail "no report of the scan: $(cat "$work/out")"

[ "$(ask Opening)" = 200 ] || fail "Opening answered $(cat "$work/body")"
grep -q '"note":{"path":"[^"]*\.md"' "$work/body" || fail "Opening: $(cat "$work/body")"

stop
echo ok
