#!/usr/bin/env bash
# cmake --install of the whole build into a temporary prefix: the tree holds every program with
# its man page, the udev rules, libbgmodels with its SONAME, the public headers, the CMake and
# pkg-config files and the Python module; no file names the source or build tree; then
# run_installed.sh runs the programs, the README's Python example and another project's program
# from there, in a mount namespace where the source and build trees are hidden (and no network
# but a loopback that is down), as root or with user namespaces; elsewhere with the trees in place.
#   install_test.sh SOURCE_DIR BUILD_DIR VERSION GENICAM(0|1) MAN_PAGES(0|1)
set -uo pipefail
src="$(cd "$1" && pwd)" build="$(cd "$2" && pwd)" version="$3" genicam="$4" man="$5"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d /tmp/bgr-install.XXXXXX)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

if ! out=$(cmake --install "$build" --prefix "$prefix" 2>&1); then
    echo "FAIL: cmake --install: $out" >&2
    exit 1
fi
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }

# ---- What the tree holds. ----
programs=(bgremoval bgremoval-sim bgremoval-video bgsegment camera-modes camera-modes-sim
    camera-modes-video)
[ "$genicam" = 1 ] && programs+=(bgremoval-genicam camera-modes-genicam genicam-fake-camera)
for p in "${programs[@]}"; do
    [ -x "$prefix/bin/$p" ] || fail "no program bin/$p"
    if [ "$man" = 1 ]; then
        page="$prefix/share/man/man1/$p.1.gz"
        if [ ! -f "$page" ]; then
            fail "no man page for $p"
        elif ! grep -q "^\.SH NAME" <(zcat "$page"); then
            fail "$page has no NAME section"
        fi
    fi
done
expect_files=(lib/udev/rules.d/60-iidc-camera.rules include/bgmodels/bgmodels.h
    include/bgmodels/program_params.h lib/cmake/bgmodels/bgmodelsConfig.cmake
    lib/cmake/bgmodels/bgmodelsConfigVersion.cmake lib/cmake/bgmodels/bgmodelsTargets.cmake
    lib/pkgconfig/bgmodels.pc share/doc/bgremoval/copyright)
for f in "${expect_files[@]}"; do
    [ -f "$prefix/$f" ] || fail "no $f"
done
cmp -s "$src/scripts/60-iidc-camera.rules" "$prefix/lib/udev/rules.d/60-iidc-camera.rules" ||
    fail "the installed udev rules differ from scripts/60-iidc-camera.rules"
lib=$(find "$prefix/lib" -maxdepth 1 -name 'libbgmodels.so.*.*.*' -type f)
if [ -z "$lib" ]; then
    fail "no libbgmodels.so.X.Y.Z in lib/"
else
    soname=$(readelf -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
    if [ -z "$soname" ] || [ ! -L "$prefix/lib/$soname" ]; then
        fail "$lib: SONAME '$soname' has no link"
    fi
    [ -L "$prefix/lib/libbgmodels.so" ] || fail "no libbgmodels.so link for the linker"
fi

# No file names the trees; binaries find their libraries relative to themselves ($ORIGIN).
while IFS= read -r -d '' f; do
    if [ "$(head -c 4 "$f")" = $'\x7fELF' ]; then
        runpath=$(readelf -d "$f" | sed -n 's/.*R\(UN\)*PATH.*\[\(.*\)\]/\2/p')
        case ":$runpath:" in
        *:/*) fail "$f searches an absolute path: $runpath" ;;
        esac
    elif grep -qF -e "$src" -e "$build" "$f"; then
        fail "$f names the source or build tree: $(grep -F -e "$src" -e "$build" "$f" | head -2)"
    fi
done < <(find "$prefix" -type f -print0)

# ---- Run from the tree, with the trees hidden. ----
python="" site=""
if [ -n "$(find "$prefix" -name '*bgmodels*.so' -path '*-packages/*')" ]; then
    python=$(cache BGR_PYTHON)
    site=$(cache BGR_PYTHON_INSTALL_DIR)
    # The README's Python example and what it prints.
    "$python" - "$src/README.md" "$work" <<'EOF' || fail "no Python example in the README"
import pathlib, re, sys
section = pathlib.Path(sys.argv[1]).read_text().split("\n## Python\n", 1)[1].split("\n## ", 1)[0]
code, shown = re.search(r"```python\n(.*?)```\n\n```\n(.*?)```", section, re.S).groups()
pathlib.Path(sys.argv[2], "example.py").write_text(code)
pathlib.Path(sys.argv[2], "example.out").write_text(shown)
EOF
fi
cp -r "$here/consumer" "$here/run_installed.sh" "$work/"
run=(bash "$work/run_installed.sh" "$prefix" "$work" "$version" "$python" "$site")
hide="mount -t tmpfs -o size=1m tmpfs '$src' && { [ -d '$build' ] && mount -t tmpfs -o size=1m tmpfs '$build' || true; }"
ns=()
if unshare --mount --net true 2>/dev/null; then
    ns=(unshare --mount --net)
elif unshare --map-root-user --mount --net true 2>/dev/null; then
    ns=(unshare --map-root-user --mount --net)
fi
if [ ${#ns[@]} -gt 0 ]; then
    # shellcheck disable=SC2016 # expanded by the inner shell
    "${ns[@]}" bash -c "$hide"' && [ ! -e "$0/CMakeLists.txt" ] && exec "$@"' "$src" "${run[@]}" ||
        failures=$((failures + 1))
else
    echo "note: no mount namespace here; the installed tree runs with the trees in place" >&2
    "${run[@]}" || failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "installed into $prefix: ${#programs[@]} programs, libbgmodels $soname, headers, CMake and pkg-config files"
