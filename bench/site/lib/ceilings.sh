# shellcheck shell=bash
# The ceilings: each page's own statements as pgbench scripts, and one measured slice of a ceiling.

# pgbench scripts: each page's statements as the store sends them.
readonly COLUMNS_SQL="select id,title, content, slug, original_url, source_id, created_at from articles"
readonly LISTING_SQL="$COLUMNS_SQL where created_at > :d1 and created_at < :d2 and LENGTH(content) > 10 order by id desc;"
readonly LISTING_EQUIVALENT_SQL="$COLUMNS_SQL where created_at > :d1 and created_at < :d2 and (octet_length(content) > 40 OR LENGTH(content) > 10) order by id desc;"
# What the server sends for listing templates that cannot show the content.
readonly LISTING_WITHOUT_CONTENT_SQL="select id,title, ''::text as content, slug, original_url, source_id, created_at from articles where created_at > :d1 and created_at < :d2 and (octet_length(content) > 40 OR LENGTH(content) > 10) order by id desc;"
readonly ARTICLE_SQL="$COLUMNS_SQL where id = :id and slug = :slug;"
readonly PREVIOUS_SQL="$COLUMNS_SQL where id < :id and id > :zero order by id desc limit 1;"
readonly NEXT_SQL="$COLUMNS_SQL where id < :upper and id > :id order by id asc limit 1;"
# The neighbours as the server sends them: only whether the content is NULL.
readonly NEIGHBOUR_COLUMNS_SQL="select id,title, case when content is null then null else ''::text end as content, slug, original_url, source_id, created_at from articles"
readonly PREVIOUS_AS_SENT_SQL="$NEIGHBOUR_COLUMNS_SQL where id < :id and id > :zero order by id desc limit 1;"
readonly NEXT_AS_SENT_SQL="$NEIGHBOUR_COLUMNS_SQL where id < :upper and id > :id order by id asc limit 1;"
mkdir -p "$WORK/pgbench"

# pgbench variables are numbers; PostgreSQL reads the number YYYYMMDD sent as
# text as that date, so a random day is turned into one here, by the same
# civil-from-days arithmetic as the generator's.
civil_date() {
  local v="$1" z="$2"
  cat <<EOF
\set ${v}_z $z + 719468
\set ${v}_era :${v}_z / 146097
\set ${v}_doe :${v}_z - :${v}_era * 146097
\set ${v}_yoe (:${v}_doe - :${v}_doe / 1460 + :${v}_doe / 36524 - :${v}_doe / 146096) / 365
\set ${v}_doy :${v}_doe - (365 * :${v}_yoe + :${v}_yoe / 4 - :${v}_yoe / 100)
\set ${v}_mp (5 * :${v}_doy + 2) / 153
\set ${v}_dd :${v}_doy - (153 * :${v}_mp + 2) / 5 + 1
\set ${v}_mm case when :${v}_mp < 10 then :${v}_mp + 3 else :${v}_mp - 9 end
\set ${v}_yy :${v}_yoe + :${v}_era * 400 + case when :${v}_mm <= 2 then 1 else 0 end
\set $v :${v}_yy * 10000 + :${v}_mm * 100 + :${v}_dd
EOF
}
today_number=$(($(date -u -d "$END_DAY" +%s) / 86400))
for variant in listing equivalent without-content; do
  case "$variant" in
    listing) sql="$LISTING_SQL" ;;
    equivalent) sql="$LISTING_EQUIVALENT_SQL" ;;
    without-content) sql="$LISTING_WITHOUT_CONTENT_SQL" ;;
  esac
  {
    civil_date d1 "$today_number"
    civil_date d2 "$today_number + 1"
    echo "$sql"
  } >"$WORK/pgbench/front-$variant.sql"
  {
    echo "\\set day random(${SET[first_day_number]}, $today_number)"
    civil_date d1 ":day"
    civil_date d2 ":day + 1"
    echo "$sql"
  } >"$WORK/pgbench/day-$variant.sql"
done
# A slug is text, which pgbench can only take from -D: one script per article,
# each with its own slug variable; pgbench picks among them at random.
ARTICLE_SCRIPTS=() PIPELINED_SCRIPTS=() AS_SENT_SCRIPTS=() ARTICLE_DEFINES=()
n=0
while read -r id slug; do
  for variant in plain pipelined as-sent; do
    file="$WORK/pgbench/article-$variant-$n.sql"
    {
      echo "\\set id $id"
      echo "\\set zero 0"
      echo "\\set upper :id + 1000"
      [[ "$variant" == plain ]] || echo "\\startpipeline"
      echo "${ARTICLE_SQL//:slug/:slug$n}"
      if [[ "$variant" == as-sent ]]; then
        echo "$PREVIOUS_AS_SENT_SQL"
        echo "$NEXT_AS_SENT_SQL"
      else
        echo "$PREVIOUS_SQL"
        echo "$NEXT_SQL"
      fi
      [[ "$variant" == plain ]] || echo "\\endpipeline"
    } >"$file"
    case "$variant" in
      plain) ARTICLE_SCRIPTS+=(-f "$file@1") ;;
      pipelined) PIPELINED_SCRIPTS+=(-f "$file@1") ;;
      as-sent) AS_SENT_SCRIPTS+=(-f "$file@1") ;;
    esac
  done
  ARTICLE_DEFINES+=(-D "slug$n=$slug")
  n=$((n + 1))
done < <(generate --list-article-keys "$PGBENCH_ARTICLES")

pgbench_for() {  # PAGE VARIANT CLIENTS
  local page="$1" variant="$2" clients="$3"
  case "$page/$variant" in
    front/*) run_pgbench "$clients" "$SLICE" -f "$WORK/pgbench/front-$variant.sql" ;;
    day/*) run_pgbench "$clients" "$SLICE" -f "$WORK/pgbench/day-$variant.sql" ;;
    article/statements) run_pgbench "$clients" "$SLICE" "${ARTICLE_DEFINES[@]}" "${ARTICLE_SCRIPTS[@]}" ;;
    article/pipelined) run_pgbench "$clients" "$SLICE" "${ARTICLE_DEFINES[@]}" "${PIPELINED_SCRIPTS[@]}" ;;
    article/as-sent) run_pgbench "$clients" "$SLICE" "${ARTICLE_DEFINES[@]}" "${AS_SENT_SCRIPTS[@]}" ;;
  esac
}

# One measured slice of a ceiling, pgbench or nginx for the 404, appended to
# FILE (not captured: nginx must stay this shell's to stop).
measure_ceiling() {  # PAGE VARIANT CONNECTIONS FILE
  local out
  if [[ "$2" == nginx ]]; then
    start_nginx
    run_wrk "$WORK/paths/404" "$3" "$WARM" 0 >/dev/null
    out="$(run_wrk "$WORK/paths/404" "$3" "$SLICE" 0)"
    stop_nginx
  else
    out="$(pgbench_for "$1" "$2" "$3")"
  fi
  [[ -n "$out" ]] || die "the ceiling $2 failed on $1 at $3 connections"
  echo "$out" >>"$4"
}
