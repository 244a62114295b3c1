#!/usr/bin/env bash
# bgremoval and camera-modes, built on the double of libdc1394, run end to end on a display:
# the mode report of the camera, the camera chosen by GUID, and a run of the program that space
# ends with status 0, with its frame-rate lines, every frame given back to the ring and the
# camera torn down in the library's order. Exit 77 (skipped) without a display.
# Usage: programs_on_double.sh BGREMOVAL CAMERA_MODES
set -euo pipefail

program=$1
modes=$2
if [ -z "${DISPLAY:-}" ]; then
    echo "DISPLAY is not set: the program's windows need a display (run under xvfb-run)"
    exit 77
fi

dir=$(mktemp -d /tmp/bgr_double_XXXXXX)
pid=
cleanup() {
    if [ -n "$pid" ]; then kill -9 "$pid" 2>/dev/null || true; fi
    rm -rf "$dir"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    for f in "$dir"/*.out "$dir"/*.err "$dir"/*.log; do
        [ -f "$f" ] && { echo "--- $f"; cat "$f"; }
    done
    exit 1
}

# The double's log at exit: the counters balance, nothing is left open, nothing was misused,
# and the last calls that change state are the tear-down in the library's order.
check_log() {
    local log=$1
    [ -f "$log" ] || fail "no log of the double in $log"
    local dequeued enqueued
    dequeued=$(awk '$1 == "dequeued" { print $2 }' "$log")
    enqueued=$(awk '$1 == "enqueued" { print $2 }' "$log")
    [ "$dequeued" = "$enqueued" ] || fail "$log: dequeued $dequeued, enqueued $enqueued"
    for counter in outstanding handles contexts; do
        [ "$(awk -v c=$counter '$1 == c { print $2 }' "$log")" = 0 ] || fail "$log: $counter not 0"
    done
    if grep -q '^misuse' "$log"; then fail "$log: the library was misused"; fi
}

check_teardown() {
    local log=$1 last
    last=$(grep -E '^call (dc1394_video_set_transmission|dc1394_capture_stop|dc1394_camera_free|dc1394_free)' \
        "$log" | tail -n 4 | tr '\n' ' ')
    [ "$last" = "call dc1394_video_set_transmission OFF call dc1394_capture_stop call dc1394_camera_free call dc1394_free " ] ||
        fail "$log: tear-down was: $last"
}

# 1. The mode report, and the camera that BGR_DC1394_GUID chooses of two.
BGR_DC1394_DOUBLE_LOG=$dir/modes.log timeout 30 "$modes" >"$dir/modes.out" 2>"$dir/modes.err" ||
    fail "camera-modes ended with status $?"
head -n 1 "$dir/modes.out" | grep -qx 'Camera 0814436100000001 (Test VGA colour 1)' ||
    fail "camera-modes did not name the camera"
grep -q '^Format 0 Mode 2 Width 640 Height 480 Colour Space YUV411 supported by camera$' \
    "$dir/modes.out" || fail "camera-modes did not list format 0 mode 2"
grep -q '^Code 0, rate 1.875 Code 1, rate 3.750 Code 2, rate 7.500 Code 3, rate 15.000 Code 4, rate 30.000 $' \
    "$dir/modes.out" || fail "camera-modes did not list the rates"
check_log "$dir/modes.log"

BGR_DC1394_DOUBLE_CAMERAS=2 BGR_DC1394_GUID=0x0814436100000002 BGR_DC1394_DOUBLE_LOG=$dir/guid.log \
    timeout 30 "$modes" >"$dir/guid.out" 2>"$dir/guid.err" || fail "camera-modes by GUID ended with status $?"
head -n 1 "$dir/guid.out" | grep -qx 'Camera 0814436100000002 (Test VGA colour 2)' ||
    fail "camera-modes did not use the camera of BGR_DC1394_GUID"
check_log "$dir/guid.log"

# 2. The program: windows, frame-rate lines, space.
(cd "$dir" && exec env BGR_DC1394_DOUBLE_LOG="$dir/run.log" "$program" >"$dir/run.out" 2>"$dir/run.err" </dev/null) &
pid=$!

window() {
    { xdotool search --all --onlyvisible --pid "$pid" --name "^$1\$" 2>/dev/null || true; } | head -n 1
}
live=
for _ in $(seq 1 300); do
    live=$(window Live)
    [ -n "$live" ] && break
    kill -0 "$pid" 2>/dev/null || fail "the program ended before its windows came"
    sleep 0.1
done
[ -n "$live" ] || fail "no window \"Live\""
for name in BG FG "Running Average Method"; do
    [ -n "$(window "$name")" ] || fail "no window \"$name\""
done

fps_lines() { grep -cE '^FPS [0-9]+\.[0-9]{6}$' "$dir/run.out" || true; }
for _ in $(seq 1 600); do
    [ "$(fps_lines)" -ge 3 ] && break
    kill -0 "$pid" 2>/dev/null || fail "the program ended before its third frame-rate line"
    sleep 0.1
done
[ "$(fps_lines)" -ge 3 ] || fail "fewer than 3 frame-rate lines in 60 s"

xdotool key --window "$live" space
status=
for _ in $(seq 1 100); do
    if ! kill -0 "$pid" 2>/dev/null; then
        status=0
        wait "$pid" || status=$?
        break
    fi
    sleep 0.1
done
[ -n "$status" ] || fail "space did not end the program within 10 s"
pid=
[ "$status" = 0 ] || fail "the program ended with status $status"

# The camera sends 30 frames per second; the program takes them as fast as it can, never faster.
# A line covers 30 frames; after a slow stretch the program takes what the ring of 4 buffers
# holds at once, so one line may show up to 30 * 30 / 26 (34.6) frames per second, but the run
# as a whole never more than the camera sends (its rate is 30 frames over the sum of the lines'
# times; the first line, counted from the start, only lowers it).
head -n 1 "$dir/run.out" | grep -qx 'Camera 0814436100000001 (Test VGA colour 1)' ||
    fail "the program did not name the camera"
grep -q 'Could not acquire image' "$dir/run.out" && fail "an acquisition failed"
awk '/^FPS / { n++; t += 30 / $2; if ($2 <= 1 || $2 > 34.7) bad = 1 }
     END { exit !(n >= 3 && !bad && 30 * n / t <= 31) }' "$dir/run.out" ||
    fail "frame rates outside 1 to 34.7, or more than 31 over the run"
grep -q '^Error' "$dir/run.err" && fail "the program reported an error"
check_log "$dir/run.log"
check_teardown "$dir/run.log"

echo "camera-modes:"
cat "$dir/modes.out"
echo "bgremoval:"
cat "$dir/run.out"
echo
grep -vE '^call' "$dir/run.log"
