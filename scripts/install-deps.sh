#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need, as
# root or through sudo. Does nothing when they are all present already.
# Arguments name more packages to install beside them (the whole-site
# benchmark passes its own, gnuplot among them).
set -euo pipefail

readonly PACKAGES=(
  g++
  # The sanitizer and fuzzing build (scripts/test-sanitizers.sh): clang with
  # its ASan/UBSan runtimes and libFuzzer.
  clang
  libclang-rt-14-dev
  cmake
  make
  pkg-config
  # Zone rules: the host's local date and the date tests read them.
  tzdata
  libboost-dev
  libpq-dev
  # The server's allocator: returns memory after large pages.
  libjemalloc-dev
  postgresql-15
  postgresql-client-15
  libgtest-dev
  libbenchmark-dev
  # Drives the whole-site load benchmark (bench/site).
  wrk
  # Readiness notification to systemd (sd_notify); the header whose switch
  # keeps gnutls (loaded by libpq's LDAP library) from initialising itself in
  # the server; article rows as JSON for the template checker.
  libsystemd-dev
  libgnutls28-dev
  nlohmann-json3-dev
  # The Debian package (cpack -G DEB works out its dependencies with
  # dpkg-shlibdeps) and the deployment tests: the unit checked by
  # systemd-analyze, nginx in front, a fresh Debian 12 booted in a container,
  # the scale-out shape with PgBouncer and HAProxy, the diagram in docs/.
  dpkg-dev
  # CPack's DEB generator asks file(1) about every file it packages.
  file
  systemd
  systemd-container
  debootstrap
  nginx
  pgbouncer
  haproxy
  curl
  iproute2
  # pgrep finds the container's init; a minimal Debian has no procps.
  procps
  perl
  graphviz
  "$@"
)
# Installing these starts their system-wide services; the tests run their own
# in private network namespaces, so what this script installs is stopped.
readonly SERVICES_TO_STOP=(nginx pgbouncer haproxy)
# The demo and the tests run PostgreSQL clusters of their own; the system-wide
# cluster that Debian would create on installation would sit on port 5432.
readonly NO_MAIN_CLUSTER_CONF=/etc/postgresql-common/createcluster.d/50-no-main-cluster.conf

is_installed() {
  [[ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" == "install ok installed" ]]
}

missing=()
for package in "${PACKAGES[@]}"; do
  is_installed "$package" || missing+=("$package")
done

if ((${#missing[@]} == 0)); then
  echo "install-deps: all packages are installed"
  exit 0
fi

as_root=()
if [[ "$(id -u)" -ne 0 ]]; then
  command -v sudo >/dev/null 2>&1 || {
    echo "install-deps: missing packages (${missing[*]}); run as root or install sudo" >&2
    exit 1
  }
  as_root=(sudo)
fi

echo "install-deps: installing ${missing[*]}"
if ! is_installed postgresql-15 && [[ ! -e "$NO_MAIN_CLUSTER_CONF" ]]; then
  "${as_root[@]}" mkdir -p "$(dirname "$NO_MAIN_CLUSTER_CONF")"
  echo "create_main_cluster = false" | "${as_root[@]}" tee "$NO_MAIN_CLUSTER_CONF" >/dev/null
fi
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y --no-install-recommends "${missing[@]}"

if [[ -d /run/systemd/system ]]; then
  for service in "${SERVICES_TO_STOP[@]}"; do
    if [[ " ${missing[*]} " == *" $service "* ]]; then
      "${as_root[@]}" systemctl disable --now "$service" >/dev/null 2>&1 || true
    fi
  done
fi
