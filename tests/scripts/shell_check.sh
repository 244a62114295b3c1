#!/usr/bin/env bash
# bash -n and shellcheck on every shell script of the source tree: the files whose first line
# names sh or bash, and every *.sh, outside build folders and .git.
set -uo pipefail
root="$1"
if ! command -v shellcheck >/dev/null; then
    echo "shellcheck is not installed (scripts/deps installs it)" >&2
    exit 77
fi
scripts=()
while IFS= read -r -d '' f; do
    if [[ "$f" == *.sh ]] || head -n 1 "$f" | grep -qE '^#!.*\b(ba)?sh\b'; then
        scripts+=("$f")
    fi
done < <(find "$root" \( -name .git -o -type d -name 'build*' \) -prune -o -type f -print0)
[ ${#scripts[@]} -gt 0 ] || { echo "no shell scripts found under $root" >&2; exit 1; }
status=0
for f in "${scripts[@]}"; do
    bash -n "$f" || status=1
done
shellcheck -x "${scripts[@]}" || status=1
echo "checked ${#scripts[@]} scripts"
exit $status
