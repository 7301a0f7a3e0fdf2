-- The articles table as the program that fills it keeps it. Every column but
-- the key may be NULL, so that readers can be tested against unreadable rows.
CREATE TABLE articles (
    id           integer PRIMARY KEY,
    title        text,
    content      text,
    slug         text,
    original_url text,
    source_id    integer,
    created_at   timestamp without time zone
);

-- Day listings select a range of created_at.
CREATE INDEX articles_created_at_idx ON articles (created_at);
