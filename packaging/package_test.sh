#!/usr/bin/env bash
# The Debian package as a person gets it: built once from the build tree (nothing is compiled),
# unpacked with dpkg -x into a temporary root, and the program in it run from its link in
# usr/bin, far from the build tree: the usage, then browser mode on a small vault under a private
# home, answering State, finding a note by its words, and loading the ONNX Runtime and the vector
# extension from its own folder. The launcher entry and the software centre's description are
# checked by their own validators when those are there.
#   package_test.sh <build> <encoders>
set -u
build=$(cd "$1" && pwd)
encoders=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../src/app/e2e_serving.sh"

packages=$("$here/deb" --quick "$build" "$work/out-deb") || fail "the package was not built"
deb=$(echo "$packages" | tail -n1)
[[ $(basename "$deb") =~ ^tarvo_[0-9.]+_amd64\.deb$ ]] || fail "the package is called $deb"
[ "$(dpkg-deb -f "$deb" Package Architecture Section | tr '\n' ' ')" = \
  "Package: tarvo Architecture: amd64 Section: editors " ] || fail "control: $(dpkg-deb -f "$deb")"
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "no computed dependencies: $(dpkg-deb -f "$deb")"
dpkg-deb -f "$deb" Depends | grep -q 'libwebkitgtk-6.0' ||
  fail "the window part's libraries are not among the dependencies: $(dpkg-deb -f "$deb" Depends)"

# A folder whose name has a blank and a letter beyond ASCII, as a person's folders may.
root="$work/un packed ü"
dpkg -x "$deb" "$root" || fail "dpkg -x failed"
# Everything lies under /usr; nothing of the build comes along.
outside=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '^\./$' | grep -v '^\./usr/' || true)
[ -z "$outside" ] || fail "files outside /usr: $outside"
lib=$root/usr/lib/tarvo
for f in tarvo tarvo-window.so vec0.so libonnxruntime.so.1; do
  [ -f "$lib/$f" ] || fail "no usr/lib/tarvo/$f"
  file -b "$lib/$f" | grep -q ', stripped' || fail "usr/lib/tarvo/$f is not stripped"
done
[ "$(readlink "$root/usr/bin/tarvo")" = ../lib/tarvo/tarvo ] || fail "usr/bin/tarvo is not the link"
if grep -qF "$build/third_party" "$lib/tarvo"; then fail "the program names the build tree"; fi
for s in 16 24 32 48 64 128 256 512; do
  png=$root/usr/share/icons/hicolor/${s}x${s}/apps/org.tarvo.Tarvo.png
  file -b "$png" | grep -q "PNG image data, $s x $s," || fail "the ${s}px icon: $(file -b "$png")"
done
for f in usr/share/icons/hicolor/scalable/apps/org.tarvo.Tarvo.svg usr/share/man/man1/tarvo.1.gz \
  usr/share/doc/tarvo/copyright usr/share/doc/tarvo/changelog.gz; do
  [ -s "$root/$f" ] || fail "no $f"
done
# The models that ship lie where the program looks for a model by name: its models folder.
shipped=$(find -L "$build/src/app/models/" -mindepth 1 -maxdepth 1 -type f -printf '%f\n')
for m in $shipped; do
  cmp -s "$build/src/app/models/$m" "$lib/models/$m" || fail "the model $m is not in usr/lib/tarvo/models"
done
[ -d "$lib/models" ] || fail "no models folder beside the program"

# make install and make uninstall: what the one puts in place the other takes away, all of it.
"$here/install" "$build" "$work/staged" /opt/tarvo || fail "install failed"
[ -x "$work/staged/opt/tarvo/lib/tarvo/tarvo" ] || fail "install put no program in lib/tarvo"
"$here/install" --remove "$work/staged" /opt/tarvo || fail "uninstall failed"
left=$(find "$work/staged" ! -type d)
[ -z "$left" ] || fail "uninstall left $left"

tarvo=$root/usr/bin/tarvo
"$tarvo" -h >"$work/out" 2>"$work/err" || fail "-h exited $?"
head -n1 "$work/err" | grep -qx 'Usage of tarvo:' || fail "-h: $(cat "$work/err")"
# The manual page has every option of the usage.
zcat "$root/usr/share/man/man1/tarvo.1.gz" | sed 's/\\-/-/g' >"$work/tarvo.1"
for o in $(sed -n 's/^  -\([a-z-]*\).*/\1/p' "$work/err"); do
  grep -qE "^\.B[IR]? -$o( |$)" "$work/tarvo.1" || fail "the manual page lacks -$o"
done

if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$root/usr/share/applications/org.tarvo.Tarvo.desktop" >"$work/check" 2>&1 ||
    fail "desktop-file-validate: $(cat "$work/check")"
  ! grep -qE ': (error|warning):' "$work/check" || fail "desktop-file-validate: $(cat "$work/check")"
else
  echo "no desktop-file-validate here: the launcher entry is not checked"
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --pedantic --no-net \
    "$root/usr/share/metainfo/org.tarvo.Tarvo.metainfo.xml" >"$work/check" 2>&1 ||
    fail "appstreamcli: $(cat "$work/check")"
  version=$(dpkg-deb -f "$deb" Version)
  grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/org.tarvo.Tarvo.metainfo.xml" ||
    fail "the software centre's description has no release $version"
else
  echo "no appstreamcli here: the software centre's description is not checked"
fi

mkdir -p "$work/notes"
printf '# Herons\n\nThe quiet heron watches the river at dusk.\n' >"$work/notes/herons.md"
printf '# Kettles\n\nA kettle sings before it boils.\n' >"$work/notes/kettles.md"
cat >"$work/vaults.json" <<JSON
{"vaults": [{"id": "01HZX3J4Q5R6S7T8V9W0XYZPKG", "name": "Packed", "path": "$work/notes"}]}
JSON
# The generated test encoder, so that a model is opened on the runtime beside the program.
cat >"$work/tarvo.json" <<JSON
{"indexing": {"embedding": {
  "model": {"name": "minilm-test", "dimensions": 32, "max_tokens": 128, "pooling": "mean"},
  "indexing": {"use": "local", "local": {"name": "minilm-test", "dir": "$encoders/minilm",
                                          "file": "onnx/model.onnx", "download": false}}}}}
JSON
serve "$tarvo" -registry "$work/vaults.json"
trade
ready
grep -q '"name":"Packed"' "$work/body" || fail "State: $(cat "$work/body")"
[ "$(ask Search '{"query":"heron","way":"WAY_WORDS"}')" = 200 ] || fail "Search: $(cat "$work/body")"
grep -q '"path":"herons.md"' "$work/body" || fail "no note found by its words: $(cat "$work/body")"
grep -q '"path":"kettles.md"' "$work/body" && fail "a note without the word found: $(cat "$work/body")"

# What the program keeps beside itself came from the unpacked folder, not from the build tree.
grep -qF "$lib/vec0.so" "/proc/$pid/maps" || fail "the vector extension is not the package's"
for _ in $(seq 1 300); do grep -qF "$lib/libonnxruntime.so.1" "/proc/$pid/maps" && break; sleep 0.1; done
grep -qF "$lib/libonnxruntime.so.1" "/proc/$pid/maps" ||
  fail "the ONNX Runtime beside the program was not loaded: $(grep -i onnx "/proc/$pid/maps" | head -n3)"
! grep -qF "$build" "/proc/$pid/maps" || fail "the program mapped a file of the build tree"

stop
echo ok
