-- Demo articles for a local run: about three thousand made-up news items over
-- the last thirty days and today, so that the front page, the day pages and
-- the article pages all have something to show. Needs nothing but psql:
--
--   psql -v ON_ERROR_STOP=1 -d tablotekaweb -f scripts/demo-data.sql
--
-- Replaces whatever the table held. A fixed seed gives the same articles on
-- every run; only their dates move with the clock. What makes them read like
-- news:
--   * every story (a combination of subject, place and event) is used once,
--     so no title repeats within a day and hardly any within the month;
--   * facts that several articles share are drawn once: a match has one
--     result, a day one weather forecast, a week one change of fuel prices;
--     a result is reported only after the match has been played;
--   * publication times follow a news day: few at night, most from morning
--     to evening, fewer at the weekend;
--   * each day keeps the sources' shares: Klix 33 %, Srpska Info 24 %,
--     Bljesak 18 %, the rest from three other portals;
--   * texts run from a few lines to long reports; a quarter are HTML
--     paragraphs, the rest plain lines with a blank line between paragraphs,
--     as the sources deliver them.
-- Times are wall-clock values as the site reads a created_at without time
-- zone, and never lie after now(). Today keeps at least 15 articles: before
-- dawn its few hours are filled more densely than a real night would be.

\set ON_ERROR_STOP on

BEGIN;

DO $$ BEGIN PERFORM setseed(0.2024); END $$;

-- ASCII address segment of a title: "Čelić na Đurđevdan" -> "celic-na-djurdjevdan".
CREATE FUNCTION pg_temp.slugify(title text) RETURNS text
LANGUAGE sql IMMUTABLE AS $$
  SELECT trim(BOTH '-' FROM left(
    regexp_replace(
      lower(translate(replace(replace(title, 'Đ', 'Dj'), 'đ', 'dj'), 'ČĆŽŠčćžš', 'CCZScczs')),
      '[^a-z0-9]+', '-', 'g'),
    80))
$$;

CREATE FUNCTION pg_temp.ucfirst(t text) RETURNS text
LANGUAGE sql IMMUTABLE AS $$ SELECT upper(left(t, 1)) || substr(t, 2) $$;

-- ---------------------------------------------------------------- word lists

CREATE TEMP TABLE demo_places (place_no, name, loc, gen) AS VALUES
  (1, 'Sarajevo', 'u Sarajevu', 'Sarajeva'), (2, 'Banjaluka', 'u Banjaluci', 'Banjaluke'),
  (3, 'Mostar', 'u Mostaru', 'Mostara'), (4, 'Tuzla', 'u Tuzli', 'Tuzle'),
  (5, 'Zenica', 'u Zenici', 'Zenice'), (6, 'Bihać', 'u Bihaću', 'Bihaća'),
  (7, 'Bijeljina', 'u Bijeljini', 'Bijeljine'), (8, 'Trebinje', 'u Trebinju', 'Trebinja'),
  (9, 'Brčko', 'u Brčkom', 'Brčkog'), (10, 'Doboj', 'u Doboju', 'Doboja'),
  (11, 'Prijedor', 'u Prijedoru', 'Prijedora'), (12, 'Livno', 'u Livnu', 'Livna'),
  (13, 'Goražde', 'u Goraždu', 'Goražda'), (14, 'Travnik', 'u Travniku', 'Travnika'),
  (15, 'Široki Brijeg', 'na Širokom Brijegu', 'Širokog Brijega'), (16, 'Cazin', 'u Cazinu', 'Cazina'),
  (17, 'Konjic', 'u Konjicu', 'Konjica'), (18, 'Visoko', 'u Visokom', 'Visokog'),
  (19, 'Jajce', 'u Jajcu', 'Jajca'), (20, 'Foča', 'u Foči', 'Foče'),
  (21, 'Gradačac', 'u Gradačcu', 'Gradačca'), (22, 'Zvornik', 'u Zvorniku', 'Zvornika'),
  (23, 'Čapljina', 'u Čapljini', 'Čapljine'), (24, 'Stolac', 'u Stocu', 'Stoca'),
  (25, 'Neum', 'u Neumu', 'Neuma'), (26, 'Bugojno', 'u Bugojnu', 'Bugojna'),
  (27, 'Gračanica', 'u Gračanici', 'Gračanice'), (28, 'Lukavac', 'u Lukavcu', 'Lukavca'),
  (29, 'Kakanj', 'u Kaknju', 'Kaknja'), (30, 'Sanski Most', 'u Sanskom Mostu', 'Sanskog Mosta'),
  (31, 'Derventa', 'u Derventi', 'Dervente'), (32, 'Gradiška', 'u Gradišci', 'Gradiške'),
  (33, 'Ljubuški', 'u Ljubuškom', 'Ljubuškog'), (34, 'Orašje', 'u Orašju', 'Orašja'),
  (35, 'Srebrenik', 'u Srebreniku', 'Srebrenika'), (36, 'Tešanj', 'u Tešnju', 'Tešnja'),
  (37, 'Maglaj', 'u Maglaju', 'Maglaja'), (38, 'Vitez', 'u Vitezu', 'Viteza'),
  (39, 'Bosanska Krupa', 'u Bosanskoj Krupi', 'Bosanske Krupe'), (40, 'Ilidža', 'na Ilidži', 'Ilidže');

-- Premijer liga, in the order the fixture list uses.
CREATE TEMP TABLE demo_teams (team_no, name) AS VALUES
  (0, 'FK Sarajevo'), (1, 'FK Željezničar'), (2, 'FK Borac'), (3, 'HŠK Zrinjski'),
  (4, 'FK Velež'), (5, 'NK Široki Brijeg'), (6, 'FK Sloga Doboj'), (7, 'NK Posušje'),
  (8, 'FK Tuzla City'), (9, 'FK Igman Konjic'), (10, 'FK Radnik Bijeljina'), (11, 'FK Zvijezda 09');

-- Sentences of the article bodies, by kind of story. Each pool holds
-- sentences that fit every story of its kind; no sentence repeats in a text.
CREATE TEMP TABLE demo_pools (pool, sentences) AS VALUES
('news', ARRAY[
  'Kako je saopćeno, konačna odluka očekuje se do kraja mjeseca.',
  'Iz nadležnih institucija poručuju da će javnost biti blagovremeno obaviještena o svim detaljima.',
  'Građani su ranije u više navrata upozoravali na ovaj problem.',
  'Sagovornici s kojima smo razgovarali ističu da je riječ o važnom koraku za cijelu zajednicu.',
  'Stručnjaci upozoravaju da bez dodatnih ulaganja neće biti vidljivih rezultata.',
  'Više detalja bit će poznato nakon sastanka zakazanog za sljedeću sedmicu.',
  'Nadležni apeluju na građane da prate zvanična obavještenja.',
  'Analitičari smatraju da bi odluka mogla imati dugoročne posljedice.',
  'Ovo nije prvi put da se o ovom pitanju raspravlja u javnosti.',
  'U narednim danima očekuje se i reakcija ostalih nivoa vlasti.',
  'Vijest je brzo odjeknula na društvenim mrežama, gdje su se pojavili brojni komentari.',
  'Prema dostupnim informacijama, sredstva su osigurana iz budžeta za tekuću godinu.',
  'Sličan model ranije je primijenjen u nekoliko zemalja regije.',
  'Na sastanku su bili i predstavnici nevladinih organizacija.',
  'Kritičari tvrde da je cijeli proces trajao predugo.',
  'Kako nezvanično saznajemo, o ovom pitanju razgovaralo se i iza zatvorenih vrata.',
  'Prve rezultate trebalo bi biti moguće vidjeti već za nekoliko mjeseci.',
  'Iz službe za odnose s javnošću nisu željeli davati dodatne komentare.',
  'Podsjećamo, o ovoj temi mnogo se govorilo i tokom prošle godine.',
  'Dio građana s kojima smo razgovarali pozdravlja ovu vijest, dok su drugi skeptični.',
  'U pripremi su učestvovali i stručnjaci s domaćih univerziteta.',
  'Kako ističu, cilj je da se postupci pojednostave i ubrzaju.',
  'Za sada nije poznato koliko će tačno koštati provedba.',
  'Cijeli proces pratit će i predstavnici međunarodne zajednice.',
  'Najavljeno je da će se o rezultatima redovno izvještavati.',
  'Prema riječima sagovornika, najteži dio posla tek predstoji.',
  'Slične inicijative u prošlosti nisu uvijek davale očekivane rezultate.',
  'Zainteresovani mogu dodatne informacije dobiti na zvaničnoj web stranici.',
  'Sve je dogovoreno na sastanku koji je trajao nekoliko sati.',
  'U lokalnim zajednicama ovu vijest dočekali su s olakšanjem.']),
