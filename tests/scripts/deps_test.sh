#!/usr/bin/env bash
# scripts/deps with every package missing, as root, as a user with sudo and as a user without,
# and with a failing apt-get. dpkg-query, dpkg, apt-get, sudo and id are replaced by recorders
# on a PATH that holds nothing else (but grep), so nothing is installed and no network is used;
# each case checks the commands the script would have run, its status and its message.
set -uo pipefail

deps="$1"
bash_bin="$(command -v bash)"
grep_bin="$(command -v grep)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL ($case_name): $*" >&2
    failures=$((failures + 1))
}

# make_bin DIR UID WITH_SUDO APT_STATUS INSTALLED: a PATH directory of recorders. Each appends
# its command line to DIR/log; apt-get also notes DEBIAN_FRONTEND and ends with APT_STATUS for
# "install"; dpkg-query reports every package missing, or all installed when INSTALLED is 1.
make_bin() {
    local dir="$1" uid="$2" with_sudo="$3" apt_status="$4" installed="$5"
    mkdir -p "$dir/bin"
    : >"$dir/log"
    ln -s "$grep_bin" "$dir/bin/grep"
    cat >"$dir/bin/id" <<RECORDER
#!$bash_bin
[ "\$1" = "-u" ] && echo $uid
RECORDER
    cat >"$dir/bin/dpkg-query" <<RECORDER
#!$bash_bin
echo "dpkg-query \$*" >>"$dir/log"
if [ "$installed" = 1 ]; then printf 'install ok installed'; exit 0; fi
echo "dpkg-query: no packages found matching \${*: -1}" >&2
exit 1
RECORDER
    cat >"$dir/bin/dpkg" <<RECORDER
#!$bash_bin
echo "dpkg \$*" >>"$dir/log"
RECORDER
    cat >"$dir/bin/apt-get" <<RECORDER
#!$bash_bin
echo "apt-get \$* [DEBIAN_FRONTEND=\${DEBIAN_FRONTEND:-}]" >>"$dir/log"
if [ "\$1" = "install" ]; then exit $apt_status; fi
RECORDER
    if [ "$with_sudo" = 1 ]; then
        cat >"$dir/bin/sudo" <<RECORDER
#!$bash_bin
echo "sudo \$1" >>"$dir/log"
shift
exec "\$@"
RECORDER
    fi
    chmod +x "$dir/bin/"*
}

# run_case NAME UID WITH_SUDO APT_STATUS INSTALLED: runs scripts/deps; sets status, log, err.
run_case() {
    case_name="$1"
    local dir="$work/$1"
    make_bin "$dir" "$2" "$3" "$4" "$5"
    env -i PATH="$dir/bin" HOME="$dir" "$bash_bin" "$deps" >"$dir/out" 2>"$dir/err"
    status=$?
    log="$(cat "$dir/log")"
    err="$(cat "$dir/err")"
}

expect_status() {
    [ "$status" -eq "$1" ] || fail "status $status, expected $1; stderr: $err"
}
# The log without its many package queries, for a failure message.
commands() { "$grep_bin" -v '^dpkg-query' <<<"$log"; }
expect_log() { # a line the log must hold (a fixed string)
    "$grep_bin" -qxF -- "$1" <<<"$log" || fail "no '$1' in the log:"$'\n'"$(commands)"
}
expect_no_log() { # an extended regular expression no log line may match
    if "$grep_bin" -qE -- "$1" <<<"$log"; then fail "'$1' in the log:"$'\n'"$(commands)"; fi
}
expect_err() {
    "$grep_bin" -qF -- "$1" <<<"$err" || fail "stderr lacks '$1': $err"
}

# The package list as the script holds it, in order, for the exact install line.
packages="$(sed -n '/^packages=(/,/^)/p' "$deps" | sed '1d;$d' | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')"
[ -n "$packages" ] || { echo "FAIL: no package list in $deps" >&2; exit 1; }
first="${packages%% *}"

run_case root 0 0 0 0
expect_status 0
expect_log "dpkg-query -W -f=\${Status} $first"
expect_log "apt-get update -qq [DEBIAN_FRONTEND=noninteractive]"
expect_log "apt-get install -y -qq --no-install-recommends $packages [DEBIAN_FRONTEND=noninteractive]"
expect_no_log '^sudo'

run_case user_with_sudo 1000 1 0 0
expect_status 0
expect_log "sudo -E"
expect_log "apt-get update -qq [DEBIAN_FRONTEND=noninteractive]"
expect_log "apt-get install -y -qq --no-install-recommends $packages [DEBIAN_FRONTEND=noninteractive]"
[ "$("$grep_bin" -c '^sudo -E$' <<<"$log")" -eq 2 ] || fail "not every apt-get through sudo -E:"$'\n'"$(commands)"

run_case user_without_sudo 1000 0 0 0
expect_status 1
expect_no_log '^apt-get'
expect_err "need root or sudo to install: $packages"

run_case failing_install 0 0 100 0
expect_status 100
expect_err "failed with status 100; packages tried: $packages"

run_case all_installed 1000 0 0 1
expect_status 0
expect_no_log '^(apt-get|sudo)'

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "scripts/deps: root, sudo, no sudo, failing apt-get and nothing missing behave as expected"
