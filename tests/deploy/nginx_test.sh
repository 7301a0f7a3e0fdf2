#!/usr/bin/env bash
# The nginx site file in front of the site: compression, status codes passed
# through, the branded error pages, kept-alive upstream connections, and slow
# readers absorbed by nginx instead of holding the site's connection.
#   nginx_test.sh WEB_BINARY
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
in_private_network "$@"
readonly WEB="$(realpath "$1")"

scratch_dir dir
start_database "$dir"
collector_sql <"$REPO/scripts/demo-data.sql" >/dev/null
collector_sql <<'SQL'
INSERT INTO articles VALUES (999001, NULL, 'Članak bez naslova, dovoljno dug.', 'bez', 'u', 1, '1999-01-01 10:00:00');
SQL
start_site "$WEB" "$dir"
start_nginx "$dir"

readonly PROXY=http://127.0.0.1 SITE=http://127.0.0.1:8080

log "compression"
# The largest day page of the demo data, about as large as a busy real day.
day="$(collector_sql -At <<'SQL'
SELECT created_at::date FROM articles
WHERE length(content) > 10 AND title IS NOT NULL AND created_at::date BETWEEN current_date - 25 AND current_date - 1
GROUP BY 1 ORDER BY sum(length(title) + length(slug) + least(length(content), 400)) DESC LIMIT 1
SQL
)"
curl -s -o "$dir/day.plain" "$SITE/dan/$day"
curl -s -H 'Accept-Encoding: gzip' -D "$dir/day.headers" -o "$dir/day.gz" "$PROXY/dan/$day"
plain=$(stat -c %s "$dir/day.plain")
packed=$(stat -c %s "$dir/day.gz")
echo "day page /dan/$day: $plain bytes from the site, $packed bytes gzip-compressed by nginx"
check "gzip for HTML" grep -qi '^Content-Encoding: gzip' "$dir/day.headers"
check "Vary: Accept-Encoding" grep -qi '^Vary: Accept-Encoding' "$dir/day.headers"
check "compressed page is the site's page" cmp -s <(gzip -dc "$dir/day.gz") "$dir/day.plain"
# Listings of titles compress about fivefold; gzip at work gives well under a quarter.
check "compressed under a quarter" [ $((packed * 4)) -lt "$plain" ]
check "no gzip unless asked" bash -c "! curl -s -D - -o /dev/null '$PROXY/dan/$day' | grep -qi '^Content-Encoding'"

log "status codes and error pages"
while read -r path status page; do
  got="$(curl -s -D "$dir/h" -o "$dir/b" -w '%{http_code}' "$PROXY$path")"
  check "$path: $status through nginx" [ "$got" = "$status" ]
  case "$page" in
    404) check "$path: branded 404 page" grep -q 'Stranica nije pronađena' "$dir/b" ;;
    500) check "$path: branded error page" grep -q 'Nešto nije u redu' "$dir/b" ;;
    site) check "$path: the site's own page" grep -q '<html lang="bs">' "$dir/b" ;;
    -) ;;
  esac
done <<EOF_CASES
/ 200 site
/dan/$day 200 site
/nema/takve/stranice 404 404
/dan/2024-02-30 404 404
/999999/nema 404 404
/dan/1999-01-01 500 500
//dan//2024-01-01 301 -
EOF_CASES
check "301 keeps the site's Location" grep -qi '^Location: /dan/2024-01-01' <(curl -s -D - -o /dev/null "$PROXY//dan//2024-01-01")
check "HEAD passes" [ "$(status_of "$PROXY/" -I)" = 200 ]
# The site itself still answers in plain text.
check "site's own 404 body" [ "$(curl -s "$SITE/nema/takve/stranice")" = "404 page not found" ]
check "site's own 500 body" grep -q 'converting NULL to string is unsupported' <(curl -s "$SITE/dan/1999-01-01")
check "error page is HTML" grep -qi '^Content-Type: text/html' <(curl -s -D - -o /dev/null "$PROXY/nema")
check "no nginx version sent" grep -qix 'Server: nginx'$'\r' <(curl -s -D - -o /dev/null "$PROXY/nema")
# The browser asks for /favicon.ico unless the page names its icon.
check "error pages carry their icon inline" grep -q '<link rel="icon" href="data:' <(curl -s "$PROXY/nema")

log "robots.txt"
# The proxy's own answer: the site has no such route.
got="$(curl -s -D "$dir/h" -o "$dir/b" -w '%{http_code}' "$PROXY/robots.txt")"
check "robots.txt: 200 from nginx" [ "$got" = 200 ]
check "robots.txt: plain text" grep -qi '^Content-Type: text/plain' "$dir/h"
check "robots.txt: crawlers kept to the archive's years" \
  [ "$(cat "$dir/b")" = "$(printf 'User-agent: *\nAllow: /dan/202\nDisallow: /dan/')" ]
check "robots.txt: not the site's" [ "$(status_of "$SITE/robots.txt")" = 404 ]

log "kept-alive upstream connections"
upstream_closed() { ss -Htn state time-wait '( dport = :8080 or sport = :8080 )' | wc -l; }
closed_before=$(upstream_closed)
for _ in $(seq 40); do curl -s -o /dev/null "$PROXY/dan/2024-01-01"; done
established=$(ss -Htn state established '( dport = :8080 )' | wc -l)
closed=$(($(upstream_closed) - closed_before))
echo "after 40 requests: $established open upstream connection(s), $closed closed ones in TIME-WAIT"
check "upstream connection kept open" [ "$established" -ge 1 ] && [ "$established" -le 4 ]
check "upstream connections reused, not reopened" [ "$closed" -le 4 ]

log "slow readers"
# A reader that asks for the day page and reads nothing, with a small
# receive buffer: whoever serves it is left holding the page.
slow_reader() {  # slow_reader PORT SECONDS
  perl -MIO::Socket::INET -MSocket -e '
    my ($port, $secs, $day) = @ARGV;
    my $s = IO::Socket::INET->new(Proto => "tcp") or die;
    setsockopt($s, SOL_SOCKET, SO_RCVBUF, 2048) or die;
    $s->connect(pack_sockaddr_in($port, inet_aton("127.0.0.1"))) or die "connect: $!";
    print $s "GET /dan/$day HTTP/1.1\r\nHost: localhost\r\n\r\n";
    sleep $secs;' "$1" "$2" "$day" &
  PIDS_TO_STOP+=($!)
}
unsent() {  # total bytes waiting in sockets whose local port is $1
  ss -Htn state established "( sport = :$1 )" | awk '{ sum += $2 } END { print sum + 0 }'
}
slow_reader 8080 4
sleep 2
direct=$(unsent 8080)
echo "reader straight at the site: $direct bytes wait in the site's socket"
check "control: a slow reader straight at the site holds the site's socket" [ "$direct" -gt $((plain / 2)) ]
sleep 3
slow_reader 80 4
sleep 2
site_held=$(unsent 8080)
nginx_held=$(unsent 80)
echo "reader behind nginx: $site_held bytes wait in the site's sockets, $nginx_held in nginx's"
check "behind nginx the site's connections hold nothing" [ "$site_held" -eq 0 ]
check "nginx holds the page for the slow reader" [ "$nginx_held" -gt $((plain / 2)) ]

log "site down"
kill "$SITE_PID"; wait "$SITE_PID" 2>/dev/null || true
got="$(curl -s -o "$dir/b" -w '%{http_code}' "$PROXY/")"
check "site down: 502 passed on" [ "$got" = 502 ]
check "site down: branded error page" grep -q 'Nešto nije u redu' "$dir/b"

finish
