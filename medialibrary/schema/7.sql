-- Media library schema, version 7.
--
-- The program runs this script and the ones of later versions together inside
-- one transaction of its own and stamps the final version only when all of
-- them succeeded, so the script holds no BEGIN or COMMIT of its own.

CREATE TABLE IF NOT EXISTS media (
    media_id INTEGER PRIMARY KEY,
    hash INTEGER,
    location_id INTEGER,
    filename TEXT,
    type INTEGER,
    filesize INTEGER,
    modified_date TIMESTAMP,
    playtime INTEGER,
    track INTEGER,
    title TEXT,
    album TEXT,
    artist TEXT,
    albumartist TEXT,
    genre TEXT,
    year INTEGER
);

CREATE INDEX IF NOT EXISTS idx_media_hash ON media (hash);
CREATE INDEX IF NOT EXISTS idx_media_location_id ON media (location_id);
CREATE INDEX IF NOT EXISTS idx_media_filename ON media (filename);
CREATE INDEX IF NOT EXISTS idx_media_album ON media (album);
CREATE INDEX IF NOT EXISTS idx_media_artist ON media (artist);
CREATE INDEX IF NOT EXISTS idx_media_albumartist ON media (albumartist);
CREATE INDEX IF NOT EXISTS idx_media_title ON media (title);
CREATE INDEX IF NOT EXISTS idx_media_genre ON media (genre);

CREATE TABLE IF NOT EXISTS media_location (
    location_id INTEGER PRIMARY KEY,
    location TEXT
);

CREATE INDEX IF NOT EXISTS idx_media_location_location ON media_location (location);

CREATE TABLE IF NOT EXISTS media_metadata_ext (
    media_id INTEGER,
    key TEXT,
    value TEXT
);

CREATE INDEX IF NOT EXISTS idx_media_metadata_ext_media_id ON media_metadata_ext (media_id ASC);
CREATE INDEX IF NOT EXISTS idx_media_metadata_ext_key ON media_metadata_ext (key ASC);

CREATE TABLE IF NOT EXISTS media_audio (
    media_id INTEGER PRIMARY KEY,
    acodec TEXT,
    abitrate INTEGER,
    asamplerate INTEGER,
    achannels INTEGER
);

CREATE TABLE IF NOT EXISTS media_video (
    media_id INTEGER PRIMARY KEY,
    vcodec TEXT,
    vbitrate INTEGER,
    vwidth INTEGER,
    vheight INTEGER,
    vfps INTEGER,
    vaspect INTEGER
);

CREATE TRIGGER IF NOT EXISTS trg_delete_media AFTER DELETE ON media
BEGIN
    DELETE FROM media_metadata_ext WHERE media_id = OLD.media_id;
    DELETE FROM media_audio WHERE media_id = OLD.media_id;
    DELETE FROM media_video WHERE media_id = OLD.media_id;
END;

PRAGMA user_version = 7;
