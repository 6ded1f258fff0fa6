#!/bin/bash
# The real program, SIGTERMed about 3 s into importing a folder of many images: it exits 0 within the
# drain bound, releases the library lock, writes nothing in the library after the lock's release, and
# leaves a sound catalog whose every item has its folder and a sidecar naming it. Needs Xvfb, a window
# manager, xdotool and ImageMagick (the folder is chosen through the Import Folder dialog); without
# them the test is skipped (77).
# Usage: SigtermDuringImport.sh <program> <work folder>
set -u
program=$1
work=$2
for tool in Xvfb openbox xdotool convert sqlite3 python3; do
    command -v "$tool" > /dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
rm -rf "$work"
mkdir -p "$work/home" "$work/runtime" "$work/pictures"
chmod 700 "$work/runtime"
cleanup() {
    [ -n "${app:-}" ] && kill -KILL "$app" 2> /dev/null
    [ -n "${wm:-}" ] && kill "$wm" 2> /dev/null
    [ -n "${xvfb:-}" ] && kill "$xvfb" 2> /dev/null
}
trap cleanup EXIT

# 600 different pictures (noise compresses badly, so each takes a while to import): four drawn, the rest
# copies that differ in a trailing byte (a PNG ends at its IEND chunk).
for i in 1 2 3 4; do
    convert -size 1200x900 xc:gray +noise Random "$work/pictures/seed$i.png" || exit 1
done
for i in $(seq 1 600); do
    cp "$work/pictures/seed$(( i % 4 + 1 )).png" "$work/pictures/p$i.png"
    echo "$i" >> "$work/pictures/p$i.png"
done
rm "$work/pictures"/seed*.png

exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -screen 0 1600x1000x24 > "$work/xvfb.log" 2>&1 &
xvfb=$!
display=""
for _ in $(seq 1 300); do # up to 30 s: a loaded machine starts Xvfb slowly
    read -r -t 0.1 -u "$displayfd" display && break
done
[ -n "$display" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$display"
openbox > /dev/null 2>&1 &
wm=$!
sleep 1

library="$work/home/.local/share/Ostrel/DefaultLibrary"
HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" "$program" > "$work/app.out" 2> "$work/app.err" &
app=$!
window=""
for _ in $(seq 1 300); do
    window=$(xdotool search --onlyvisible --name '^Ostrel$' 2> /dev/null | head -1)
    [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "the main window never showed"; cat "$work/app.err"; exit 1; }
sleep 1
xdotool windowactivate --sync "$window" > /dev/null 2>&1
xdotool key ctrl+shift+i
for _ in $(seq 1 300); do # up to 30 s: a loaded machine starts Xvfb slowly
    [ "$(xdotool getactivewindow getwindowname 2> /dev/null)" = "Import" ] && break
    sleep 0.1
done
xdotool type --delay 5 "$work/pictures"
xdotool key Return
sleep 0.7
xdotool key Return
# About 3 s into the import, once it has added something.
for _ in $(seq 1 300); do # up to 30 s: a loaded machine starts Xvfb slowly
    count=$(sqlite3 "$library/library.sqlite" "SELECT COUNT(*) FROM asset" 2> /dev/null || echo 0)
    [ "${count:-0}" -gt 0 ] && break
    sleep 0.1
done
sleep 3
start=$(date +%s%N)
kill -TERM "$app"
wait "$app"
status=$?
app=""
took=$(( ($(date +%s%N) - start) / 1000000 ))
echo "exit status $status after $took ms"
grep -v ClipServer "$work/app.err"

failed=0
[ "$status" -eq 0 ] || { echo "FAIL: exit status $status"; failed=1; }
# The drain bound is 3 s; the quit sequence around it takes a little more.
[ "$took" -lt 6000 ] || { echo "FAIL: quitting took $took ms"; failed=1; }
grep -q '"released":true' "$library/.ostrel-lock" || { echo "FAIL: the lock was not released"; failed=1; }
# Nothing below the library folder changed after the lock was released (the folder itself changes with
# the lock file's own atomic replacement).
late=$(find "$library" -mindepth 1 -newer "$library/.ostrel-lock")
[ -z "$late" ] || { echo "FAIL: written after the lock was released:"; echo "$late"; failed=1; }
[ "$(sqlite3 "$library/library.sqlite" 'PRAGMA integrity_check')" = ok ] || { echo "FAIL: damaged catalog"; failed=1; }
rows=$(sqlite3 "$library/library.sqlite" "SELECT id FROM asset")
echo "$(echo "$rows" | grep -c .) of 600 items imported before the end"
[ -n "$rows" ] || { echo "FAIL: nothing was imported"; failed=1; }
# One interpreter for every item: starting one per item costs more than the rest of the test.
echo "$rows" > "$work/ids"
python3 - "$library/assets" "$work/ids" << 'PY' || failed=1
import json, sys, os
assets, failed = sys.argv[1], False
for id in filter(None, (line.strip() for line in open(sys.argv[2]))):
    folder = os.path.join(assets, id)
    try:
        with open(os.path.join(folder, "metadata.json")) as f:
            sidecar = json.load(f)
        assert sidecar["id"] == id, "names another item"
        assert any(n.startswith("original.") for n in os.listdir(folder)), "no original"
    except Exception as e:
        print("FAIL: item %s: %s" % (id, e))
        failed = True
sys.exit(1 if failed else 0)
PY
exit $failed
