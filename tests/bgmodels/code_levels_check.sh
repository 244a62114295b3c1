#!/bin/bash
# Fails when an object file of a wider code level (NAME.<level>.cpp.o, which bgr_dispatched_file
# generates, see bgmodels/code_levels.cmake) holds a function that other files may hold too (a weak
# symbol: a template or inline function) outside that level's own namespaces (bgm::detail::<level>,
# OpenCV's cv::hal_<mode>), with instructions of the wider set. The linker keeps one copy of such a
# function for the whole program, and if it kept that one, processors without the set would stop on
# it in the baseline code. A dispatched object file of a level the check is not told of fails it
# too.
# Usage: code_levels_check.sh LEVEL=MODE... -- OBJECT...   (MODE: OpenCV's name of the level)
set -euo pipefail
declare -A modes
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    modes[${1%%=*}]=${1#*=}
    shift
done
[ "${1:-}" = "--" ] && shift
checked=0
status=0
for obj in "$@"; do
    case "$obj" in
    */generated/bgmodels/*.cpp.o) ;;
    *) continue ;;
    esac
    level=${obj%.cpp.o}
    level=${level##*.}
    [ "$level" = baseline ] && continue
    if [ -z "${modes[$level]:-}" ]; then
        echo "$obj: a code level this check is not told of"
        status=1
        continue
    fi
    hal=${modes[$level]}
    checked=$((checked + 1))
    weak=$(mktemp)
    nm -C "$obj" | awk '$2 ~ /^[WVu]$/ { sub(/^[0-9a-f]* *[WVu] /, ""); print }' >"$weak"
    found=$(objdump -d -C --no-show-raw-insn "$obj" | awk -v level="$level" -v halns="hal_$hal::" -v weakfile="$weak" '
        BEGIN { while ((getline name < weakfile) > 0) weak[name] = 1; }
        /^[0-9a-f]+ <.*>:$/ { fn = substr($0, index($0, "<") + 1); sub(/>:$/, "", fn); next }
        fn != "" && /\tv[a-z0-9]+ / && /%[xyz]mm|%k[0-7]/ {
            if ((fn in weak) && index(fn, "detail::" level "::") == 0 && index(fn, halns) == 0 &&
                index(fn, "(anonymous namespace)") == 0 && !(fn in seen)) { seen[fn] = 1; print fn }
        }')
    rm -f "$weak"
    if [ -n "$found" ]; then
        echo "$obj: shared functions built with the wider instruction set:"
        while IFS= read -r fn; do echo "  $fn"; done <<<"$found"
        status=1
    fi
done
if [ "$checked" -eq 0 ]; then
    echo "no object files of the wider code levels given"
    exit 1
fi
[ "$status" -eq 0 ] && echo "$checked object files checked: no shared function built with a wider set"
exit "$status"
