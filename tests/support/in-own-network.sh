#!/usr/bin/env bash
# in-own-network.sh [--resource-lock NAME] COMMAND [ARG...]
# in-own-network.sh --probe
#
# Runs COMMAND, and every process it starts, in a network namespace of its own whose loopback is
# up, so that a server it binds to 127.0.0.1 (Aravis' GigE Vision fake camera answers on
# 127.0.0.1:3956) meets no other copy on the machine. The device lock and kept-settings files
# go to a private folder too, since the cameras they belong to are private to the namespace.
#
# Root gets a plain network namespace. Any other user gets one inside a user namespace, where
# mapped root brings the loopback up; COMMAND then runs under the user's own uid again, so it
# has the capabilities it would have had outside (Aravis receives through a packet socket only
# with CAP_NET_RAW). The namespace must be made here, before anything starts a thread.
#
# Where no namespace can be made (or VARNHOLT_OWN_NETWORK=off), COMMAND runs on the machine's
# loopback, one such command at a time on the machine, and a line on standard error says so;
# NAME is the CTest resource lock that serialises them in the build, to be named in that line.
# --probe exits 0 when a namespace can be made, otherwise prints why and exits 1.
set -euo pipefail

shared_loopback_lock=/tmp/varnholt-shared-loopback.lock

# Inside the new namespace, as (mapped) root: loopback up, then COMMAND as UID:GID.
if [ "${1-}" = --inside ]; then
  uid=$2 gid=$3
  shift 3
  PATH=$PATH:/usr/sbin:/sbin ip link set lo up
  if [ "$uid" = 0 ]; then exec "$@"; fi
  exec unshare --user --map-user="$uid" --map-group="$gid" -- "$@"
fi

enter() {
  if [ "$(id -u)" = 0 ]; then
    unshare --net -- "$BASH" "$0" --inside 0 0 "$@"
  else
    unshare --user --map-root-user --net -- "$BASH" "$0" --inside "$(id -u)" "$(id -g)" "$@"
  fi
}

# Prints why no namespace can be made, or nothing.
obstacle() {
  if [ "${VARNHOLT_OWN_NETWORK-}" = off ]; then
    echo "VARNHOLT_OWN_NETWORK=off"
  elif ! PATH=$PATH:/usr/sbin:/sbin command -v ip >/dev/null; then
    echo "ip (iproute2) is not installed"
  elif ! failure=$(enter true 2>&1); then
    echo "${failure:-unshare failed}" | tail -n 1
  fi
}

if [ "${1-}" = --probe ]; then
  reason=$(obstacle)
  [ -z "$reason" ] && exit 0
  echo "$reason" >&2
  exit 1
fi

resource_lock=
if [ "${1-}" = --resource-lock ]; then
  resource_lock=$2
  shift 2
fi

private=$(mktemp -d "${TMPDIR:-/tmp}/varnholt-own-network.XXXXXX")
trap 'rm -rf "$private"' EXIT
mkdir "$private/locks" "$private/state"
export ZQ_DEVICE_LOCK_DIR=$private/locks ZQ_DEVICE_STATE_DIR=$private/state

reason=$(obstacle)
if [ -z "$reason" ]; then
  enter "$@" && status=0 || status=$?
  exit "$status"
fi

serialised="flock $shared_loopback_lock"
[ -n "$resource_lock" ] && serialised="CTest resource lock $resource_lock, $serialised"
echo "in-own-network: no network namespace of its own ($reason): runs on the machine's" \
  "loopback, one at a time ($serialised)" >&2
flock "$shared_loopback_lock" "$@" && status=0 || status=$?
exit "$status"
