-- Demo articles for a local run: about three thousand made-up news items
-- spread over the last thirty days, several dozen of them from today, so that
-- the front page, the day pages and the article pages all have something to
-- show. Needs nothing but psql:
--
--   psql -v ON_ERROR_STOP=1 -d tablotekaweb -f scripts/demo-data.sql
--
-- Replaces whatever the table held. Times are wall-clock UTC, as the site
-- reads a created_at without time zone, and never lie after now(). Sources
-- 1 to 3 are the three known ones; 4 and 5 show under the common label.

\set ON_ERROR_STOP on

BEGIN;

-- Same words for every run; the times move with the clock.
DO $$ BEGIN PERFORM setseed(0.2024); END $$;

CREATE FUNCTION pg_temp.pick(items text[]) RETURNS text
LANGUAGE sql VOLATILE AS $$
  SELECT items[1 + floor(random() * cardinality(items))::int]
$$;

-- ASCII address segment of a title: "Čelić na Đurđevdan" -> "celic-na-djurdjevdan".
CREATE FUNCTION pg_temp.slugify(title text) RETURNS text
LANGUAGE sql IMMUTABLE AS $$
  SELECT trim(BOTH '-' FROM left(
    regexp_replace(
      lower(translate(replace(replace(title, 'Đ', 'Dj'), 'đ', 'dj'), 'ČĆŽŠčćžš', 'CCZScczs')),
      '[^a-z0-9]+', '-', 'g'),
    80))
$$;

