#!/usr/bin/env bash
# Measures in one run: every benchmark under bench/ (5 repetitions, aggregates only) and
# bgsegment on the vtest footage as it is (768 x 576) and as the benchmarks take it (640 x 480,
# and scaled to 1280 x 960), on 1 thread and on all, then prints the FGD / MOG2 ratios of
# bgsegment's median update times; last, three runs of FGD and MOG2 without the other three
# models, on 1 thread, at 640 x 480 and at 1280 x 960; and the live program's CPU on the
# simulated camera (bench/program_cpu.sh under xvfb-run), on its own threads and on all. The
# processor and its caches come first.
# Usage: tools/bgsegment/performance.sh [BUILD_DIR]   (default build/perf, a Release build)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/perf}
methods=fgd,gmm,mog2,knn,runavg

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBGR_BUILD_TESTS=OFF >/dev/null
# The footage the build reads (CMake's BGR_VTEST_PATH).
vtest=$(sed -n 's/^BGR_VTEST_PATH:[A-Z]*=//p' "$build/CMakeCache.txt")
targets=$(cmake --build "$build" --target help | sed -n 's/^\(bench_[A-Za-z0-9_]*\):.*/\1/p' |
          sort -u)
# shellcheck disable=SC2086 # one word per target
cmake --build "$build" -j4 --target bgsegment vtest_frames bgremoval-sim $targets >/dev/null

echo "# $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)"
cache=/sys/devices/system/cpu/cpu0/cache
echo "# $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)," \
    "L2 $(cat "$cache/index2/size" 2>/dev/null || echo '?') per core," \
    "L3 $(cat "$cache/index3/size" 2>/dev/null || echo '?')"
for t in $targets; do
    echo "## $t"
    # Not every benchmark is built under bench/ (bench_python is under python/).
    exe=$(find "$build" -type f -name "$t" -perm -u+x -print -quit)
    "$exe" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
done

median() { # median <json lines> <method>
    printf '%s\n' "$1" | awk -v m="\"method\":\"$2\"" 'index($0, m) {
        sub(/.*"ms_median":/, ""); sub(/,.*/, ""); print }'
}
# segment <what> <input> <methods> [--threads N]: one bgsegment run, its JSON lines and the
# FGD / MOG2 ratio of its median update times.
segment() {
    local what=$1 input=$2 methods=$3 lines
    shift 3
    lines=$("$build/tools/bgsegment" --input "$input" --method "$methods" --json --quiet "$@")
    printf '%s\n' "$lines"
    awk -v f="$(median "$lines" fgd)" -v m="$(median "$lines" mog2)" -v w="$what" \
        'BEGIN { printf "FGD / MOG2 (%s): %.2f\n", w, f / m }'
}
# The clip as it is, and as the benchmarks take it (640 x 480 and 1280 x 960, written as PNG
# files).
frames=$(mktemp -d)
trap 'rm -rf "$frames"' EXIT
mkdir "$frames/1" "$frames/2"
"$build/bench/vtest_frames" "$frames/1" 1 >/dev/null
"$build/bench/vtest_frames" "$frames/2" 2 >/dev/null
for input in "$vtest" "$frames/1/%04d.png" "$frames/2/%04d.png"; do
    case "$input" in
    "$vtest") name=vtest.avi ;;
    "$frames/1/"*) name="vtest at 640 x 480" ;;
    *) name="vtest at 1280 x 960" ;;
    esac
    echo "## bgsegment --input $name --method $methods --threads 1"
    segment "$name, threads 1" "$input" "$methods" --threads 1
    echo "## bgsegment --input $name --method $methods --threads all"
    segment "$name, threads all" "$input" "$methods"
done
# FGD and its yardstick without the other three models, so that neither meets its state after
# them; three runs, as one thread's times move with the machine's other load.
for scale in 1 2; do
    name="vtest at 640 x 480"
    [ "$scale" = 1 ] || name="vtest at 1280 x 960"
    for round in 1 2 3; do
        echo "## bgsegment --input $name --method fgd,mog2 --threads 1 (run $round)"
        segment "$name, threads 1, fgd,mog2 only" "$frames/$scale/%04d.png" fgd,mog2 --threads 1
    done
done
# The live program at 30 frames per second.
if command -v xvfb-run >/dev/null; then
    screen="-screen 0 1920x1080x24"
    echo "## bgremoval-sim, its own threads"
    xvfb-run -a -s "$screen" bench/program_cpu.sh "$build/app/bgremoval-sim"
    echo "## bgremoval-sim, BGR_THREADS=$(nproc)"
    BGR_THREADS=$(nproc) xvfb-run -a -s "$screen" bench/program_cpu.sh "$build/app/bgremoval-sim"
else
    echo "## bgremoval-sim: not measured, xvfb-run is not installed"
fi
