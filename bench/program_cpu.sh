#!/usr/bin/env bash
# The live program's CPU: PROGRAM (bgremoval-sim) on the display given, its CPU time (user
# and system, from /proc) over wall time for SECONDS after 10 s of settling, the main thread's
# share and the other threads' together, and the frame rates it printed meanwhile. The
# environment passes through (BGR_THREADS, taskset around the call).
# Usage: xvfb-run -a bench/program_cpu.sh PROGRAM [SECONDS]   (default 30)
set -euo pipefail
prog=$1
secs=${2:-30}
[ -n "${DISPLAY:-}" ] || { echo "program_cpu.sh: DISPLAY is not set (run under xvfb-run -a)" >&2; exit 1; }
work=$(mktemp -d)
app=
cleanup() {
    [ -z "$app" ] || kill "$app" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
"$prog" </dev/null >"$work/out" 2>&1 &
app=$!

hz=$(getconf CLK_TCK)
ticks() { awk '{ print $14 + $15 }' "$1" 2>/dev/null || echo 0; }
snapshot() { # every thread's id and CPU ticks, then the process's
    for t in /proc/"$app"/task/*; do echo "${t##*/} $(ticks "$t/stat")"; done | sort >"$1"
    ticks /proc/"$app"/stat >>"$1.all"
}
sleep 10
kill -0 "$app" 2>/dev/null || { echo "program_cpu.sh: $prog ended:" >&2; cat "$work/out" >&2; exit 1; }
lines0=$(grep -c '^FPS' "$work/out" || true)
t0=$(date +%s.%N)
snapshot "$work/t0"
sleep "$secs"
snapshot "$work/t1"
t1=$(date +%s.%N)
pid=$app
kill "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true
app=
wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
echo "$(basename "$prog"), $secs s after 10 s of settling, $(nproc) CPUs, load $(cut -d' ' -f1 /proc/loadavg)"
join "$work/t0" "$work/t1" | awk -v main="$pid" -v a0="$(cat "$work/t0.all")" \
    -v a1="$(cat "$work/t1.all")" -v hz="$hz" -v wall="$wall" '
    { d = ($3 - $2) / hz / wall; if ($1 == main) m = d; else if (d > 0) { o += d; n++ } }
    END {
        printf "  process: %.2f of a core (CPU time over wall time)\n", (a1 - a0) / hz / wall
        printf "  main thread: %.2f; %d other threads: %.2f\n", m, n, o
    }'
tail -n +"$((lines0 + 1))" "$work/out" | awk '/^FPS/ { s += $2; n++ }
    END { if (n) printf "  frame rate: %.1f frames per second (mean of %d FPS lines)\n", s / n, n }'
