#!/usr/bin/env bash
# Runs a command in a network namespace of its own with only the loopback interface up, so that
# GigE Vision discovery (a broadcast on every interface) and streaming reach nothing beyond this
# machine. Before and after the command it shows that the namespace has no interface but lo, so
# nothing can have left by another one, and prints lo's packet counts. Exits 77 (the test is
# skipped) when no namespace can be made: as root through unshare --net, otherwise through a
# user namespace where the system allows one.
set -uo pipefail

if [ "${BGR_NETNS:-}" != "inside" ]; then
    for how in "unshare --net" "unshare --user --map-root-user --net"; do
        # shellcheck disable=SC2086 # the words of $how are the command
        if $how true 2>/dev/null; then
            # shellcheck disable=SC2086
            BGR_NETNS=inside exec $how "$0" "$@"
        fi
    done
    echo "netns_run: cannot make a network namespace (needs root or user namespaces)" >&2
    exit 77
fi

if ! ip link set lo up; then
    echo "netns_run: cannot bring lo up (is iproute2 installed?)" >&2
    exit 77
fi

only_lo() {
    local others
    others=$(ip -o link show | awk -F': ' '$2 != "lo" { printf " %s", $2 }')
    if [ -n "$others" ]; then
        echo "netns_run: interfaces other than lo in the namespace: $others" >&2
        return 1
    fi
}

only_lo || exit 1
"$@"
status=$?
only_lo || exit 1
sent=$(ip -s link show lo | awk '/TX:/ { getline; print $2; exit }')
echo "netns_run: the namespace has lo alone; lo sent $sent packets"
exit $status
