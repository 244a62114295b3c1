#!/usr/bin/env bash
# cmake --install as CMake users expect it, with CMake's own messages: a prefix that cannot be
# written fails naming it and leaves nothing; DESTDIR stages the tree below it and nothing at
# the prefix itself, and the staged programs run; a second install over the first succeeds,
# finds every file up to date and leaves the same tree; xargs rm < install_manifest.txt
# leaves no file of ours.
#   install_cases_test.sh BUILD_DIR
set -uo pipefail
build="$(cd "$1" && pwd)"
work="$(mktemp -d /tmp/bgr-install-cases.XXXXXX)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL ($case_name): $*" >&2
    failures=$((failures + 1))
}
# The files (and links) under a folder with their checksums, one per line.
tree() { (cd "$1" && find . ! -type d -print0 | sort -z | xargs -0 -r md5sum); }

case_name="prefix not writable"
# Root writes anywhere but on a read-only file system: mount one where the kernel lets us.
ro="$work/read-only"
mkdir -p "$ro"
if [ "$(id -u)" -ne 0 ]; then
    chmod 555 "$ro"
    out=$(cmake --install "$build" --prefix "$ro/prefix" 2>&1)
    status=$?
    chmod 755 "$ro"
elif unshare --mount true 2>/dev/null; then
    # shellcheck disable=SC2016 # expanded by the inner shell
    out=$(unshare --mount sh -c 'mount -t tmpfs -o ro tmpfs "$1" &&
        cmake --install "$2" --prefix "$1/prefix"' sh "$ro" "$build" 2>&1)
    status=$?
else
    out="" status=skip
fi
if [ "$status" = skip ]; then
    echo "note: ($case_name) root without a mount namespace writes anywhere; not tried" >&2
else
    [ "$status" -ne 0 ] || fail "status 0: $out"
    grep -q "$ro/prefix" <<<"$out" || fail "the message does not name the prefix: $out"
    grep -qE "CMake Error|cannot|Permission denied|Read-only" <<<"$out" || fail "no CMake error: $out"
    [ -z "$(ls -A "$ro")" ] || fail "left $(ls -A "$ro")"
fi

case_name="DESTDIR"
stage="$work/stage"
opt="/opt/bgr-install-cases-$$"
if ! out=$(DESTDIR="$stage" cmake --install "$build" --prefix "$opt" 2>&1); then
    fail "status $?: $out"
else
    [ ! -e "$opt" ] || fail "$opt was written"
    [ -x "$stage$opt/bin/bgsegment" ] || fail "no $stage$opt/bin/bgsegment"
    grep -q "Installing: $stage$opt/bin/bgsegment" <<<"$out" || fail "CMake did not say where: $out"
    # The staged tree is relocatable: it runs where it was staged.
    v=$("$stage$opt/bin/bgsegment" --version 2>&1) || fail "the staged bgsegment: $v"
    libs=$(ldd "$stage$opt/bin/bgsegment" 2>&1)
    grep -q "libbgmodels.* => $stage$opt/" <<<"$libs" ||
        fail "the staged bgsegment takes libbgmodels from elsewhere: $(grep -i bgmodels <<<"$libs" || echo "$libs")"
fi

case_name="second install over the first"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null 2>&1 || fail "the first install failed"
first=$(tree "$prefix")
if ! out=$(cmake --install "$build" --prefix "$prefix" 2>&1); then
    fail "status $?: $out"
else
    grep -q "^-- Installing: " <<<"$out" && fail "files installed again: $(grep -m3 '^-- Installing: ' <<<"$out")"
    grep -q "^-- Up-to-date: $prefix/bin/bgsegment$" <<<"$out" || fail "bgsegment not up to date: $out"
    [ "$(tree "$prefix")" = "$first" ] || fail "the tree changed"
fi

case_name="uninstall by the manifest"
manifest="$build/install_manifest.txt"
if [ ! -s "$manifest" ]; then
    fail "no $manifest"
else
    grep -qv "^$prefix/" "$manifest" && fail "the manifest lists files outside $prefix"
    xargs rm <"$manifest" || fail "xargs rm: status $?"
    left=$(find "$prefix" ! -type d)
    [ -z "$left" ] || fail "left behind: $left"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "read-only prefix, DESTDIR, a second install and an uninstall behave as CMake users expect"
