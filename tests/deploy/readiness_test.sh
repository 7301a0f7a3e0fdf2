#!/usr/bin/env bash
# Readiness for Type=notify: with NOTIFY_SOCKET set, the site sends READY=1
# once its listener accepts connections, and only then.
#   readiness_test.sh WEB_BINARY
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
in_private_network "$@"
readonly WEB="$(realpath "$1")"

dir="$(scratch_dir)"
mkdir -p "$dir/site/web/tpl"
cp "$REPO"/web/tpl/*.html "$dir/site/web/tpl/"
socket="$dir/notify.sock"
# Plays the service manager: receives one datagram, then checks the port.
perl -MIO::Socket::UNIX -MSocket -e '
  my ($path, $out) = @ARGV;
  my $s = IO::Socket::UNIX->new(Type => SOCK_DGRAM, Local => $path) or die "socket: $!";
  open(my $ready, ">", "$path.ready") or die; close($ready);
  local $SIG{ALRM} = sub { die "no notification within 20 s\n" };
  alarm 20;
  $s->recv(my $msg, 4096);
  my $c = IO::Socket::INET->new(PeerAddr => "127.0.0.1:8080");
  open(my $f, ">", $out) or die;
  print $f $msg, "\n", ($c ? "listening" : "not listening"), "\n";' "$socket" "$dir/received" &
manager=$!
PIDS_TO_STOP+=("$manager")
for _ in $(seq 100); do [[ -e "$socket.ready" ]] && break; sleep 0.05; done
(cd "$dir/site" && exec env NOTIFY_SOCKET="$socket" "$WEB" >/dev/null 2>&1) &
PIDS_TO_STOP+=($!)
wait "$manager" || true
check "READY=1 sent" [ "$(sed -n 1p "$dir/received" 2>/dev/null)" = READY=1 ]
check "listener up when READY=1 arrived" [ "$(sed -n 2p "$dir/received" 2>/dev/null)" = listening ]

finish
