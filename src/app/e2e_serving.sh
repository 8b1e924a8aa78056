# Shared by the browser-mode end-to-end scripts (sourced, not run). Gives them a temporary home
# with its XDG folders, a `fail` that shows the program's standard error, and `serve`, which
# starts tarvo in browser mode and reads the address it prints.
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
  env -u DISPLAY -u WAYLAND_DISPLAY "$tarvo" "$@" -serve 127.0.0.1:0 >"$work/out" 2>"$work/err" &
  pid=$!
  for _ in $(seq 1 300); do
    grep -q '^open http' "$work/out" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  line=$(grep '^open http' "$work/out") || fail "no address to open: $(cat "$work/out")"
  url=$(echo "$line" | sed -n 's/^open \(http:[^ ]*\) in a browser$/\1/p')
}