CREATE TEMP TABLE demo_words AS SELECT
  ARRAY['Vlada FBiH', 'Vlada Republike Srpske', 'Vijeće ministara BiH',
        'Predsjedništvo BiH', 'Gradsko vijeće', 'Kantonalna skupština',
        'Ministarstvo zdravstva', 'Ministarstvo obrazovanja',
        'Elektroprivreda BiH', 'Sindikat zdravstvenih radnika',
        'Udruženje poslodavaca', 'Univerzitet u Sarajevu',
        'Centralna banka BiH', 'Turistička zajednica', 'Općinsko vijeće',
        'Crveni križ', 'Agencija za statistiku', 'Ured za reviziju',
        'Studentski parlament', 'Privredna komora'] AS subjects,
  ARRAY['usvaja', 'najavljuje', 'predstavlja', 'pokreće', 'traži',
        'potvrđuje', 'odgađa', 'razmatra', 'podržava', 'kritikuje',
        'upozorava na', 'odobrava'] AS actions,
  ARRAY['novi zakon o javnim nabavkama', 'plan obnove magistralnog puta',
        'povećanje plata u javnom sektoru', 'izgradnju nove bolnice',
        'mjere štednje energije', 'program podrške mladima',
        'rekonstrukciju gradske tržnice', 'reformu obrazovanja',
        'nove cijene električne energije', 'projekat brze ceste',
        'budžet za narednu godinu', 'strategiju razvoja turizma',
        'pomoć poljoprivrednicima', 'digitalizaciju javne uprave',
        'sanaciju klizišta', 'proširenje vodovodne mreže',
        'akciju darivanja krvi', 'subvencije za zapošljavanje',
        'izmjene izbornog zakona', 'ulaganja u obnovljive izvore energije'] AS objects,
  ARRAY['Sarajevo', 'Banjaluka', 'Mostar', 'Tuzla', 'Zenica', 'Bihać',
        'Bijeljina', 'Trebinje', 'Brčko', 'Doboj', 'Prijedor', 'Livno',
        'Goražde', 'Travnik', 'Široki Brijeg', 'Cazin', 'Konjic', 'Visoko',
        'Jajce', 'Foča'] AS places,
  ARRAY['u Sarajevu', 'u Banjaluci', 'u Mostaru', 'u Tuzli', 'u Zenici',
        'u Bihaću', 'u Bijeljini', 'u Trebinju', 'u Brčkom', 'u Doboju',
        'u Prijedoru', 'u Livnu', 'u Goraždu', 'u Travniku',
        'na Širokom Brijegu', 'u Cazinu', 'u Konjicu', 'u Visokom',
        'u Jajcu', 'u Foči'] AS places_in,
  ARRAY['počela obnova gradskog parka', 'otvoren novi pješački most',
        'održan sajam zapošljavanja', 'otvorena nova sportska dvorana',
        'završena rekonstrukcija glavne ulice',
        'predstavljen plan uređenja obale rijeke',
        'održan tradicionalni festival folklora',
        'zabilježen rekordan broj posjetilaca',
        'uhapšen osumnjičeni za niz krađa', 'otvoren novi dječiji vrtić',
        'pokrenuta akcija čišćenja rijeke',
        'potpisan ugovor o izgradnji kanalizacije',
        'počela gradnja nove autobuske stanice',
        'održana humanitarna utrka za liječenje djece',
        'zatvorena dionica magistralnog puta zbog radova',
        'obilježena godišnjica osnivanja škole'] AS events,
  ARRAY['FK Sarajevo', 'FK Željezničar', 'FK Borac', 'HŠK Zrinjski',
        'FK Velež', 'NK Široki Brijeg', 'FK Sloga Doboj', 'NK Posušje',
        'FK Tuzla City', 'FK Igman Konjic', 'FK Radnik Bijeljina',
        'FK Zvijezda 09'] AS teams,
  ARRAY[' u derbiju kola', ' pred punim tribinama',
        ' u utakmici Premijer lige', ' u kišnoj večeri', ' u gostima',
        ' nakon uzbudljive završnice'] AS match_notes,
  ARRAY['sunčano', 'pretežno oblačno', 'oblačno s kišom',
        'hladno i vjetrovito', 'maglovito u kotlinama',
        'promjenljivo oblačno', 'snijeg u višim predjelima'] AS skies,
  ARRAY['Cijene goriva od ponedjeljka niže za # feninga',
        'Cijene goriva od ponedjeljka više za # feninga',
        'Prosječna neto plata veća za # posto',
        'Izvoz porastao za # posto u odnosu na prošlu godinu',
        'Broj nezaposlenih manji za # posto',
        'Turistička sezona donijela # posto više noćenja',
        'Cijena hljeba viša za # feninga',
        'Industrijska proizvodnja pala za # posto'] AS economy,
  ARRAY['O svemu se razgovaralo @, a sjednica je trajala nekoliko sati.',
        'Odluka je donesena na sjednici održanoj danas @.',
        'Prijedlog je predstavljen na konferenciji za medije @.',
        'Kako saznajemo, dogovor je postignut nakon višesedmičnih pregovora.',
        'Tema je izazvala oprečne reakcije, a o njoj se raspravljalo i @.'] AS politics_leads,
  ARRAY['Utakmica je odigrana @ pred brojnim navijačima.',
        'Susret je od prve minute donio borbenu igru na oba dijela terena.',
        'Gledaoci @ vidjeli su zanimljivu utakmicu s mnogo prilika.'] AS match_leads,
  ARRAY['Meteorolozi najavljuju promjenljivo vrijeme u većem dijelu zemlje.',
        'Prema prognozi hidrometeoroloških zavoda, naredni dani donose promjenu vremena.',
        'Nakon nekoliko toplijih dana stiže osvježenje.'] AS weather_leads,
  ARRAY['Podaci su objavljeni danas @, a odnose se na prethodni mjesec.',
        'Prema posljednjim podacima, promjena je veća nego što su analitičari očekivali.',
        'Stručnjaci ovaj pokazatelj prate s posebnom pažnjom.'] AS economy_leads,
  ARRAY['Kako je saopćeno, konačna odluka očekuje se do kraja mjeseca.',
        'Iz nadležnih institucija poručuju da će javnost biti blagovremeno obaviještena o svim detaljima.',
        'Građani su ranije u više navrata upozoravali na ovaj problem.',
        'Prema dostupnim informacijama, vrijednost projekta procjenjuje se na nekoliko miliona KM.',
        'Sagovornici s kojima smo razgovarali ističu da je riječ o važnom koraku za cijelu zajednicu.',
        'Opozicija tvrdi da prijedlog nije dovoljno razmotren i traži javnu raspravu.',
        'Radovi bi, ako sve bude išlo prema planu, trebali biti završeni do ljeta.',
        'Stručnjaci upozoravaju da bez dodatnih ulaganja neće biti vidljivih rezultata.',
        'U saopćenju se navodi i da je osigurano finansiranje iz budžeta za narednu godinu.',
        'Mještani kažu da ovakvu situaciju ne pamte posljednjih desetak godina.',
        'Više detalja bit će poznato nakon sastanka zakazanog za sljedeću sedmicu.',
        'Predstavnici sindikata najavili su da će pažljivo pratiti provođenje dogovora.',
        'Prema podacima Agencije za statistiku, trend je prisutan od početka godine.',
        'Iz lokalne zajednice poručuju da su vrata otvorena za sve zainteresovane.',
        'Događaj je privukao veliku pažnju javnosti i medija.',
        'Nadležni apeluju na građane da prate zvanična obavještenja.',
        'Analitičari smatraju da bi odluka mogla imati dugoročne posljedice.',
        'Ovo nije prvi put da se o ovom pitanju raspravlja u javnosti.',
        'Cijeli proces pratit će i predstavnici međunarodne zajednice.',
        'Zainteresovani se mogu prijaviti putem zvanične web stranice do kraja sedmice.',
        'U narednim danima očekuje se i reakcija ostalih nivoa vlasti.',
        'Vijest je brzo odjeknula na društvenim mrežama, gdje su se pojavili brojni komentari.'] AS sentences,
  ARRAY['Domaćini su bolje otvorili utakmicu i imali nekoliko dobrih prilika u prvom poluvremenu.',
        'Trener je nakon susreta istakao da je zadovoljan borbenošću svojih igrača.',
        'Utakmicu je sa tribina pratilo nekoliko hiljada navijača.',
        'Odluka sudije u završnici izazvala je burne reakcije na klupi gostiju.',
        'Naredno kolo donosi novi izazov, a obje ekipe se već pripremaju.',
        'Golman je s nekoliko sjajnih intervencija sačuvao prednost svoje ekipe.',
        'Gosti su u nastavku pojačali pritisak, ali bez konkretnog učinka.',
        'Ovim rezultatom borba za vrh tabele postaje još neizvjesnija.'] AS match_sentences,
  ARRAY['U kotlinama i uz riječne tokove ujutro se očekuje magla.',
        'Vjetar slab do umjeren, u Hercegovini povremeno pojačan.',
        'Vozačima se savjetuje oprez zbog mjestimično sklizavih kolovoza.',
        'Slično vrijeme zadržat će se i narednih dana.',
        'Jutarnja temperatura kretat će se od minus dva do četiri stepena.',
        'Na planinama je moguća i slaba susnježica.'] AS weather_sentences;