('politics', ARRAY[
  'Rasprava je otvorena nakon uvodnog izlaganja resornog ministra.',
  'Opozicija tvrdi da prijedlog nije dovoljno razmotren i traži javnu raspravu.',
  'Iz vladajuće većine poručuju da je riječ o jednom od prioriteta ovog mandata.',
  'Poslanici su tokom rasprave iznijeli niz primjedbi.',
  'Sjednica je nekoliko puta prekidana zbog konsultacija klubova.',
  'Dokument je ranije dobio pozitivno mišljenje nadležnog ministarstva.',
  'Udruženja građana najavila su da će pažljivo pratiti provođenje.',
  'Na dnevnom redu našlo se još nekoliko tačaka, o kojima će se raspravljati naknadno.',
  'Resorni ministar izjavio je da očekuje širu podršku.',
  'Predstavnici poslodavaca traže da budu uključeni u izradu podzakonskih akata.']),
('local', ARRAY[
  'Mještani kažu da su na ovo dugo čekali.',
  'Iz gradske uprave poručuju da je projekat dio šireg plana uređenja grada.',
  'Vrijednost projekta procjenjuje se na nekoliko stotina hiljada KM.',
  'Dio sredstava osigurao je kanton, a ostatak grad.',
  'Lokalni privrednici pozdravili su ovu vijest.',
  'Tokom radova moguće su manje gužve u saobraćaju.',
  'Iz mjesne zajednice zahvalili su svima koji su pomogli.',
  'Ovo je jedan od većih projekata u gradu u posljednjih nekoliko godina.',
  'Gradonačelnik je najavio da će slični projekti uslijediti i u drugim naseljima.',
  'Građani se o detaljima mogu informisati u gradskoj upravi.',
  'Radovi se izvode u skladu s planom koji je usvojen prošle godine.',
  'Nadzor nad radovima vrši stručna komisija koju je imenovala gradska uprava.',
  'Prema riječima načelnika službe za komunalne poslove, ovo je tek prva faza projekta.',
  'Stanovnici okolnih ulica zamoljeni su za razumijevanje.',
  'Projekat je finansiran sredstvima grada i donacijom jedne međunarodne organizacije.',
  'Slični projekti planirani su i u drugim mjesnim zajednicama.',
  'Mladi iz ovog kraja kažu da će im ovo olakšati svakodnevni život.',
  'Događaju su prisustvovali i predstavnici kantonalne vlade.',
  'Iz udruženja građana poručuju da će pratiti da li će obećanja biti ispunjena.']),
('crime', ARRAY[
  'Na mjestu događaja uviđaj je obavila dežurna ekipa policije.',
  'O svemu je obaviješten dežurni tužilac.',
  'Policija moli sve koji imaju informacije o događaju da se jave najbližoj policijskoj stanici.',
  'Istraga je u toku, a više detalja policija za sada ne iznosi.',
  'Prema prvim informacijama, okolnosti događaja još se utvrđuju.',
  'Iz policijske uprave saopćili su da će o svemu biti sačinjen izvještaj.',
  'Mještani kažu da se slični slučajevi u ovom kraju rijetko dešavaju.',
  'Slučaj je izazvao veliku pažnju javnosti.',
  'Policija je tokom dana pojačala prisustvo na terenu.',
  'Nadležni apeluju na građane na dodatan oprez.',
  'Policijski službenici na terenu su ostali nekoliko sati.',
  'Za sada nije poznato da li je riječ o povezanim slučajevima.',
  'Iz tužilaštva su potvrdili da je predmet dodijeljen postupajućem tužiocu.',
  'Očevici kažu da se sve odigralo u svega nekoliko minuta.',
  'Prema nezvaničnim informacijama, policija je prikupila snimke nadzornih kamera iz okoline.',
  'U policiji kažu da je brza reakcija građana pomogla da se spriječe teže posljedice.',
  'Stanovnici ovog naselja traže pojačane mjere sigurnosti.']),
('economy', ARRAY[
  'Prema posljednjim podacima, promjena je veća nego što su analitičari očekivali.',
  'Stručnjaci ovaj pokazatelj prate s posebnom pažnjom.',
  'Ekonomisti upozoravaju da će se efekti osjetiti tek za nekoliko mjeseci.',
  'Iz privrednih komora poručuju da je potrebno smanjiti opterećenja na rad.',
  'Domaći proizvođači i dalje se suočavaju s visokim troškovima energije.',
  'Najveći dio izvoza i dalje ide na tržišta Evropske unije.',
  'Investicija je dio višegodišnjeg plana razvoja.',
  'Sindikati traže da se rast prihoda osjeti i na platama radnika.',
  'Potrošači kažu da promjene osjete prije svega u kućnom budžetu.',
  'Analitičari očekuju da se trend nastavi i u narednom periodu.',
  'Privrednici očekuju da nadležne institucije brže reaguju na promjene na tržištu.',
  'Prema procjenama stručnjaka, kretanja na svjetskim tržištima i dalje će utjecati na domaću privredu.',
  'Udruženja potrošača pozivaju na pojačanu kontrolu cijena.',
  'U Vanjskotrgovinskoj komori ističu da je stabilnost ključna za nova ulaganja.',
  'Podaci za cijelu godinu bit će objavljeni početkom naredne godine.',
  'Domaća privreda i dalje se suočava s nedostatkom kvalifikovane radne snage.']),
('world', ARRAY[
  'Odluka je objavljena nakon sjednice vlade.',
  'Mjera bi trebala stupiti na snagu početkom naredne godine.',
  'Opozicija je najavila da će tražiti izmjene.',
  'Vijest je odjeknula i u susjednim zemljama.',
  'Prema pisanju tamošnjih medija, o mjeri se raspravljalo mjesecima.',
  'Analitičari smatraju da bi to moglo utjecati i na građane BiH koji tamo rade.',
  'Slične mjere već primjenjuje nekoliko evropskih zemalja.',
  'Iz Evropske komisije poručuju da će pratiti provedbu.',
  'Reakcije iz regije uglavnom su pozitivne.',
  'Detalji bi trebali biti predstavljeni u narednim sedmicama.',
  'Dio stručne javnosti smatra da je odluka zakasnila.',
  'Prema anketama, većina građana podržava ovaj potez.',
  'Sindikati traže dodatne razgovore prije provedbe.']),
