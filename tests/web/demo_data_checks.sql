-- Checks that the demo articles read like news, run over the loaded table.
-- Each check raises an error naming what is wrong; at the end one summary
-- row shows the measured figures.

\set ON_ERROR_STOP on

CREATE TEMP VIEW full_days AS
SELECT * FROM articles WHERE created_at < date_trunc('day', localtimestamp);

-- Match titles: "[Premijer liga BiH: ]HOME – AWAY H:A[: ...]".
CREATE TEMP VIEW match_reports AS
SELECT id, created_at, m[1] AS home, m[2] AS away, m[3] || ':' || m[4] AS score
FROM articles, regexp_match(title, '^(?:Premijer liga BiH: )?(.+?) – (.+?) (\d+):(\d+)(?::|$)') AS m
WHERE m IS NOT NULL;

DO $$
DECLARE
  bad text;
  share numeric;
BEGIN
  SELECT string_agg(DISTINCT title, '; ') INTO bad
  FROM (SELECT title FROM articles GROUP BY created_at::date, title HAVING count(*) > 1) AS t;
  IF bad IS NOT NULL THEN RAISE EXCEPTION 'titles repeated within a day: %', bad; END IF;

  SELECT 1 - count(DISTINCT title)::numeric / count(*) INTO share FROM articles;
  IF share > 0.02 THEN RAISE EXCEPTION '% %% of the titles repeat within the month', round(share * 100, 1); END IF;

  -- One result per pair of teams in the month, whoever reports it; the
  -- round's list of results agrees with the reports.
  SELECT string_agg(home || ' – ' || away, '; ') INTO bad
  FROM (SELECT home, away FROM match_reports GROUP BY 1, 2 HAVING count(DISTINCT score) > 1) AS t;
  IF bad IS NOT NULL THEN RAISE EXCEPTION 'contradicting results for %', bad; END IF;
  SELECT string_agg(DISTINCT r.home || ' – ' || r.away, '; ') INTO bad
  FROM match_reports AS r
  JOIN articles AS s ON s.title LIKE 'Rezultati %' AND position(r.home || ' – ' || r.away || ' ' in s.content) > 0
  WHERE position(r.home || ' – ' || r.away || ' ' || r.score in s.content) = 0;
  IF bad IS NOT NULL THEN RAISE EXCEPTION 'round results disagree with the reports for %', bad; END IF;
  IF (SELECT count(*) FROM match_reports) < 20 THEN RAISE EXCEPTION 'too few match reports'; END IF;

  -- A result appears only after the match: two hours or less after its
  -- announced kick-off is too early.
  SELECT string_agg(r.home || ' – ' || r.away, '; ') INTO bad
  FROM match_reports AS r
  JOIN (SELECT created_at::date AS day, m[1] AS home, m[2] AS away, (created_at::date + m[3]::time) AS kickoff
        FROM articles, regexp_match(title, '^Danas (.+?) – (.+?), početak u (\d\d:\d\d)$') AS m
        WHERE m IS NOT NULL) AS p
    ON p.home = r.home AND p.away = r.away AND p.day = r.created_at::date
  WHERE r.created_at < p.kickoff + interval '105 minutes';
  IF bad IS NOT NULL THEN RAISE EXCEPTION 'results published before the match ended: %', bad; END IF;

  -- One forecast per day: both wordings give the same maximum.
  SELECT string_agg(DISTINCT created_at::date::text, ', ') INTO bad
  FROM (SELECT created_at, (regexp_match(title, '^(?:Sutra .*, temperature od -?\d+|Prognoza za .*:.*,) do (-?\d+) stepeni$'))[1] AS high
        FROM articles) AS t
  WHERE high IS NOT NULL
  GROUP BY created_at::date HAVING count(DISTINCT high) > 1;
  IF bad IS NOT NULL THEN RAISE EXCEPTION 'contradicting forecasts on %', bad; END IF;

  -- One change of fuel prices a week.
  SELECT string_agg(DISTINCT w::text, ', ') INTO bad
  FROM (SELECT date_trunc('week', created_at + interval '3 days') AS w,
               (regexp_match(title, '(\d+) feninga'))[1] AS fenings,
               title ~ '(niže|jeftinije)' AS cheaper
        FROM articles WHERE title ~ '^(Cijene goriva|Vozače)') AS t
  GROUP BY w HAVING count(DISTINCT (fenings, cheaper)) > 1;
  IF bad IS NOT NULL THEN RAISE EXCEPTION 'contradicting fuel prices in the weeks of %', bad; END IF;

  -- A day's rhythm: few articles at night, most in the day.
  SELECT count(*) FILTER (WHERE extract(hour FROM created_at) < 6)::numeric / count(*) INTO share FROM full_days;
  IF share > 0.06 THEN RAISE EXCEPTION '% %% of the articles appear between midnight and 6:00', round(share * 100, 1); END IF;
  SELECT count(*) FILTER (WHERE extract(hour FROM created_at) BETWEEN 8 AND 19)::numeric / count(*) INTO share FROM full_days;
  IF share < 0.65 THEN RAISE EXCEPTION 'only % %% of the articles appear between 8:00 and 20:00', round(share * 100, 1); END IF;

  -- Each full day keeps the sources' shares within three points.
  SELECT string_agg(DISTINCT day::text || ' source ' || source_id, ', ') INTO bad
  FROM (SELECT created_at::date AS day, source_id,
               count(*)::numeric / sum(count(*)) OVER (PARTITION BY created_at::date) AS got
        FROM full_days GROUP BY 1, 2) AS t
  JOIN (VALUES (1, 0.33), (2, 0.24), (3, 0.18), (4, 0.10), (5, 0.08), (6, 0.07)) AS want (source_id, share)
    USING (source_id)
  WHERE abs(got - want.share) > 0.03;
  IF bad IS NOT NULL THEN RAISE EXCEPTION 'source shares off on %', bad; END IF;

  -- Lengths from a few lines to long reports.
  IF (SELECT percentile_cont(0.1) WITHIN GROUP (ORDER BY words) FROM
        (SELECT cardinality(regexp_split_to_array(content, '\s+')) AS words FROM articles) AS t) > 90
     OR (SELECT percentile_cont(0.9) WITHIN GROUP (ORDER BY words) FROM
        (SELECT cardinality(regexp_split_to_array(content, '\s+')) AS words FROM articles) AS t) < 300 THEN
    RAISE EXCEPTION 'article lengths vary too little';
  END IF;

  -- Today: something to show, nothing from the future.
  IF (SELECT count(*) FROM articles WHERE created_at >= date_trunc('day', localtimestamp)) < 15 THEN
    RAISE EXCEPTION 'fewer than 15 articles today';
  END IF;
  IF (SELECT max(created_at) FROM articles) > localtimestamp THEN RAISE EXCEPTION 'articles from the future'; END IF;
END $$;

SELECT count(*) AS articles,
       count(DISTINCT created_at::date) AS days,
       round(100 * (1 - count(DISTINCT title)::numeric / count(*)), 2) AS repeated_title_pct,
       (SELECT count(*) FROM match_reports) AS match_reports,
       round(100.0 * count(*) FILTER (WHERE extract(hour FROM created_at) < 6) / count(*), 1) AS night_pct,
       (SELECT percentile_cont(ARRAY[0.1, 0.5, 0.9]) WITHIN GROUP (ORDER BY cardinality(regexp_split_to_array(content, '\s+')))
        FROM articles) AS words_p10_p50_p90,
       round(100.0 * count(*) FILTER (WHERE content LIKE '<p>%') / count(*), 1) AS html_pct
FROM articles;
