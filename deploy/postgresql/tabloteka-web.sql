-- The site's database role: it logs in as tabloteka and may only read the
-- articles table. Run as a superuser (or the database owner) in the site's
-- database, once the collector program's articles table exists:
--
--   read -rs TABLOTEKA_DB_PASSWORD; export TABLOTEKA_DB_PASSWORD
--   runuser -u postgres -- \
--       psql -d tablotekaweb -f tabloteka-web.sql
--
-- The password comes from the environment, never from a command line, is
-- quoted as a literal whatever it holds, and is stored as a SCRAM hash.
-- Running the file again only resets the password and the grants.

\set ON_ERROR_STOP on
\getenv password TABLOTEKA_DB_PASSWORD
\if :{?password}
\else
\warn 'tabloteka-web.sql: set TABLOTEKA_DB_PASSWORD to the role\'s password'
\quit
\endif

SELECT NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'tabloteka') AS create_role \gset
\if :create_role
CREATE ROLE tabloteka LOGIN;
\endif

SET password_encryption = 'scram-sha-256';
ALTER ROLE tabloteka WITH LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOREPLICATION NOBYPASSRLS
    PASSWORD :'password';
-- A runaway query is cut rather than holding a connection of the pool. The
-- site asks for the same 5 s at login; this holds where its login options
-- do not reach the server (PgBouncer ignoring them).
ALTER ROLE tabloteka SET statement_timeout = '5s';
ALTER ROLE tabloteka SET idle_in_transaction_session_timeout = '30s';

-- Read access to articles and nothing else: no other table, no writes, no
-- new objects in the schema (PostgreSQL 15 gives PUBLIC no CREATE there;
-- a database upgraded from an older release may still, see REVOKE).
REVOKE ALL ON ALL TABLES IN SCHEMA public FROM tabloteka;
REVOKE CREATE ON SCHEMA public FROM tabloteka;
GRANT CONNECT ON DATABASE :"DBNAME" TO tabloteka;
GRANT USAGE ON SCHEMA public TO tabloteka;
GRANT SELECT ON TABLE public.articles TO tabloteka;

-- The day listing reads a range of created_at and orders by id: this index
-- serves the range with the id at hand.
CREATE INDEX IF NOT EXISTS articles_created_at_id_idx ON public.articles (created_at, id);
ANALYZE public.articles;