('intl', ARRAY[
  'Izvještaj je predstavljen na konferenciji za medije.',
  'Predstavnici institucija iz regije pozdravili su ovaj korak.',
  'Sredstva bi trebala biti dostupna već od naredne godine.',
  'Prema riječima zvaničnika, naglasak je na konkretnim rezultatima.',
  'Dokument sadrži i niz preporuka vlastima u regiji.',
  'Od vlasti u BiH očekuje se brža provedba dogovorenog.']),
('health', ARRAY[
  'Pacijenti se mogu naručiti putem telefona ili u matičnoj ambulanti.',
  'Iz ustanove ističu da je cilj skraćivanje lista čekanja.',
  'Doktori savjetuju da se ne odgađaju preventivni pregledi.',
  'Nabavka je finansirana iz budžeta i donacija.',
  'Medicinsko osoblje prošlo je dodatnu obuku.',
  'Ustanova se godinama suočava s nedostatkom kadra.',
  'Za više informacija građani se mogu obratiti svojim porodičnim doktorima.',
  'Zavod za javno zdravstvo redovno objavljuje preporuke.',
  'Ustanova je ove godine obnovila i dio opreme na drugim odjeljenjima.',
  'Pacijenti ističu da su zadovoljni odnosom osoblja.',
  'U planu je i zapošljavanje novih specijalista.',
  'Iz ministarstva zdravstva najavili su podršku i drugim ustanovama.']),
('culture', ARRAY[
  'Program počinje u 19 sati, a organizatori preporučuju raniji dolazak.',
  'Organizatori očekuju nekoliko hiljada posjetilaca.',
  'U programu učestvuju umjetnici iz cijele regije.',
  'Projekat je podržalo i ministarstvo kulture.',
  'Ulaznice se mogu kupiti na blagajni i putem interneta.',
  'Posebni programi pripremljeni su i za najmlađe.',
  'Manifestacija iz godine u godinu privlači sve više posjetilaca.',
  'Kritika je dosadašnje izvedbe ocijenila vrlo povoljno.',
  'Organizatori su zahvalili sponzorima i gradu na podršci.',
  'Večer će biti upotpunjena i pratećim programom.',
  'Publika je i ranijih godina rado dolazila na ovu manifestaciju.']),
('sport', ARRAY[
  'Klub je vijest objavio na svojim zvaničnim stranicama.',
  'Navijači su vijest dočekali s oduševljenjem.',
  'Trener je istakao da ekipa radi dobro i da je atmosfera odlična.',
  'Ekipa naredne sedmice igra važnu utakmicu prvenstva.',
  'Iz uprave kluba poručuju da su finansije stabilne.',
  'Detalji ugovora nisu objavljeni.',
  'Sezona je za klub dosad protekla uglavnom u skladu s očekivanjima.',
  'Ovo je još jedna potvrda dobrog rada u klubu.',
  'U klubu se nadaju da će ovo pomoći u borbi za sam vrh tabele.',
  'Vijest je izazvala brojne reakcije navijača na društvenim mrežama.',
  'Sportski direktor kluba najavio je nove poteze do kraja prijelaznog roka.',
  'Igrači su trening odradili uz prisustvo nekoliko stotina navijača.']),
('match', ARRAY[
  'Utakmicu je s tribina pratilo nekoliko hiljada navijača.',
  'Naredno kolo donosi novi izazov, a obje ekipe se već pripremaju.',
  'Sudija je pokazao nekoliko žutih kartona.',
  'Prvo poluvrijeme proteklo je u izjednačenoj igri.',
  'Obje ekipe imale su nekoliko dobrih prilika.',
  'Tempo utakmice pao je u drugom poluvremenu.',
  'Nekoliko igrača igralo je uprkos manjim povredama.',
  'Atmosfera na stadionu bila je sjajna od prve do posljednje minute.',
  'Obje ekipe napravile su po nekoliko izmjena u nastavku.']),
('match_win', ARRAY[
  'Pobjednička ekipa bila je konkretnija u ključnim trenucima.',
  'Trener pobjedničke ekipe istakao je nakon susreta da je zadovoljan borbenošću svojih igrača.',
  'Poražena ekipa nije uspjela pronaći odgovor u nastavku.',
  'Golman pobjednika sačuvao je prednost s nekoliko sjajnih intervencija.']),
('match_draw', ARRAY[
  'Obje ekipe mogu biti djelimično zadovoljne podjelom bodova.',
  'Nijedna ekipa nije uspjela iskoristiti prednost u završnici.',
  'Treneri su nakon utakmice složni da je remi realan ishod.',
  'Podjela bodova ne odgovara nijednoj ekipi u borbi za vrh tabele.']),
('preview', ARRAY[
  'Obje ekipe dolaze nakon zahtjevnog kola.',
  'Trener domaćina najavio je napadačku igru.',
  'Ulaznice su u prodaji od ponedjeljka.',
  'Domaćin će biti bez dvojice standardnih igrača.',
  'Gosti su na konferenciji za medije poručili da putuju po bodove.']),
('weather', ARRAY[
  'U kotlinama i uz riječne tokove ujutro je moguća magla.',
  'Vjetar slab do umjeren, u Hercegovini povremeno pojačan.',
  'Vozačima se savjetuje oprez na putevima.',
  'Slično vrijeme očekuje se i narednih dana.',
  'Više sunčanih intervala bit će u južnim dijelovima zemlje.',
  'Meteorolozi savjetuju praćenje prognoze zbog mogućih promjena.']);

-- ---------------------------------------------------------------- the clock

-- Today's articles fall between local midnight and now; when UTC is still
-- behind local midnight they keep to local time so that the front page is not
-- empty.
CREATE TEMP TABLE demo_clock AS
WITH c AS (
  SELECT date_trunc('day', localtimestamp) AS today,
         least(localtimestamp, (now() AT TIME ZONE 'UTC')::timestamp) AS latest,
         localtimestamp AS local_now
)
SELECT today,
       CASE WHEN latest > today + interval '20 minutes' THEN latest ELSE local_now END AS latest
FROM c;

-- Share of a day's articles published in each hour, for a working day.
CREATE TEMP TABLE demo_hours AS
WITH w (hour, weight) AS (VALUES
  (0, 1.3), (1, 0.7), (2, 0.4), (3, 0.3), (4, 0.3), (5, 0.6), (6, 2.2), (7, 4.6),
  (8, 6.2), (9, 6.8), (10, 6.9), (11, 6.7), (12, 6.4), (13, 6.2), (14, 6.1), (15, 5.9),
  (16, 5.6), (17, 5.2), (18, 5.0), (19, 4.9), (20, 4.5), (21, 3.8), (22, 2.9), (23, 2.1))
SELECT hour,
       (sum(weight) OVER (ORDER BY hour) - weight) / sum(weight) OVER () AS lo,
       sum(weight) OVER (ORDER BY hour) / sum(weight) OVER () AS hi
FROM w;

-- The thirty days before today and today itself (back = 0).
CREATE TEMP TABLE demo_days AS
SELECT back, day, extract(isodow FROM day)::int AS dow,
       CASE extract(isodow FROM day)::int
         WHEN 6 THEN 66 + floor(random() * 10)::int
         WHEN 7 THEN 58 + floor(random() * 10)::int
         ELSE 96 + floor(random() * 16)::int
       END AS general_count
FROM (SELECT back, (SELECT today FROM demo_clock) - make_interval(days => back) AS day
      FROM generate_series(0, 30) AS back) AS d;

-- ---------------------------------------------------------------- stories
-- Every story of a kind, in a shuffled order; the articles of that kind take
-- them one by one, so a story is told once.

CREATE TEMP TABLE demo_combos (kind text, pool text, title text, lead text);

