#!/usr/bin/env bash
# The shipped site in a real browser: fills the test cluster with the demo
# articles, starts the web binary on 127.0.0.1:8080 with the shipped
# templates, makes sure that it is this server that answers there, and runs
# site_check.mjs over the front page, a day page, an empty day and article
# pages, and looks at the listings in w3m. Exits 77 (skipped) when the
# browser, w3m or the npm packages are missing.
#
# Environment (set by CTest): WEB_BINARY, CHROMIUM, SCREENSHOT_DIR and the
# test cluster's TEST_PG_DIR, TEST_PG_PORT, TEST_PG_SCRIPT, TABLOTEKA_DB_PASSWORD.
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
readonly HERE ROOT
readonly SITE_PORT=8080
readonly PROGRAM_DB_PORT=5432
readonly SKIP=77

skip() {
  echo "browser test skipped: $*"
  exit "$SKIP"
}

[[ -x "${CHROMIUM:-/usr/bin/chromium}" ]] || skip "no Chromium at ${CHROMIUM:-/usr/bin/chromium}"
command -v node >/dev/null || skip "no Node.js"
command -v w3m >/dev/null || skip "no w3m; run: bash tests/browser/install.sh"
[[ -f "$HERE/node_modules/.installed-lock" ]] ||
  skip "npm packages not installed; run: bash tests/browser/install.sh"
[[ "${TEST_PG_PORT:-}" == "$PROGRAM_DB_PORT" ]] ||
  skip "the site reads port $PROGRAM_DB_PORT, the test cluster is on ${TEST_PG_PORT:-none}"

port_accepts() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# Whether process $1 holds the socket listening on 127.0.0.1:$2.
process_listens_on() {
  local pid="$1" port inode
  port="$(printf '%04X' "$2")"
  for inode in $(awk -v local_address="0100007F:$port" '$2 == local_address && $4 == "0A" { print $10 }' /proc/net/tcp); do
    if find "/proc/$pid/fd" -lname "socket:\[$inode\]" 2>/dev/null | grep -q .; then
      return 0
    fi
  done
  return 1
}

psql_test() {
  bash "$TEST_PG_SCRIPT" psql "$TEST_PG_DIR" "$TEST_PG_PORT" "$@"
}

if port_accepts "$SITE_PORT"; then
  echo "port $SITE_PORT on 127.0.0.1 is taken by another program; stop it and run the tests again" >&2
  exit 1
fi

psql_test -q <"$ROOT/scripts/demo-data.sql" >/dev/null

# An article in HTML paragraphs with a subheading, and one in lines of text,
# both from yesterday, a full day.
article_query() {
  psql_test -At -c "SELECT '/' || id || '/' || slug FROM articles
                    WHERE created_at::date = current_date - 1 AND $1 ORDER BY length(content) DESC LIMIT 1"
}
html_article="$(article_query "content LIKE '<p>%' AND content LIKE '%<h2>%'")"
text_article="$(article_query "content NOT LIKE '<%' AND title NOT LIKE 'Rezultati%'")"
yesterday="$(psql_test -At -c "SELECT to_char(current_date - 1, 'YYYY-MM-DD')")"
[[ -n "$html_article" && -n "$text_article" ]] || { echo "the demo data lacks the articles to look at" >&2; exit 1; }

workdir="$(mktemp -d "${TMPDIR:-/tmp}/browser-test.XXXXXX")"
mkdir -p "$workdir/web"
ln -s "$ROOT/web/tpl" "$workdir/web/tpl"
web_pid=""
cleanup() {
  if [[ -n "$web_pid" ]]; then
    kill "$web_pid" 2>/dev/null || true
    wait "$web_pid" 2>/dev/null || true
  fi
  rm -rf -- "$workdir"
}
trap cleanup EXIT

(cd "$workdir" && exec "$WEB_BINARY" >"$workdir/stdout.txt" 2>"$workdir/stderr.txt") &
web_pid=$!
for _ in $(seq 100); do
  process_listens_on "$web_pid" "$SITE_PORT" && break
  if ! kill -0 "$web_pid" 2>/dev/null; then
    echo "the web binary stopped before listening on port $SITE_PORT: $(cat "$workdir/stderr.txt")" >&2
    exit 1
  fi
  sleep 0.1
done
process_listens_on "$web_pid" "$SITE_PORT" || {
  echo "port $SITE_PORT on 127.0.0.1 is answered by another program, not the server this test started" >&2
  exit 1
}

export SITE_URL="http://127.0.0.1:$SITE_PORT"
SITE_PAGES="$(cat <<EOF
[{"name": "front-page", "path": "/", "expect": ".card", "shot": true, "canonical": "/", "textDump": true},
 {"name": "day-page", "path": "/dan/$yesterday", "expect": ".hour .card", "shot": true, "canonical": "/dan/$yesterday",
  "textDump": true},
 {"name": "empty-day", "path": "/dan/2001-01-01", "expect": ".empty", "shot": true, "canonical": "/dan/2001-01-01",
  "noindex": true},
 {"name": "article-page", "path": "$html_article", "expect": ".story-body h2", "shot": true, "canonical": "$html_article"},
 {"name": "text-article", "path": "$text_article", "expect": ".story-body br", "shot": false, "canonical": "$text_article"}]
EOF
)"
export SITE_PAGES
export SPACING_PAGES="[\"$html_article\", \"$text_article\"]"
node "$HERE/site_check.mjs"
