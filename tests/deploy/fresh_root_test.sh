#!/usr/bin/env bash
# A new machine: on a minimal Debian 12 (debootstrap minbase with git and
# ca-certificates, nothing else), scripts/install-deps.sh installs all that
# the Release build and the Debian package need, and both succeed. Each run
# starts from a pristine copy of a cached root (an overlay whose changes are
# thrown away) and gets this checkout's files, as they are now, copied in.
#
# The run has no network: Debian's packages come from a local archive of the
# ones install-deps.sh installed there once, made (with Debian's archive)
# when the cached root is made and again whenever install-deps.sh changes.
#   fresh_root_test.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

readonly CACHE="${FRESH_ROOT_CACHE:-/var/cache/tabloteka-web-tests/bookworm-minbase}"
readonly DEBS="$CACHE.debs"
readonly MIRROR="${DEBIAN_MIRROR:-http://deb.debian.org/debian}"
readonly ROOT_PACKAGES=git,ca-certificates

# Services that packages start on installation stay off in the copy (the
# usual policy of a root being built); nothing is left running.
readonly POLICY_RC='#!/bin/sh
exit 101'

# The checkout's files (tracked and new, not ignored) into DIR/src.
copy_checkout() {  # copy_checkout DIR
  mkdir -p "$1/src"
  (cd "$REPO" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do [[ -e "$file" ]] && printf '%s\0' "$file"; done |
    tar --null -T - -cf -) | tar -C "$1/src" -xf -
}

# A pristine overlay of the cached root at DIR/root, its changes in DIR.
mount_copy() {  # mount_copy DIR
  mkdir -p "$1/upper" "$1/work" "$1/root"
  mount -t overlay overlay -o "lowerdir=$CACHE,upperdir=$1/upper,workdir=$1/work" "$1/root"
  CLEANUPS+=("umount -l '$1/root'")
  printf '%s\n' "$POLICY_RC" >"$1/root/usr/sbin/policy-rc.d"
  chmod 755 "$1/root/usr/sbin/policy-rc.d"
}

# Runs COMMAND in the copy at DIR/root as a container without init; extra
# systemd-nspawn options before --.
in_copy() {  # in_copy DIR [NSPAWN-OPTIONS...] -- COMMAND...
  local dir="$1"
  shift
  local options=()
  while [[ "$1" != -- ]]; do
    options+=("$1")
    shift
  done
  shift
  systemd-nspawn --quiet -D "$dir/root" --register=no --keep-unit --as-pid2 \
    --setenv=DEBIAN_FRONTEND=noninteractive "${options[@]}" -- "$@" </dev/null
}

fingerprint() { sha256sum "$REPO/scripts/install-deps.sh" | cut -d' ' -f1; }