-- State and entity institutions.
INSERT INTO demo_combos
SELECT 'pol_state', 'politics', i || ' ' || v || ' ' || o,
       i || ' ' || v || ' ' || o || ', saopćeno je nakon današnje sjednice.'
FROM unnest(ARRAY['Vijeće ministara BiH', 'Vlada FBiH', 'Vlada Republike Srpske', 'Parlament FBiH',
                  'Narodna skupština RS', 'Predstavnički dom PSBiH', 'Dom naroda PSBiH',
                  'Vlada Kantona Sarajevo', 'Vlada Tuzlanskog kantona', 'Vlada Zeničko-dobojskog kantona',
                  'Vlada HNK', 'Vlada Unsko-sanskog kantona', 'Skupština Brčko distrikta']) AS i,
     unnest(ARRAY['usvaja', 'razmatra', 'podržava', 'odbacuje', 'vraća na doradu',
                  'upućuje u javnu raspravu', 'priprema', 'mijenja']) AS v,
     unnest(ARRAY['zakon o javnim nabavkama', 'budžet za narednu godinu', 'zakon o plaćama u javnom sektoru',
                  'strategiju razvoja turizma', 'program podrške mladim porodicama', 'zakon o zaštiti okoliša',
                  'reformu zdravstvenog osiguranja', 'zakon o visokom obrazovanju',
                  'odluku o subvencijama za poljoprivrednike', 'program javnih investicija',
                  'plan upravljanja otpadom', 'zakon o energiji', 'zakon o stranim ulaganjima',
                  'program zapošljavanja mladih', 'strategiju borbe protiv korupcije', 'zakon o koncesijama',
                  'zakon o porezu na dohodak', 'zakon o porezu na dobit', 'zakon o doprinosima', 'zakon o radu',
                  'zakon o penzijskom osiguranju', 'zakon o socijalnoj zaštiti', 'zakon o zaštiti potrošača',
                  'plan digitalizacije javne uprave', 'zakon o inspekcijama', 'zakon o šumama', 'zakon o vodama',
                  'odluku o zaduženju kod Svjetske banke', 'zakon o turizmu', 'zakon o obrtu']) AS o;

-- City and municipal councils.
INSERT INTO demo_combos
SELECT 'pol_council', 'politics', i || ' ' || v || ' ' || o,
       i || ' ' || v || ' ' || o || ', odlučeno je na današnjoj sjednici.'
FROM unnest(ARRAY['Gradsko vijeće Mostara', 'Skupština grada Banjaluke', 'Gradsko vijeće Tuzle',
                  'Gradsko vijeće Zenice', 'Općinsko vijeće Centar', 'Gradsko vijeće Bihaća',
                  'Skupština grada Bijeljine', 'Gradsko vijeće Sarajeva', 'Općinsko vijeće Novi Grad',
                  'Skupština grada Trebinja']) AS i,
     unnest(ARRAY['usvaja', 'razmatra', 'odgađa', 'podržava', 'mijenja']) AS v,
     unnest(ARRAY['budžet grada za narednu godinu', 'odluku o cijeni javnog prijevoza',
                  'plan zimskog održavanja cesta', 'odluku o komunalnim naknadama',
                  'program sanacije lokalnih puteva', 'odluku o izgradnji nove osnovne škole',
                  'odluku o besplatnim udžbenicima za osnovce', 'regulacioni plan centra grada',
                  'odluku o subvencijama za porodilje', 'plan uređenja obale rijeke',
                  'odluku o cijeni vode', 'program podrške sportskim klubovima']) AS o;

-- Unions and associations.
INSERT INTO demo_combos
SELECT 'pol_union', 'politics', u || ' ' || v || ' ' || d,
       u || ' ' || v || ' ' || d || ', navodi se u saopćenju upućenom medijima.'
FROM unnest(ARRAY['Sindikat zdravstvenih radnika', 'Sindikat obrazovanja, nauke i kulture', 'Sindikat policije',
                  'Sindikat rudara', 'Savez samostalnih sindikata BiH', 'Sindikat radnika elektroprivrede',
                  'Sindikat pravosuđa', 'Sindikat željezničara', 'Udruženje penzionera']) AS u,
     unnest(ARRAY['traži', 'ponovo traži', 'najavljuje proteste i traži']) AS v,
     unnest(ARRAY['povećanje plata', 'usklađivanje primanja s inflacijom', 'isplatu zaostalih toplih obroka',
                  'bolje uslove rada', 'hitan sastanak s premijerom', 'novi kolektivni ugovor',
                  'ostavku resornog ministra', 'zapošljavanje novih radnika', 'povrat ukinutih beneficija',
                  'isplatu regresa']) AS d;

-- Local news: a place and what happened there ("je"/"su" as the event needs).
INSERT INTO demo_combos
SELECT 'local', 'local',
       CASE WHEN random() < 0.5 THEN p.name || ': ' || e.what ELSE pg_temp.ucfirst(p.loc) || ' ' || e.what END,
       pg_temp.ucfirst(p.loc) || ' ' || e.aux || ' ' || e.what || ', javljaju lokalni mediji.'
FROM demo_places AS p,
     (VALUES ('je', 'počela obnova gradskog parka'), ('je', 'počela rekonstrukcija glavne ulice'),
             ('je', 'počela izgradnja nove autobuske stanice'), ('je', 'počela sanacija klizišta u prigradskom naselju'),
             ('je', 'otvoren novi dječiji vrtić'), ('je', 'otvorena nova ambulanta porodične medicine'),
             ('je', 'otvoren reciklažni centar'), ('je', 'otvorena nova sportska dvorana'),
             ('je', 'otvoreno novo dječije igralište'), ('je', 'otvorena prva javna punionica za električna vozila'),
             ('je', 'otvoren inkubator za mlade poduzetnike'), ('je', 'održan sajam zapošljavanja'),
             ('je', 'održana humanitarna utrka za liječenje djece'), ('je', 'održan tradicionalni festival folklora'),
             ('je', 'obilježena godišnjica osnivanja gimnazije'), ('je', 'završena obnova zgrade doma zdravlja'),
             ('je', 'završena rekonstrukcija pješačkog mosta'), ('je', 'potpisan ugovor o izgradnji kanalizacije'),
             ('je', 'pokrenuta akcija čišćenja obala rijeke'), ('je', 'predstavljen plan uređenja centra grada'),
             ('je', 'zabilježen rekordan broj posjetilaca u protekloj sedmici'), ('je', 'počeo upis u muzičku školu'),
             ('je', 'uveden novi red vožnje gradskog prijevoza'), ('je', 'asfaltiran put do rubnih naselja'),
             ('je', 'obnovljena zgrada gradske biblioteke'), ('je', 'uređena nova šetnica uz rijeku'),
             ('su', 'postavljeni novi semafori u centru grada'), ('je', 'zasađeno stotinu novih stabala'),
             ('je', 'održana akcija darivanja krvi'), ('je', 'otvorena izložba starih fotografija grada'))
     AS e (aux, what);

-- Accidents, fires, arrests and seizures.
INSERT INTO demo_combos
SELECT 'crime', 'crime', 'Saobraćajna nesreća kod ' || p.gen || ': ' || o.title,
       'U saobraćajnoj nesreći koja se danas dogodila na putu kod ' || p.gen || ' ' || o.lead || '.'
FROM demo_places AS p,
     (VALUES ('povrijeđena jedna osoba', 'povrijeđena je jedna osoba'),
             ('povrijeđene dvije osobe', 'povrijeđene su dvije osobe'),
             ('povrijeđene tri osobe', 'povrijeđene su tri osobe'),
             ('nema teže povrijeđenih', 'niko nije teže povrijeđen')) AS o (title, lead)