-- Today's articles fall between local midnight and now; when UTC is still
-- behind local midnight they keep to local time so that the front page is not
-- empty.
CREATE TEMP TABLE demo_times AS
WITH clock AS (
  SELECT date_trunc('day', localtimestamp) AS today,
         least(localtimestamp, (now() AT TIME ZONE 'UTC')::timestamp) AS latest,
         localtimestamp AS local_now
), today_span AS (
  SELECT today,
         CASE WHEN latest > today + interval '20 minutes' THEN latest ELSE local_now END AS latest
  FROM clock
)
SELECT today + (latest - today) * (1 - random()) AS created_at
FROM today_span, generate_series(1, 48)
UNION ALL
SELECT today - make_interval(days => d) + make_interval(secs => 1 + random() * 86398)
FROM today_span, generate_series(1, 30) AS d,
     LATERAL generate_series(1, 70 + (d * 37) % 61) AS n;

-- Numbers follow creation order, as the collecting program hands them out.
CREATE TEMP TABLE demo_rows AS
SELECT row_number() OVER (ORDER BY created_at)::int AS id,
       -- Whole seconds, but never exactly midnight, which belongs to no day.
       greatest(date_trunc('second', created_at),
                date_trunc('day', created_at) + interval '1 second') AS created_at,
       random() AS kind,
       random() AS source_pick,
       random() AS html_pick,
       1 + floor(random() * 20)::int AS place,
       1 + floor(random() * 12)::int AS home_team,
       1 + floor(random() * 11)::int AS away_shift,
       2 + floor(random() * 18)::int AS amount
FROM demo_times;

CREATE TEMP TABLE demo_stories AS
SELECT r.id, r.created_at, r.html_pick,
       CASE WHEN r.source_pick < 0.35 THEN 1
            WHEN r.source_pick < 0.60 THEN 2
            WHEN r.source_pick < 0.80 THEN 3
            WHEN r.source_pick < 0.90 THEN 4
            ELSE 5 END AS source_id,
       s.*
