#!/usr/bin/env bash
# scripts/package into a temporary folder (lintian's errors fail it there), then the package:
# every program with its man page, the udev rules, libbgmodels with its links, the headers, the
# CMake and pkg-config files, the Python module where Debian's interpreter reads it, the
# copyright; dependencies that dpkg-shlibdeps found (libc6, OpenCV's libraries), which apt
# resolves here; no search path in any binary and no file naming the trees it was built from.
#   package_test.sh SOURCE_DIR
set -uo pipefail
src="$(cd "$1" && pwd)"
for tool in cpack dpkg-deb dpkg-shlibdeps; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/deps)" >&2; exit 77; }
done
work="$(mktemp -d /tmp/bgr-package.XXXXXX)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

jobs=$(nproc)
[ "$jobs" -gt 4 ] && jobs=4
if ! out=$(BGR_SKIP_DEPS=1 BGR_JOBS=$jobs "$src/scripts/package" "$work/build" 2>&1); then
    echo "FAIL: scripts/package: $out" >&2
    exit 1
fi
deb=$(tail -n 1 <<<"$out")
[ -f "$deb" ] || { echo "FAIL: scripts/package named no package: $out" >&2; exit 1; }
case "$(basename "$deb")" in
bgremoval_*_*.deb) ;;
*) fail "the package is named $(basename "$deb")" ;;
esac
if command -v lintian >/dev/null; then
    grep -q "^E: " <<<"$out" && fail "lintian errors: $(grep '^E: ' <<<"$out")"
else
    echo "note: lintian is not installed; not checked" >&2
fi

listing=$(dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|')
has() { grep -qxE "$1" <<<"$listing" || fail "the package lacks $1"; }
for p in bgremoval bgremoval-sim bgremoval-video bgremoval-genicam bgsegment camera-modes \
    camera-modes-sim camera-modes-video camera-modes-genicam genicam-fake-camera; do
    has "/usr/bin/$p"
    has "/usr/share/man/man1/$p\.1\.gz"
done
for f in /usr/lib/udev/rules.d/60-iidc-camera.rules /usr/include/bgmodels/bgmodels.h \
    '/usr/lib/[^/]+/libbgmodels\.so\.[0-9]+\.[0-9]+\.[0-9]+' '/usr/lib/[^/]+/libbgmodels\.so' \
    '/usr/lib/[^/]+/cmake/bgmodels/bgmodelsConfig\.cmake' \
    '/usr/lib/[^/]+/cmake/bgmodels/bgmodelsTargets\.cmake' \
    '/usr/lib/[^/]+/pkgconfig/bgmodels\.pc' \
    '/usr/lib/python3/dist-packages/bgmodels/_bgmodels\..*\.so' \
    /usr/share/doc/bgremoval/copyright '/usr/share/doc/bgremoval/changelog\.gz'; do
    has "$f"
done
outside=$(grep -vE '^/$|^/usr/$|^/usr/(bin|include|lib|share)(/.*)?$' <<<"$listing")
[ -z "$outside" ] || fail "files outside /usr/bin, include, lib and share: $outside"

depends=$(dpkg-deb -f "$deb" Depends)
for d in libc6 libopencv-core; do
    grep -q "$d" <<<"$depends" || fail "Depends lacks $d (dpkg-shlibdeps): $depends"
done
grep -q "Apache-2.0" <(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/bgremoval/copyright) ||
    fail "the copyright file does not name the Apache License 2.0"

# Nothing names the trees; no binary carries a search path (the libraries are the system's).
dpkg-deb -x "$deb" "$work/root"
named=$(grep -rlF -e "$src" -e "$work/build" "$work/root")
[ -z "$named" ] || fail "files naming the source or build tree: $named"
while IFS= read -r -d '' f; do
    [ "$(head -c 4 "$f")" = $'\x7fELF' ] || continue
    if grep -qE 'R(UN)?PATH' <(readelf -d "$f"); then fail "${f#"$work/root"} has a search path"; fi
done < <(find "$work/root" -type f -print0)

# apt resolves its dependencies on this system (a simulation: nothing is installed).
if command -v apt-get >/dev/null; then
    apt=$(apt-get install --simulate --no-install-recommends "$deb" 2>&1) ||
        fail "apt-get cannot install it: $apt"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "$(basename "$deb"): $(wc -l <<<"$listing") entries; Depends: $depends"