UNION ALL
SELECT 'crime', 'crime', p.name || ': uhapšen muškarac osumnjičen za ' || c,
       'Pripadnici policije ' || p.loc || ' uhapsili su muškarca osumnjičenog za ' || c || '.'
FROM demo_places AS p,
     unnest(ARRAY['niz provalnih krađa', 'razbojništvo u trgovini', 'krađu automobila', 'nasilje u porodici',
                  'prevaru putem interneta', 'preprodaju droge', 'krađu bakarnih kablova', 'napad na taksistu']) AS c
UNION ALL
SELECT 'crime', 'crime', 'Požar u ' || b || ' ' || p.loc || ', ' || o,
       'Požar je izbio u ' || b || ' ' || p.loc || ', a na teren su odmah izašli vatrogasci; ' || o || '.'
FROM demo_places AS p,
     unnest(ARRAY['stambenoj zgradi', 'porodičnoj kući', 'skladištu namještaja', 'restoranu', 'pilani',
                  'trgovačkom objektu']) AS b,
     unnest(ARRAY['nema povrijeđenih', 'vatrogasci spriječili širenje vatre',
                  'pričinjena velika materijalna šteta']) AS o
UNION ALL
SELECT 'crime', 'crime', 'Policija ' || p.loc || ' zaplijenila ' || t,
       'Policija ' || p.loc || ' zaplijenila je ' || t || ' tokom redovne akcije.'
FROM demo_places AS p,
     unnest(ARRAY['više od kilograma marihuane', 'veću količinu pirotehnike', 'nekoliko komada oružja',
                  'veću količinu akcizne robe', 'krijumčarene cigarete']) AS t;

-- Companies (made up), each figure drawn once with its story.
INSERT INTO demo_combos
SELECT 'economy', 'economy', c || ' ' || s.what, c || ' ' || s.what || ', potvrđeno je iz kompanije.'
FROM unnest(ARRAY['Bosna Agro', 'Neretva Energija', 'Drina Tekstil', 'Vrbas Metal', 'Una Drvo', 'Sana Mlijeko',
                  'Krivaja Namještaj', 'Trebišnjica Vino', 'Vlašić Voda', 'Igman Tech', 'Kozara Pekara',
                  'Prenj Kamen', 'Majevica Trans', 'Sutjeska Obuća']) AS c,
LATERAL (
  SELECT 'otvara novi pogon ' || p.loc AS what FROM demo_places AS p
  UNION ALL SELECT 'zapošljava još ' || (15 + floor(random() * 136)::int) || ' radnika'
  UNION ALL SELECT 'bilježi rast prihoda od ' || (3 + floor(random() * 23)::int) || ' posto'
  UNION ALL SELECT 'ulaže ' || (1 + floor(random() * 12)::int) || ' miliona KM u novu proizvodnu liniju'
  UNION ALL SELECT 'izvozi ' || (40 + floor(random() * 51)::int) || ' posto proizvodnje na tržište EU'
  UNION ALL SELECT 'potpisuje ugovor s partnerom iz Njemačke'
  UNION ALL SELECT 'otvara prodavnice u još tri grada'
  UNION ALL SELECT 'povećava plate radnicima za ' || (5 + floor(random() * 11)::int) || ' posto'
) AS s;

INSERT INTO demo_combos
SELECT 'world', 'world', c || ' ' || w, c || ' ' || w || ', objavili su tamošnji mediji.'
FROM unnest(ARRAY['Hrvatska', 'Srbija', 'Crna Gora', 'Slovenija', 'Njemačka', 'Austrija', 'Italija', 'Turska',
                  'Mađarska', 'Sjeverna Makedonija', 'Albanija', 'Grčka']) AS c,
     unnest(ARRAY['uvodi nova pravila za zapošljavanje stranih radnika', 'povećava minimalnu platu',
                  'bilježi rekordan broj turista', 'ukida takse za registraciju vozila',
                  'pokreće gradnju brze pruge', 'smanjuje PDV na osnovne namirnice', 'bilježi rekordan izvoz',
                  'mijenja pravila za izdavanje dozvola boravka', 'najavljuje nove mjere protiv rasta cijena',
                  'bilježi pad nezaposlenosti', 'uvodi digitalne lične karte', 'pojačava kontrole na granicama',
                  'povećava penzije', 'otvara novi terminal na glavnom aerodromu',
                  'ulaže milijarde u obnovljive izvore energije', 'uvodi besplatne udžbenike za sve učenike',
                  'zabranjuje mobitele u osnovnim školama', 'traži radnike iz Azije za građevinu']) AS w
UNION ALL
SELECT 'world', 'intl', o || ' ' || w, o || ' ' || w || ', saopćeno je danas.'
FROM unnest(ARRAY['Evropska komisija', 'Svjetska banka', 'MMF', 'Evropska investicijska banka',
                  'Vijeće Evrope', 'OECD']) AS o,
     unnest(ARRAY['objavljuje novi izvještaj o Zapadnom Balkanu', 'upozorava na usporavanje privrednog rasta',
                  'odobrava novi paket pomoći regiji', 'poziva vlasti u regiji na ubrzanje reformi',
                  'predstavlja program podrške mladima', 'najavljuje nova ulaganja u infrastrukturu',
                  'ocjenjuje napredak zemalja regije', 'pokreće kampanju o zaštiti djece na internetu']) AS w;

INSERT INTO demo_combos
SELECT 'health', 'health', h || ' ' || w, h || ' ' || w || ', saopćeno je iz ove zdravstvene ustanove.'
FROM unnest(ARRAY['KCUS', 'UKC Tuzla', 'UKC RS', 'SKB Mostar', 'Opća bolnica Sarajevo',
                  'Kantonalna bolnica Zenica', 'Dom zdravlja Kantona Sarajevo', 'Bolnica Travnik']) AS h,
     unnest(ARRAY['uvodi novu metodu liječenja srčanih bolesnika', 'dobija nove aparate za dijalizu',
                  'počinje s besplatnim preventivnim pregledima', 'produžava radno vrijeme ambulanti',
                  'poziva građane na vakcinaciju protiv gripe', 'traži nove medicinske sestre',
                  'otvara novo odjeljenje za djecu', 'skraćuje liste čekanja za magnetnu rezonancu',
                  'uvodi elektronsko naručivanje pacijenata', 'upozorava na porast respiratornih infekcija',
                  'nabavlja nova sanitetska vozila', 'organizuje besplatne preglede mladeža',
                  'uvodi dežurstvo pedijatara vikendom', 'otvara nove operacione sale',
                  'besplatno mjeri šećer u krvi povodom dana borbe protiv dijabetesa']) AS w;

INSERT INTO demo_combos
SELECT 'culture', 'culture', p.name || ': otvorena izložba ' || x,
       pg_temp.ucfirst(p.loc) || ' je otvorena izložba ' || x || ', a postavka se može pogledati do kraja mjeseca.'
FROM demo_places AS p,
     unnest(ARRAY['fotografija o historiji grada', 'savremene bosanskohercegovačke umjetnosti',
                  'starih razglednica', 'dječijih crteža', 'o industrijskom naslijeđu',
                  'stećaka i srednjovjekovne umjetnosti', 'mladih ilustratora', 'starih zanata']) AS x
UNION ALL
SELECT 'culture', 'culture', 'Počinje ' || f || ' ' || p.loc,
       pg_temp.ucfirst(p.loc) || ' danas počinje ' || f || ', koji će trajati nekoliko dana.'