FROM demo_rows AS r, demo_words AS w,
LATERAL (
  SELECT
    CASE
      WHEN r.kind < 0.45 THEN
        pg_temp.pick(w.subjects) || ' ' || pg_temp.pick(w.actions) || ' ' || pg_temp.pick(w.objects)
      WHEN r.kind < 0.65 THEN
        w.places[r.place] || ': ' || initcap(left(w.events[1 + r.id % cardinality(w.events)], 1))
        || substr(w.events[1 + r.id % cardinality(w.events)], 2)
      WHEN r.kind < 0.80 THEN
        w.teams[r.home_team] || ' – ' || w.teams[1 + (r.home_team - 1 + r.away_shift) % 12]
        || ' ' || r.amount % 4 || ':' || r.amount % 3 || pg_temp.pick(w.match_notes)
      WHEN r.kind < 0.90 THEN
        'Sutra ' || pg_temp.pick(w.skies) || ', temperature od ' || r.amount % 5
        || ' do ' || 6 + r.amount % 9 || ' stepeni'
      ELSE replace(pg_temp.pick(w.economy), '#', r.amount::text)
    END AS title,
    replace(CASE
      WHEN r.kind < 0.45 THEN pg_temp.pick(w.politics_leads)
      WHEN r.kind < 0.65 THEN initcap(left(w.places_in[r.place], 1)) || substr(w.places_in[r.place], 2)
        || ' je ' || w.events[1 + r.id % cardinality(w.events)] || ', javljaju lokalni mediji.'
      WHEN r.kind < 0.80 THEN pg_temp.pick(w.match_leads)
      WHEN r.kind < 0.90 THEN pg_temp.pick(w.weather_leads)
      ELSE pg_temp.pick(w.economy_leads)
    END, '@', w.places_in[r.place]) AS lead,
    CASE
      WHEN r.kind < 0.65 THEN w.sentences
      WHEN r.kind < 0.80 THEN w.match_sentences
      WHEN r.kind < 0.90 THEN w.weather_sentences
      ELSE w.sentences
    END AS pool
) AS s;

-- A quarter of the texts are HTML paragraphs, the rest plain lines with a
-- blank line between paragraphs, as the sources deliver them.
CREATE TEMP TABLE demo_articles AS
SELECT t.id, t.title, t.source_id, t.created_at,
       pg_temp.slugify(t.title) AS slug,
       CASE WHEN t.html_pick < 0.25
         THEN '<p><strong>' || t.lead || '</strong></p>' || E'\n'
              || string_agg('<p>' || p.text || '</p>', E'\n' ORDER BY p.number)
         ELSE t.lead || E'\n\n' || string_agg(p.text, E'\n\n' ORDER BY p.number)
       END AS content
FROM demo_stories AS t,
-- The pool shuffled once per article and cut into paragraphs, so that no
-- sentence repeats within one text.
LATERAL (
  SELECT (place - 1) / (2 + t.id % 2) AS number, string_agg(sentence, ' ' ORDER BY place) AS text
  FROM (
    SELECT sentence, row_number() OVER (ORDER BY random()) AS place
    FROM unnest(t.pool) AS sentence
  ) AS shuffled
  WHERE place <= 5 + t.id % 6
  GROUP BY 1
) AS p
GROUP BY t.id, t.title, t.source_id, t.created_at, t.lead, t.html_pick;

TRUNCATE articles;

INSERT INTO articles (id, title, content, slug, original_url, source_id, created_at)
SELECT id, title, content, slug,
       CASE source_id
         WHEN 1 THEN 'https://www.klix.ba/vijesti/bih/' || slug || '/'
                     || to_char(created_at, 'YYMMDD') || lpad((id % 1000)::text, 3, '0')
         WHEN 2 THEN 'https://srpskainfo.com/' || slug || '/'
         WHEN 3 THEN 'https://www.bljesak.info/vijesti/flash/' || slug || '/' || (400000 + id)
         WHEN 4 THEN 'https://ba.n1info.com/vijesti/' || slug || '/'
         ELSE 'https://radiosarajevo.ba/vijesti/bosna-i-hercegovina/' || slug || '/' || (500000 + id)
       END,
       source_id, created_at
FROM demo_articles
ORDER BY id;

COMMIT;

SELECT count(*) AS articles,
       count(*) FILTER (WHERE created_at > date_trunc('day', localtimestamp)) AS today,
       min(created_at) AS oldest,
       max(created_at) AS newest
FROM articles;
