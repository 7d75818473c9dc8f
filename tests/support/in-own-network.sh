#!/usr/bin/env bash
# in-own-network.sh [--resource-lock NAME] COMMAND [ARG...]
# in-own-network.sh --probe
#
# Runs COMMAND, and every process it starts, in a network namespace of its own whose loopback is
# up, so that a server it binds to 127.0.0.1 (Aravis' GigE Vision fake camera answers on
# 127.0.0.1:3956) meets no other copy on the machine. The device lock and kept-settings files
# go to a private folder too, since the cameras they belong to are private to the namespace, and
# so does GoogleTest's temporary folder, where a test may write a file of a fixed name.
#
# Root gets a plain network namespace. Any other user (or root without CAP_SYS_ADMIN) gets one
# inside a user namespace, where mapped root brings the loopback up; COMMAND then runs under the
# user's own uid again, so it has the capabilities it would have had outside (Aravis receives
# through a packet socket only with CAP_NET_RAW). A user namespace can only be entered by a
# process without threads, hence this wrapper rather than a call inside the test.
#
# Where no namespace can be made (or VARNHOLT_OWN_NETWORK=off), COMMAND runs on the machine's
# loopback, one such command at a time on the machine, and a line on standard error says so;
# NAME is the CTest resource lock that serialises them in the build, to be named in that line.
# --probe exits 0 when a namespace can be made, otherwise prints why and exits 1.
set -euo pipefail

# A folder, since any user may lock a folder that another user made (not so a file in /tmp).
shared_loopback_lock=/tmp/varnholt-shared-loopback

# Inside the new namespace, as (mapped) root: loopback up, then COMMAND as UID:GID.
if [ "${1-}" = --inside ]; then
  uid=$2 gid=$3
  shift 3
  PATH=$PATH:/usr/sbin:/sbin ip link set lo up
  if [ "$uid" = 0 ]; then exec "$@"; fi
  exec unshare --user --map-user="$uid" --map-group="$gid" -- "$@"
fi

# Sets namespace to the unshare options that give a namespace here, or reason to why none.
choose() {
  namespace=() reason=
  local failure
  if [ "${VARNHOLT_OWN_NETWORK-}" = off ]; then
    reason="VARNHOLT_OWN_NETWORK=off"
  elif ! PATH=$PATH:/usr/sbin:/sbin command -v ip >/dev/null; then
    reason="ip (iproute2) is not installed"
  elif [ "$(id -u)" = 0 ] && failure=$(enter --net -- true 2>&1); then
    namespace=(--net)
  elif failure=$(enter --user --map-root-user --net -- true 2>&1); then
    namespace=(--user --map-root-user --net)
  else
    reason=$(echo "${failure:-unshare failed}" | tail -n 1)
  fi
}

# enter UNSHARE_OPTION... -- COMMAND [ARG...]
enter() {
  local options=()
  while [ "$1" != -- ]; do
    options+=("$1")
    shift
  done
  shift
  unshare "${options[@]}" -- "$BASH" "$0" --inside "$(id -u)" "$(id -g)" "$@"
}

if [ "${1-}" = --probe ]; then
  choose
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
mkdir "$private/locks" "$private/state" "$private/tmp"
export ZQ_DEVICE_LOCK_DIR=$private/locks ZQ_DEVICE_STATE_DIR=$private/state
export TEST_TMPDIR=$private/tmp

choose
if [ -z "$reason" ]; then
  enter "${namespace[@]}" -- "$@" && status=0 || status=$?
  exit "$status"
fi

serialised="flock $shared_loopback_lock"
[ -n "$resource_lock" ] && serialised="CTest resource lock $resource_lock, $serialised"
echo "in-own-network: no network namespace of its own ($reason): runs on the machine's" \
  "loopback, one at a time ($serialised)" >&2
mkdir -p "$shared_loopback_lock"
flock "$shared_loopback_lock" "$@" && status=0 || status=$?
exit "$status"