FROM demo_places AS p,
     unnest(ARRAY['festival dokumentarnog filma', 'festival pozorišta za djecu', 'jazz festival',
                  'festival folklora', 'sajam knjiga', 'festival uličnih svirača', 'festival mladih autora',
                  'festival kratkog filma', 'festival horova', 'sajam starih zanata']) AS f
UNION ALL
SELECT 'culture', 'culture', 'Narodno pozorište ' || p.gen || ' izvodi predstavu „' || x || '“',
       'U Narodnom pozorištu ' || p.gen || ' večeras je premijera predstave „' || x || '“.'
FROM (SELECT * FROM demo_places WHERE place_no IN (1, 2, 3, 4, 5, 6)) AS p,
     unnest(ARRAY['Hasanaginica', 'Koštana', 'Na Drini ćuprija', 'Derviš i smrt', 'Gospoda Glembajevi',
                  'Ožalošćena porodica', 'Pokondirena tikva', 'Hamlet']) AS x;

INSERT INTO demo_combos
SELECT 'sport', 'sport', t.name || ': ' || w, t.name || ': ' || w || '.'
FROM demo_teams AS t,
     unnest(ARRAY['predstavljeno novo pojačanje iz Hrvatske', 'kapiten produžio ugovor do kraja sezone',
                  'mladi igrač potpisao prvi profesionalni ugovor', 'predstavljeni novi dresovi',
                  'počela prodaja ulaznica za naredno kolo', 'dvojica igrača propuštaju naredno kolo zbog povrede',
                  'uprava najavila rekonstrukciju stadiona', 'trener zadovoljan formom ekipe',
                  'klub dobio licencu za evropska takmičenja', 'navijači organizuju doček ekipe',
                  'klub otvara novu omladinsku akademiju', 'novi sponzor potpisao trogodišnji ugovor',
                  'ekipa putuje na pripreme u Tursku', 'golman dobio poziv u reprezentaciju',
                  'napadač najbolji igrač kola', 'klub kažnjen zbog ponašanja navijača',
                  'stadion dobija novu rasvjetu', 'uprava potvrdila dolazak stranog investitora']) AS w
UNION ALL
SELECT 'sport', 'sport', 'Reprezentacija BiH: ' || w, 'Reprezentacija BiH: ' || w || '.'
FROM unnest(ARRAY['selektor objavio spisak igrača', 'počele pripreme za kvalifikacije',
                  'ulaznice za utakmicu rasprodane za nekoliko sati', 'dvojica debitanata na spisku',
                  'kapiten najavio borbenu igru', 'selektor zadovoljan odzivom igrača iz inostranstva']) AS w;

CREATE TEMP TABLE demo_stories AS
SELECT kind, pool, title, lead, row_number() OVER (PARTITION BY kind ORDER BY random()) AS k
FROM demo_combos;

-- ---------------------------------------------------------------- everyday articles

-- Kinds of the everyday articles and their shares (of the upper bounds).
CREATE TEMP TABLE demo_kinds (kind, lo, hi) AS VALUES
  ('pol_state', 0.00, 0.15), ('pol_council', 0.15, 0.22), ('pol_union', 0.22, 0.26),
  ('local', 0.26, 0.54), ('crime', 0.54, 0.67), ('economy', 0.67, 0.76), ('world', 0.76, 0.82),
  ('health', 0.82, 0.86), ('culture', 0.86, 0.95), ('sport', 0.95, 1.00);

-- Each day's articles take the kinds in their shares, at times that follow
-- the day's rhythm.
CREATE TEMP TABLE demo_everyday AS
WITH picks AS (
  SELECT d.day, d.general_count, n, random() AS hour_pick, random() AS second_pick, random() AS order_pick
  FROM demo_days AS d, generate_series(1, d.general_count) AS n
), slots AS (
  SELECT day, n, hour_pick, second_pick,
         (row_number() OVER (PARTITION BY day ORDER BY order_pick) - 0.5) / general_count AS position
  FROM picks
)
SELECT s.day, k.kind,
       s.day + make_interval(hours => h.hour, secs => floor(1 + s.second_pick * 3598)) AS created_at
FROM slots AS s
JOIN demo_kinds AS k ON s.position >= k.lo AND s.position < k.hi
JOIN demo_hours AS h ON s.hour_pick >= h.lo AND s.hour_pick < h.hi;

CREATE TEMP TABLE demo_articles (created_at timestamp, kind text, pool text, title text, lead text,
                                 extra text[], section text);

INSERT INTO demo_articles
SELECT e.created_at, e.kind, s.pool, s.title, s.lead, NULL::text[], NULL
FROM (SELECT *, row_number() OVER (PARTITION BY kind ORDER BY created_at) AS k FROM demo_everyday) AS e
JOIN (SELECT kind, count(*) AS stories FROM demo_stories GROUP BY kind) AS c USING (kind)
JOIN demo_stories AS s ON s.kind = e.kind AND s.k = 1 + (e.k - 1) % c.stories;

-- ---------------------------------------------------------------- shared facts

-- Tomorrow's weather, told on each day by two portals in their own words.
CREATE TEMP TABLE demo_forecasts AS
SELECT day, dow, sky, high - 7 - floor(random() * 4)::int AS low, high
FROM (
  SELECT day, dow, high,
         CASE
           WHEN high <= 3 THEN (ARRAY['oblačno sa snijegom', 'pretežno oblačno', 'hladno i maglovito',
                                      'sunčano, ali hladno'])[1 + floor(random() * 4)::int]
           WHEN high >= 26 THEN (ARRAY['sunčano i toplo', 'pretežno sunčano',
                                       'sunčano, poslijepodne mogući pljuskovi'])[1 + floor(random() * 3)::int]
           ELSE (ARRAY['pretežno oblačno', 'promjenljivo oblačno', 'oblačno s kišom', 'sunčano',
                       'pretežno sunčano', 'maglovito u kotlinama, zatim sunčano',
                       'oblačno, mjestimično kiša'])[1 + floor(random() * 7)::int]
         END AS sky
  FROM (
    SELECT day, (dow % 7) + 1 AS dow,
           (ARRAY[3, 6, 11, 16, 21, 25, 28, 28, 23, 17, 10, 4])[extract(month FROM day + interval '1 day')::int]
             + floor(random() * 7)::int - 3 AS high
    FROM demo_days
  ) AS t
) AS f;

INSERT INTO demo_articles
SELECT day + make_interval(hours => 13, secs => floor(random() * 10800)), 'weather', 'weather',
       'Sutra ' || sky || ', temperature od ' || low || ' do ' || high || ' stepeni',
       'Prema prognozi meteorologa, sutra će u većem dijelu BiH biti ' || sky
         || '. Jutarnja temperatura bit će od ' || low || ' do ' || (low + 3)
         || ', a najviša dnevna do ' || high || ' stepeni.',
       NULL::text[], NULL
FROM demo_forecasts
UNION ALL
SELECT day + make_interval(hours => 17, secs => floor(random() * 10800)), 'weather', 'weather',
       'Prognoza za ' || (ARRAY['ponedjeljak', 'utorak', 'srijedu', 'četvrtak', 'petak', 'subotu',
                                'nedjelju'])[dow] || ': ' || sky || ', do ' || high || ' stepeni',
       'Meteorolozi za sutra najavljuju da će biti ' || sky || ', uz najvišu dnevnu temperaturu do '
         || high || ' stepeni.',
       NULL::text[], NULL
FROM demo_forecasts;

-- Fuel prices change on Mondays; the change is announced on Friday and
-- repeated on Saturday.
CREATE TEMP TABLE demo_fuel AS
SELECT day, random() < 0.5 AS cheaper, 2 + floor(random() * 9)::int AS fenings
FROM demo_days WHERE dow = 5;

