#!/usr/bin/env bash
# The installed tree on its own: run from a copy outside the source tree, by install_test.sh,
# with the source and build trees hidden where a mount namespace can be made.
#   run_installed.sh PREFIX WORK VERSION PYTHON SITE_DIR
# PYTHON is empty when no Python module was built. WORK holds the README's Python example
# (example.py, example.out) and the other project (consumer/).
set -uo pipefail
prefix="$1" work="$2" version="$3" python="$4" site="$5"
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Nothing may come from outside the prefix but the system's libraries.
unset LD_LIBRARY_PATH PYTHONPATH
cd "$work" || exit 1

out=$("$prefix/bin/bgremoval-sim" --version 2>&1) || fail "bgremoval-sim --version: status $?"
[ "$out" = "bgremoval-sim $version" ] || fail "bgremoval-sim --version printed '$out'"

out=$("$prefix/bin/bgsegment" --input scene:still --frames 20 --method fgd,mog2 --quiet 2>&1) ||
    fail "bgsegment: status $?: $out"
for method in fgd mog2; do
    grep -qE "^$method +20 " <<<"$out" || fail "bgsegment printed no $method row of 20 frames: $out"
done

# Every binary takes libbgmodels from the prefix, and finds every library it needs.
while IFS= read -r -d '' f; do
    [ "$(head -c 4 "$f")" = $'\x7fELF' ] || continue
    libs=$(ldd "$f" 2>&1)
    if grep -q "not found" <<<"$libs"; then fail "$f: $(grep 'not found' <<<"$libs")"; fi
    if grep -q libbgmodels <<<"$libs" && ! grep -q "libbgmodels[^ ]* => $prefix/" <<<"$libs"; then
        fail "$f takes libbgmodels from elsewhere: $(grep libbgmodels <<<"$libs")"
    fi
done < <(find "$prefix" -type f -print0)

frames=()
if [ -n "$python" ]; then
    export PYTHONPATH="$prefix/$site"
    mkdir -p py
    if ! out=$(cd py && "$python" ../example.py 2>&1); then fail "the Python example: $out"; fi
    [ "$out" = "$(cat example.out)" ] || fail "the Python example printed '$out', not '$(cat example.out)'"
    # Scene frames for the C++ program, and the Python module's own count on them.
    mkdir -p frames
    expected=$("$python" - <<'EOF'
import cv2, bgmodels
scene = bgmodels.Scene("still", seed=1)
frames = [scene.render(i)[0] for i in range(40)]
for i, frame in enumerate(frames):
    cv2.imwrite(f"frames/{i:04d}.png", frame)
fgd = bgmodels.FGD(frames[0])
for frame in frames[1:]:
    mask = fgd.apply(frame)
print(int((mask > 0).sum()))
EOF
    ) || fail "rendering the scene frames with the installed module: $expected"
    frames=(frames/*.png)
fi

# Another project: find_package(bgmodels), then pkg-config.
if ! out=$(cmake -S consumer -B consumer-build -G Ninja -DCMAKE_PREFIX_PATH="$prefix" 2>&1 &&
    cmake --build consumer-build 2>&1); then
    fail "the other project does not build against the installed package: $out"
elif [ ${#frames[@]} -gt 0 ]; then
    got=$(consumer-build/fgd_frames "${frames[@]}") || fail "fgd_frames: status $?"
    if [ "$got" != "$expected" ] || [ "$got" -le 0 ]; then
        fail "FGD through the C++ package counted '$got' foreground pixels, the module '$expected'"
    fi
fi
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
# shellcheck disable=SC2046 # pkg-config's words are the compiler's arguments
if ! out=$(c++ -std=c++17 -o fgd_frames_pc consumer/fgd_frames.cpp \
    $(pkg-config --cflags --libs bgmodels) -lopencv_imgcodecs \
    -Wl,-rpath,"$(pkg-config --variable=libdir bgmodels)" 2>&1); then
    fail "the program does not build with pkg-config's flags: $out"
elif [ ${#frames[@]} -gt 0 ]; then
    got=$(./fgd_frames_pc "${frames[@]}") || fail "fgd_frames_pc: status $?"
    [ "$got" = "$expected" ] || fail "the pkg-config build counted '$got', the module '$expected'"
fi

[ "$failures" -eq 0 ] || exit 1
echo "run from $prefix: the programs, the Python example, find_package(bgmodels) and pkg-config"
