#!/usr/bin/env bash
# The site's database role from deploy/postgresql/tabloteka-web.sql: it may
# read articles and nothing else, the day listing has its index, and the
# site runs as that role with its password in a libpq password file.
#   role_test.sh WEB_BINARY
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
in_private_network "$@"
readonly WEB="$(realpath "$1")"

scratch_dir dir
start_database "$dir"

as_site() {  # SQL on standard input, as tabloteka over TCP with its password
  PGPASSWORD="$APP_PASSWORD" psql -X -q -v ON_ERROR_STOP=1 -h localhost -p 5432 -U tabloteka -d tablotekaweb "$@"
}
denied() {  # denied SQL: the statement fails with a permission error
  local out
  out="$(as_site -c "$1" 2>&1)" && return 1
  [[ "$out" == *"permission denied"* ]] || { echo "$out"; return 1; }
}

log "grants"
collector_sql <<'SQL'
CREATE TABLE sources (id integer PRIMARY KEY, name text);
INSERT INTO sources VALUES (1, 'klix');
INSERT INTO articles VALUES
  (10, 'Prvi članak', 'Sadržaj prvog članka, dovoljno dug.', 'prvi', 'https://example.com/10', 1, '2024-03-09 07:05:00'),
  (11, 'Drugi članak', 'Sadržaj drugog članka, dovoljno dug.', 'drugi', 'https://example.com/11', 2, '2024-03-09 09:00:00');
SQL
check "reads articles" [ "$(as_site -At -c 'SELECT count(*) FROM articles')" = 2 ]
for sql in "INSERT INTO articles (id) VALUES (99)" "UPDATE articles SET title = 'x'" "DELETE FROM articles" \
  "TRUNCATE articles" "SELECT * FROM sources" "CREATE TABLE mine (x int)"; do
  check "refused: $sql" denied "$sql"
done

log "index for the day listing"
# Without the test schema's own created_at index, as a collector's table may be.
collector_sql <<'SQL'
DROP INDEX articles_created_at_idx;
INSERT INTO articles
SELECT 1000 + g, 'Naslov ' || g, repeat('tekst ', 5), 'naslov-' || g, 'https://example.com/' || g,
       1 + g % 5, timestamp '2024-01-01' + g * interval '3 minutes'
FROM generate_series(1, 30000) AS g;
SQL
TABLOTEKA_DB_PASSWORD="$APP_PASSWORD" runuser -u postgres -- psql -X -q -h "$PGHOST_DIR" -U postgres \
  -d tablotekaweb <"$REPO/deploy/postgresql/tabloteka-web.sql" >/dev/null
check "running the SQL again works" true
plan="$(as_site -At -c "EXPLAIN SELECT id, title, content, slug, original_url, source_id, created_at FROM articles
  WHERE created_at > '2024-01-20' AND created_at < '2024-01-21' AND LENGTH(content) > 10 ORDER BY id DESC")"
check "day listing uses (created_at, id)" grep -q 'articles_created_at_id_idx' <<<"$plan" || echo "$plan"
check "index columns" [ "$(superuser_sql tablotekaweb -At <<<"SELECT indexdef FROM pg_indexes WHERE indexname = 'articles_created_at_id_idx'")" = \
  "CREATE INDEX articles_created_at_id_idx ON public.articles USING btree (created_at, id)" ]
out="$(env -u TABLOTEKA_DB_PASSWORD runuser -u postgres -- psql -X -q -h "$PGHOST_DIR" -U postgres -d tablotekaweb \
  <"$REPO/deploy/postgresql/tabloteka-web.sql" 2>&1 || true)"
check "without a password the SQL stops and says so" grep -q 'set TABLOTEKA_DB_PASSWORD' <<<"$out" || echo "$out"

log "the site as tabloteka, password from the password file"
start_site "$WEB" "$dir"
check "day page" grep -q 'Drugi članak' <(curl -s http://127.0.0.1:8080/dan/2024-03-09)
check "day page status" [ "$(status_of http://127.0.0.1:8080/dan/2024-03-09)" = 200 ]
check "article page" [ "$(status_of http://127.0.0.1:8080/10/prvi)" = 200 ]
kill "$SITE_PID"; wait "$SITE_PID" 2>/dev/null || true

# An empty password file, as the package leaves it at first: the site runs
# and its pages tell what is missing.
: >"$dir/pgpass.empty"
chmod 600 "$dir/pgpass.empty"
(cd "$dir/site" && exec env -u TABLOTEKA_DB_PASSWORD PGPASSFILE="$dir/pgpass.empty" "$WEB" >/dev/null 2>&1) &
PIDS_TO_STOP+=($!)
wait_for_port 127.0.0.1 8080 20 || die "the site did not listen"
body="$(curl -s http://127.0.0.1:8080/dan/2024-03-09)"
check "without the password: 500 naming it" grep -q 'no password supplied' <<<"$body" || echo "$body"

finish