INSERT INTO demo_articles
SELECT day + make_interval(hours => 14, secs => floor(random() * 7200)), 'economy', 'economy',
       'Cijene goriva od ponedjeljka ' || CASE WHEN cheaper THEN 'niže' ELSE 'više' END
         || ' za ' || fenings || ' feninga',
       'Prema najavama distributera, cijene goriva na benzinskim pumpama od ponedjeljka će biti '
         || CASE WHEN cheaper THEN 'niže' ELSE 'više' END || ' za ' || fenings || ' feninga po litru.',
       NULL::text[], NULL
FROM demo_fuel
UNION ALL
SELECT day + make_interval(days => 1, hours => 9, secs => floor(random() * 7200)), 'economy', 'economy',
       'Vozače od ponedjeljka čeka ' || CASE WHEN cheaper THEN 'jeftinije' ELSE 'skuplje' END
         || ' gorivo, razlika ' || fenings || ' feninga po litru',
       'Litar goriva od ponedjeljka će biti ' || CASE WHEN cheaper THEN 'jeftiniji' ELSE 'skuplji' END
         || ' za ' || fenings || ' feninga, potvrdili su distributeri.',
       NULL::text[], NULL
FROM demo_fuel;

-- The statistics office's monthly figures, each published once.
INSERT INTO demo_articles
SELECT d.day + make_interval(hours => 10, secs => floor(random() * 7200)), 'economy', 'economy', f.title, f.lead,
       NULL::text[], NULL
FROM demo_days AS d
JOIN (
  SELECT 4 AS back, 'Prosječna neto plata u BiH iznosila je ' || x || ' KM' AS title,
         'Prema podacima Agencije za statistiku BiH, prosječna neto plata u prošlom mjesecu iznosila je '
           || x || ' KM.' AS lead
  FROM (SELECT 1350 + floor(random() * 150)::int AS x) AS v
  UNION ALL
  SELECT 11, 'Godišnja inflacija u BiH iznosi ' || x || ',' || y || ' posto',
         'Godišnja stopa inflacije u BiH u prošlom mjesecu iznosila je ' || x || ',' || y
           || ' posto, objavila je Agencija za statistiku BiH.'
  FROM (SELECT 1 + floor(random() * 4)::int AS x, floor(random() * 10)::int AS y) AS v
  UNION ALL
  SELECT 18, 'Izvoz BiH u prošlom mjesecu veći za ' || x || ' posto',
         'Vrijednost izvoza BiH u prošlom mjesecu veća je za ' || x
           || ' posto nego u istom mjesecu prošle godine, pokazuju podaci Agencije za statistiku BiH.'
  FROM (SELECT 2 + floor(random() * 9)::int AS x) AS v
  UNION ALL
  SELECT 25, 'Broj nezaposlenih u FBiH manji za ' || (x / 1000) || '.' || lpad((x % 1000)::text, 3, '0'),
         'U FBiH je na kraju prošlog mjeseca bilo ' || (x / 1000) || '.' || lpad((x % 1000)::text, 3, '0')
           || ' nezaposlenih manje nego prije godinu dana.'
  FROM (SELECT 4000 + floor(random() * 5000)::int AS x) AS v
) AS f ON f.back = d.back;

-- The league: one round each weekend, three matches on Saturday and three on
-- Sunday, pairs from a round-robin table so that no pair meets twice in the
-- month. Each match has one result.
CREATE TEMP TABLE demo_matches AS
WITH weekends AS (
  SELECT day AS saturday, row_number() OVER (ORDER BY day) AS w FROM demo_days WHERE dow = 6
), pairs AS (
  -- Circle method over 12 teams: team 11 stays, the others turn.
  SELECT w, 0 AS slot, 11 AS a, (w % 11)::int AS b FROM weekends
  UNION ALL
  SELECT w, s, ((w + s) % 11)::int, ((w - s + 11) % 11)::int
  FROM weekends, generate_series(1, 5) AS s
)
SELECT p.w, 14 + p.w AS round, p.slot,
       wk.saturday + make_interval(days => p.slot / 3) AS day,
       wk.saturday + make_interval(days => p.slot / 3,
                                   mins => (ARRAY[15 * 60, 17 * 60 + 30, 20 * 60])[1 + p.slot % 3]) AS kickoff,
       home.name AS home, away.name AS away,
       (ARRAY[0, 0, 1, 1, 1, 2, 2, 3, 3, 4])[1 + floor(random() * 10)::int] AS home_goals,
       (ARRAY[0, 0, 0, 1, 1, 1, 2, 2, 3, 0])[1 + floor(random() * 10)::int] AS away_goals
FROM pairs AS p
JOIN weekends AS wk USING (w)
JOIN demo_teams AS home ON home.team_no = CASE WHEN (p.w + p.slot) % 2 = 0 THEN p.a ELSE p.b END
JOIN demo_teams AS away ON away.team_no = CASE WHEN (p.w + p.slot) % 2 = 0 THEN p.b ELSE p.a END;

-- A preview on the morning of the match, two reports after the final whistle
-- and the round's results on Monday morning.
INSERT INTO demo_articles
SELECT day + make_interval(hours => 8, secs => floor(random() * 12600)), 'preview', 'preview',
       'Danas ' || home || ' – ' || away || ', početak u ' || to_char(kickoff, 'HH24:MI'),
       'Utakmica ' || home || ' – ' || away || ' igra se danas s početkom u ' || to_char(kickoff, 'HH24:MI')
         || ' sati.',
       NULL::text[], 'sport'
FROM demo_matches
UNION ALL
SELECT least(kickoff + make_interval(mins => 115 + floor(random() * 40)::int), day + interval '23:58'),
       'match', CASE WHEN home_goals = away_goals THEN 'match_draw' ELSE 'match_win' END,
       home || ' – ' || away || ' ' || home_goals || ':' || away_goals || ': '
         || CASE
              WHEN home_goals = 0 AND away_goals = 0 THEN 'bez golova u utakmici bez mnogo prilika'
              WHEN home_goals = away_goals THEN (ARRAY['podjela bodova', 'bez pobjednika',
                                                      'remi nakon neizvjesne završnice'])[1 + floor(random() * 3)::int]
              WHEN home_goals > away_goals THEN (ARRAY['domaćin slavio pred svojim navijačima',
                                                      'tri boda ostala kod kuće',
                                                      'nova pobjeda domaćina'])[1 + floor(random() * 3)::int]
              ELSE (ARRAY['gosti slavili', 'važna pobjeda gostiju',
                          'gostujuća ekipa odnijela tri boda'])[1 + floor(random() * 3)::int]
            END,
       'Utakmica ' || home || ' – ' || away || ' završena je rezultatom ' || home_goals || ':' || away_goals || '.',
       NULL::text[], 'sport'
FROM demo_matches
UNION ALL
SELECT least(kickoff + make_interval(mins => 150 + floor(random() * 90)::int), day + interval '23:59'),
       'match', CASE WHEN home_goals = away_goals THEN 'match_draw' ELSE 'match_win' END,
       'Premijer liga BiH: ' || home || ' – ' || away || ' ' || home_goals || ':' || away_goals,
       'U utakmici ' || round || '. kola Premijer lige BiH ' || home || ' i ' || away || ' odigrali su '
         || home_goals || ':' || away_goals || '.',
       NULL::text[], 'sport'
FROM demo_matches
UNION ALL
SELECT min(day) + make_interval(days => 2, hours => 9, secs => floor(random() * 7200)), 'round', 'round',
       'Rezultati ' || round || '. kola Premijer lige BiH',
       'U ' || round || '. kolu Premijer lige BiH odigrane su sljedeće utakmice:',
       array_agg(home || ' – ' || away || ' ' || home_goals || ':' || away_goals ORDER BY slot), 'sport'