# The cached root and the local archive of what install-deps.sh installs
# there; both need Debian's archive, so this runs before the namespaces.
prepare() {
  mkdir -p "$(dirname "$CACHE")"
  exec 9>"$CACHE.lock"
  flock 9
  if [[ "$(cat "$CACHE/.tabloteka-root" 2>/dev/null)" != "$ROOT_PACKAGES" ]]; then
    log "debootstrap a minimal bookworm into $CACHE (once)"
    rm -rf "$CACHE" "$DEBS"
    debootstrap --variant=minbase --include="$ROOT_PACKAGES" bookworm "$CACHE" "$MIRROR" \
      >"$CACHE.log" 2>&1 || { tail -20 "$CACHE.log"; die "debootstrap failed"; }
    echo "$ROOT_PACKAGES" >"$CACHE/.tabloteka-root"
  fi
  if [[ "$(cat "$DEBS/.install-deps" 2>/dev/null)" == "$(fingerprint)" ]]; then
    return
  fi
  log "collect the packages install-deps.sh installs on a minimal root (once per version of it)"
  local work
  work="$(mktemp -d /tmp/tabloteka-fresh-root.XXXXXX)"
  # In a mount namespace of its own, so that the overlay goes with it.
  unshare -m -- bash "$0" --collect "$work" >"$work/install.log" 2>&1 ||
    { tail -30 "$work/install.log"; rm -rf "$work"; die "install-deps.sh with Debian's archive failed"; }
  rm -rf "$DEBS"
  mkdir -p "$DEBS"
  mv "$work"/upper/var/cache/apt/archives/*.deb "$DEBS/"
  rm -rf "$work"
  (cd "$DEBS" && dpkg-scanpackages --multiversion . /dev/null 2>/dev/null | gzip -9 >Packages.gz)
  fingerprint >"$DEBS/.install-deps"
}

use_cgroup2() {  # what systemd-nspawn wants at /sys/fs/cgroup; in a private mount namespace
  if [[ "$(stat -f -c %T /sys/fs/cgroup)" != cgroup2fs ]]; then
    umount -R /sys/fs/cgroup
    mount -t cgroup2 cgroup2 /sys/fs/cgroup
  fi
}

# With the host's network: install-deps.sh in a copy, fetching from Debian's
# archive; the packages stay in WORK/upper/var/cache/apt/archives.
if [[ "${1:-}" == --collect ]]; then
  mount --make-rprivate /
  use_cgroup2
  private_nspawn_state
  mount_copy "$2"
  copy_checkout "$2/root/root"
  in_copy "$2" -- bash /root/src/scripts/install-deps.sh
  umount "$2/root"
  exit 0
fi

if [[ "${DEPLOY_TEST_NETNS:-}" != 1 ]]; then
  [[ "$(id -u)" -eq 0 ]] || die "needs root"
  prepare
  exec 9>&-
  # Private network, mounts and processes: the overlay and anything the
  # copy started end with this script.
  exec env DEPLOY_TEST_NETNS=1 unshare -m -n -p -f --mount-proc -- bash -c \
    'ip link set lo up && mount --make-rprivate / && exec "$@"' bash "$0" "$@"
fi

use_cgroup2
private_nspawn_state
scratch_dir dir
mount_copy "$dir"
copy_checkout "$dir/root/root"
# Debian's archive as the copy sees it: the local one.
echo "deb [trusted=yes] file:/srv/debs ./" >"$dir/root/etc/apt/sources.list"
rm -f "$dir"/root/etc/apt/sources.list.d/*
mkdir -p "$dir/root/srv/debs"
in_copy "$dir" --bind-ro="$DEBS:/srv/debs" -- true || die "the container did not start"

start=$SECONDS
log "scripts/install-deps.sh"
if in_copy "$dir" --bind-ro="$DEBS:/srv/debs" -- bash /root/src/scripts/install-deps.sh >"$dir/install.log" 2>&1; then
  echo "ok: install-deps.sh ($((SECONDS - start)) s, $(grep -c '^Setting up ' "$dir/install.log") packages)"
else
  cat "$dir/install.log"
  die "install-deps.sh failed on a minimal root"
fi
# Into a file, not through a pipe: the container must have ended before the
# next one starts on the same root.
in_copy "$dir" -- bash /root/src/scripts/install-deps.sh >"$dir/install-again.log" 2>&1 || true
check "a second run of install-deps.sh finds everything" grep -q 'all packages are installed' "$dir/install-again.log"

start=$SECONDS
log "scripts/build.sh (Release)"
if in_copy "$dir" -- bash /root/src/scripts/build.sh >"$dir/build.log" 2>&1; then
  echo "ok: Release build ($((SECONDS - start)) s)"
else
  tail -50 "$dir/build.log"
  die "the Release build failed on a minimal root"
fi

log "cpack -G DEB"
if in_copy "$dir" --chdir=/root/src/build -- cpack -G DEB --config CPackConfig.cmake -B /root/package \
  >"$dir/cpack.log" 2>&1; then
  debs=("$dir"/root/root/package/tabloteka-web_*_amd64.deb)
  check "the package is built" test -s "${debs[0]}"
else
  cat "$dir/cpack.log"
  fail "cpack -G DEB failed on a minimal root"
fi

finish
