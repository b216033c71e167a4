-- Media library schema, version 8: dates become seconds since 1970-01-01 UTC,
-- and media rows gain the date added, play statistics, disc, compilation and
-- rating.
--
-- Runs inside the program's upgrade transaction (see 7.sql).

CREATE TABLE media_upgrade (
    media_id INTEGER PRIMARY KEY,
    hash INTEGER,
    location_id INTEGER,
    filename TEXT,
    type INTEGER,
    filesize INTEGER,
    modified_date INTEGER,
    added_date INTEGER,
    lastplay_date INTEGER,
    playcount INTEGER,
    playtime INTEGER,
    track INTEGER,
    disc INTEGER,
    compilation INTEGER,
    title TEXT,
    album TEXT,
    artist TEXT,
    albumartist TEXT,
    genre TEXT,
    year INTEGER,
    rating INTEGER
);

-- Version 7 kept the modification time as local time in 14 digits
-- (YYYYMMDDhhmmss); the 'utc' modifier reads the text as local time. A date
-- that is missing or malformed becomes 0, the stored form of "no date".
INSERT INTO media_upgrade
SELECT media_id, hash, location_id, filename, type, filesize,
       converted_date, converted_date, 0, 0,
       playtime, track, 0, 0,
       title, album, artist, albumartist, genre, year, 0
FROM (
    SELECT *,
           CASE WHEN length(modified_date) = 14 THEN
               COALESCE(CAST(strftime('%s',
                       substr(modified_date, 1, 4) || '-' || substr(modified_date, 5, 2) || '-'
                       || substr(modified_date, 7, 2) || ' ' || substr(modified_date, 9, 2) || ':'
                       || substr(modified_date, 11, 2) || ':' || substr(modified_date, 13, 2),
                       'utc') AS INTEGER), 0)
           ELSE 0 END AS converted_date
    FROM media
);

DROP TABLE media;
ALTER TABLE media_upgrade RENAME TO media;

CREATE INDEX IF NOT EXISTS idx_media_hash ON media (hash);
CREATE INDEX IF NOT EXISTS idx_media_location_id ON media (location_id);
CREATE INDEX IF NOT EXISTS idx_media_filename ON media (filename);
CREATE INDEX IF NOT EXISTS idx_media_album ON media (album);
CREATE INDEX IF NOT EXISTS idx_media_artist ON media (artist);
CREATE INDEX IF NOT EXISTS idx_media_albumartist ON media (albumartist);
CREATE INDEX IF NOT EXISTS idx_media_title ON media (title);
CREATE INDEX IF NOT EXISTS idx_media_genre ON media (genre);

CREATE TRIGGER IF NOT EXISTS trg_delete_media AFTER DELETE ON media
BEGIN
    DELETE FROM media_metadata_ext WHERE media_id = OLD.media_id;
    DELETE FROM media_audio WHERE media_id = OLD.media_id;
    DELETE FROM media_video WHERE media_id = OLD.media_id;
END;

PRAGMA user_version = 8;
