#!/bin/bash
# Fails when an object file of the FGD model's wider code levels (fgd_rows_avx2, fgd_rows_avx512)
# holds a function that other files may hold too (a weak symbol: a template or inline function)
# outside that level's own namespaces (bgm::detail::<level>, OpenCV's cv::hal_<mode>), with
# instructions of the wider set. The linker keeps one copy of such a function for the whole
# program, and if it kept that one, processors without the set would stop on it in the baseline
# code. A level's object file that the check does not know fails it too.
# Usage: code_levels_check.sh OBJECT...
set -euo pipefail
checked=0
status=0
for obj in "$@"; do
    case "$obj" in
    *fgd_rows_avx2.cpp.o) level=avx2 hal=AVX2 ;;
    *fgd_rows_avx512.cpp.o) level=avx512 hal=AVX512_SKX ;;
    *fgd_rows_baseline.cpp.o) continue ;;
    *fgd_rows_*.cpp.o)
        echo "$obj: a code level this check does not know"
        status=1
        continue
        ;;
    *) continue ;;
    esac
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