FROM demo_matches
GROUP BY round;

-- ---------------------------------------------------------------- today

ALTER TABLE demo_articles ADD COLUMN row_no serial;

-- Only what was published by now; before dawn the first 15 of today's
-- everyday articles are moved into the hours that have passed.
CREATE TEMP TABLE demo_today AS
WITH c AS (SELECT * FROM demo_clock),
ranked AS (
  SELECT a.row_no, a.created_at,
         row_number() OVER (ORDER BY a.created_at) AS n,
         count(*) FILTER (WHERE a.created_at <= c.latest) OVER () AS published
  FROM demo_articles AS a, c
  WHERE a.created_at >= c.today
    AND a.kind IN ('pol_state', 'pol_council', 'pol_union', 'local', 'crime', 'economy', 'world',
                   'health', 'culture', 'sport', 'weather')
)
SELECT row_no, n <= greatest(published, 15) AS kept,
       CASE WHEN published >= 15 THEN created_at
            ELSE c.today + (created_at - c.today)
                   * (extract(epoch FROM c.latest - c.today)
                      / extract(epoch FROM max(created_at) FILTER (WHERE n <= 15) OVER () - c.today + interval '1 second'))
       END AS moved_at
FROM ranked, c;

UPDATE demo_articles AS a SET created_at = date_trunc('second', t.moved_at)
FROM demo_today AS t WHERE a.row_no = t.row_no AND t.kept;
DELETE FROM demo_articles AS a USING demo_today AS t WHERE a.row_no = t.row_no AND NOT t.kept;
DELETE FROM demo_articles WHERE created_at > (SELECT latest FROM demo_clock);

-- ---------------------------------------------------------------- texts

-- Numbers follow publication order, as the collecting program hands them
-- out; each day's articles take the sources in their shares.
CREATE TEMP TABLE demo_numbered AS
-- (A window ordered by random() would share its value with every other
-- random() of the same select list, hence the picks one level down.)
WITH picks AS (
  SELECT a.*, random() AS source_pick, random() AS html_pick, random() AS length_pick, random() AS size_pick
  FROM demo_articles AS a
), placed AS (
  SELECT p.*,
         -- Whole seconds, never exactly midnight, which belongs to no day.
         greatest(date_trunc('second', p.created_at), date_trunc('day', p.created_at) + interval '1 second')
           AS published,
         (row_number() OVER (PARTITION BY date_trunc('day', p.created_at) ORDER BY p.source_pick) - 0.5)
           / count(*) OVER (PARTITION BY date_trunc('day', p.created_at)) AS source_position
  FROM picks AS p
)
SELECT row_number() OVER (ORDER BY published, title)::int AS id, p.*,
       CASE WHEN source_position < 0.33 THEN 1
            WHEN source_position < 0.57 THEN 2
            WHEN source_position < 0.75 THEN 3
            WHEN source_position < 0.85 THEN 4
            WHEN source_position < 0.93 THEN 5
            ELSE 6 END AS source_id
FROM placed AS p;

-- Lengths: a quarter short notes, most a few paragraphs, some long reports.
-- The sentences are the story's pool shuffled, everyday news adding the
-- common pool; an article takes as many as its length asks and the pool has.
CREATE TEMP TABLE demo_texts AS
SELECT n.id,
       CASE WHEN n.html_pick < 0.25 THEN
         '<p><strong>' || n.lead || '</strong></p>'
         || coalesce(E'\n<ul>\n' || (SELECT string_agg('<li>' || x || '</li>', E'\n') FROM unnest(n.extra) AS x)
                     || E'\n</ul>', '')
         || coalesce(E'\n' || body.html, '')
       ELSE
         n.lead || coalesce(E'\n' || array_to_string(n.extra, E'\n'), '') || coalesce(E'\n\n' || body.plain, '')
       END AS content
FROM demo_numbered AS n
CROSS JOIN LATERAL (
  SELECT CASE WHEN n.length_pick < 0.25 THEN 3 + floor(n.size_pick * 4)::int
              WHEN n.length_pick < 0.80 THEN 8 + floor(n.size_pick * 13)::int
              ELSE 22 + floor(n.size_pick * 21)::int END AS wanted,
         2 + n.id % 2 AS per_paragraph
) AS len
CROSS JOIN LATERAL (
  SELECT string_agg(CASE WHEN par.number = 2 AND par.paragraphs >= 5
                         THEN '<h2>' || (ARRAY['Šta slijedi', 'Reakcije', 'Pozadina', 'Finansiranje',
                                                'Stav struke', 'Iskustva iz regije'])[1 + n.id % 6]
                              || E'</h2>\n'
                         ELSE '' END || '<p>' || par.text || '</p>', E'\n' ORDER BY par.number) AS html,
         string_agg(par.text, E'\n\n' ORDER BY par.number) AS plain
  FROM (
    SELECT (place - 1) / len.per_paragraph AS number, string_agg(sentence, ' ' ORDER BY place) AS text,
           count(*) OVER () AS paragraphs
    FROM (
      SELECT sentence, row_number() OVER (ORDER BY random()) AS place
      FROM demo_pools AS p, unnest(p.sentences) AS sentence
      WHERE p.pool = n.pool
         OR (p.pool = 'news' AND n.pool IN ('politics', 'local', 'economy', 'world', 'intl', 'health', 'culture'))
         OR (p.pool = 'match' AND n.pool IN ('match_win', 'match_draw'))
    ) AS shuffled
    WHERE place <= len.wanted
    GROUP BY 1
  ) AS par
) AS body;

TRUNCATE articles;

INSERT INTO articles (id, title, content, slug, original_url, source_id, created_at)
SELECT n.id, n.title, t.content, s.slug,
       CASE n.source_id
         WHEN 1 THEN 'https://www.klix.ba/'
                     || CASE coalesce(n.section, n.kind) WHEN 'sport' THEN 'sport/nogomet/'
                          WHEN 'world' THEN 'vijesti/svijet/' WHEN 'economy' THEN 'biznis/privreda/'
                          WHEN 'culture' THEN 'magazin/kultura/' ELSE 'vijesti/bih/' END
                     || s.slug || '/' || to_char(n.published, 'YYMMDD') || lpad((n.id % 1000)::text, 3, '0')
         WHEN 2 THEN 'https://srpskainfo.com/' || s.slug || '/'
         WHEN 3 THEN 'https://www.bljesak.info/'
                     || CASE coalesce(n.section, n.kind) WHEN 'sport' THEN 'sport/nogomet/'
                          WHEN 'economy' THEN 'gospodarstvo/' ELSE 'vijesti/flash/' END
                     || s.slug || '/' || (400000 + n.id)
         WHEN 4 THEN 'https://n1info.ba/vijesti/' || s.slug || '/'
         WHEN 5 THEN 'https://radiosarajevo.ba/vijesti/bosna-i-hercegovina/' || s.slug || '/' || (500000 + n.id)
         ELSE 'https://avaz.ba/vijesti/bih/' || (900000 + n.id) || '/' || s.slug
       END,
       n.source_id, n.published
FROM demo_numbered AS n
JOIN demo_texts AS t USING (id)
CROSS JOIN LATERAL (SELECT pg_temp.slugify(n.title) AS slug) AS s
ORDER BY n.id;

COMMIT;

SELECT count(*) AS articles,
       count(*) FILTER (WHERE created_at >= date_trunc('day', localtimestamp)) AS today,
       min(created_at) AS oldest,
       max(created_at) AS newest
FROM articles;
