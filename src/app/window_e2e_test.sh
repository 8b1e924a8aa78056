#!/usr/bin/env bash
# The real program with its main window on a virtual display and a small generated vault: the
# window's page loads, the first scan reports its count on the standard output, the window shows
# something (checked on a screenshot), and SIGTERM ends the program with status 0, leaving no
# process of its own behind. Prints how long the page and the scan took from the start.
#   window_e2e_test.sh <tarvo> <make-vault> <folder for the screenshots>
set -u
tarvo=$1
make_vault=$2
shots=$3
mkdir -p "$shots"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$work/err" ] && sed 's/^/  stderr: /' "$work/err" >&2; exit 1; }

export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run"
# No accessibility bus runs under the virtual display: do not wait for one.
export NO_AT_BRIDGE=1 GTK_A11Y=none
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
notes=200
"$make_vault" "$work/gen" --notes "$notes" >/dev/null || fail "no generated vault"
# One note of our own, opened through the palette by keys.
printf '# Hello window\n\nThe window opens this note and shows its words.\n' >"$work/gen/hello.md"
notes=$((notes + 1))
cat >"$work/vaults.json" <<JSON
{"vaults": [{"id": "01HZX3J4Q5R6S7T8V9W0XYZDDD", "name": "Gen", "path": "$work/gen"}]}
JSON

cat >"$work/inside.sh" <<'INSIDE'
set -u
tarvo=$1 work=$2 shots=$3 notes=$4
ms() { echo $(( $(date +%s%N) / 1000000 )); }
# Every process the program started: its descendants.
descendants() {
  ps -e -o pid=,ppid= | awk -v root="$1" '
    { parent[$1] = $2 }
    END { for (p in parent) { q = p; while (q in parent && q != root && q > 1) q = parent[q];
          if (q == root && p != root) print p } }'
}
start=$(ms)
G_MESSAGES_DEBUG=tarvo-shell "$tarvo" -registry "$work/vaults.json" -index "$work/index.db" \
  -vault Gen -mcp-addr 127.0.0.1:0 >"$work/out" 2>"$work/err" &
pid=$!
loaded= scanned=
for _ in $(seq 1 1200); do
  [ -z "$loaded" ] && grep -q "page loaded: tarvo://app/" "$work/err" && loaded=$(ms)
  [ -z "$scanned" ] && grep -q "^Gen: $notes notes$" "$work/out" && scanned=$(ms)
  [ -n "$loaded" ] && [ -n "$scanned" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
now=$(ms)
echo "page loaded after $((${loaded:-$now} - start)) ms;" \
  "first scan ready after $((${scanned:-$now} - start)) ms" >"$work/times"
[ -n "$loaded" ] || { kill -KILL "$pid"; wait "$pid"; exit 10; }
[ -n "$scanned" ] || { kill -KILL "$pid"; wait "$pid"; exit 13; }
# The page must show text: the top of the window, where the vault's name, its path and the badge
# are, is not one flat colour but has the many shades of drawn letters. Retry while the frames
# after the scan are drawn.
ok=
for _ in $(seq 1 40); do
  sleep 0.25
  import -window root "$shots/window.png" 2>/dev/null || continue
  read -r sd colours < <(convert "$shots/window.png" -crop 1000x260+0+0 +repage -colorspace Gray \
    -format '%[fx:standard_deviation] %k' info: 2>/dev/null)
  if awk -v s="${sd:-0}" -v k="${colours:-0}" 'BEGIN { exit !(s > 0.03 && k > 50) }'; then
    ok=1
    break
  fi
done
# Then a note opens by keys, as a person would: the search palette, the note's name, and its
# second action ("Open the note"). The window must then show something else than before.
opened=
if [ -n "$ok" ]; then
  "$XKEYS" --at 400 300 ctrl+k && sleep 0.5 && "$XKEYS" text:Hello && sleep 1 && "$XKEYS" shift+Return
  for _ in $(seq 1 40); do
    sleep 0.25
    import -window root "$shots/window-note.png" 2>/dev/null || continue
    # The main pane's row of tabs (and nothing a task list might draw) must show one more tab.
    convert "$shots/window.png" -crop 900x36+0+52 +repage "$work/tabs-before.png" 2>/dev/null &&
      convert "$shots/window-note.png" -crop 900x36+0+52 +repage "$work/tabs-after.png" 2>/dev/null ||
      continue
    differ=$(compare -metric AE "$work/tabs-before.png" "$work/tabs-after.png" null: 2>&1)
    if [[ $differ =~ ^[0-9]+$ ]] && [ "$differ" -gt 400 ]; then
      opened=1
      break
    fi
  done
fi
children=$(descendants "$pid")
echo "$(echo $children | wc -w) processes started by the program" >>"$work/times"
kill -TERM "$pid"
# Generous: the program settles its work and closes the index before it ends.
for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid"; wait "$pid"; exit 11; fi
wait "$pid"
code=$?
# The web processes it started must be gone too (give them a moment after their parent).
left=
for _ in $(seq 1 50); do
  left=
  for c in $children; do kill -0 "$c" 2>/dev/null && left="$left $c"; done
  [ -z "$left" ] && break
  sleep 0.1
done
if [ -n "$left" ]; then
  ps -o pid=,args= -p ${left// /,} >"$work/left" 2>/dev/null
  for c in $left; do kill -KILL "$c" 2>/dev/null; done
  exit 14
fi
[ -n "$ok" ] || exit 12
[ -n "$opened" ] || exit 15
exit "$code"
INSIDE
XKEYS="$(cd "$(dirname "$0")/../../scripts" && pwd)/xkeys" \
  "$(dirname "$0")/../../scripts/with-display" bash "$work/inside.sh" "$tarvo" "$work" "$shots" \
  "$notes"
code=$?
[ -f "$work/times" ] && cat "$work/times"
case $code in
  0) ;;
  10) fail "the page never finished loading" ;;
  11) fail "the window did not close on SIGTERM" ;;
  12) fail "the window looks blank (screenshot in $shots/window.png)" ;;
  13) fail "the first scan never reported: $(cat "$work/out")" ;;
  14) fail "processes left behind: $(cat "$work/left" 2>/dev/null)" ;;
  15) fail "no note opened by keys (screenshots in $shots/window.png and window-note.png)" ;;
  *) fail "exit status $code, not 0" ;;
esac
grep -q "^tarvo: " "$work/err" && fail "a failure on the standard error"
echo "ok (screenshot in $shots/window.png)"
