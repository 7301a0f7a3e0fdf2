#!/usr/bin/env bash
# Readiness for Type=notify: with NOTIFY_SOCKET set, the site sends READY=1
# once its listener accepts connections, and only then; to a socket path
# and to a name in the abstract namespace ('@' first), as a manager may give
# either.
#   readiness_test.sh WEB_BINARY
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
in_private_network "$@"
readonly WEB="$(realpath "$1")"

scratch_dir dir
mkdir -p "$dir/site/web/tpl"
cp "$REPO"/web/tpl/*.html "$dir/site/web/tpl/"

# notified KIND NOTIFY_SOCKET: plays the service manager on NOTIFY_SOCKET,
# starts the site with it, receives one datagram, then checks the port and
# stops the site.
notified() {
  local kind="$1" notify="$2" out="$dir/received-${1// /-}"
  perl -MIO::Socket::UNIX -MSocket -e '
    my ($path, $out) = @ARGV;
    $path =~ s/^@/\0/;
    my $s = IO::Socket::UNIX->new(Type => SOCK_DGRAM, Local => $path) or die "socket: $!";
    open(my $ready, ">", "$out.ready") or die; close($ready);
    local $SIG{ALRM} = sub { die "no notification within 20 s\n" };
    alarm 20;
    $s->recv(my $msg, 4096);
    my $c = IO::Socket::INET->new(PeerAddr => "127.0.0.1:8080");
    open(my $f, ">", $out) or die;
    print $f $msg, "\n", ($c ? "listening" : "not listening"), "\n";' "$notify" "$out" &
  local manager=$!
  PIDS_TO_STOP+=("$manager")
  for _ in $(seq 100); do [[ -e "$out.ready" ]] && break; sleep 0.05; done
  (cd "$dir/site" && exec env NOTIFY_SOCKET="$notify" "$WEB" >/dev/null 2>&1) &
  local site=$!
  PIDS_TO_STOP+=("$site")
  wait "$manager" || true
  check "$kind: READY=1 sent" [ "$(sed -n 1p "$out" 2>/dev/null)" = READY=1 ]
  check "$kind: listener up when READY=1 arrived" [ "$(sed -n 2p "$out" 2>/dev/null)" = listening ]
  kill "$site" 2>/dev/null || true
  wait "$site" 2>/dev/null || true
}

notified "socket path" "$dir/notify.sock"
notified "abstract name" "@tabloteka-readiness-test-$$"

finish
