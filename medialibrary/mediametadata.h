#pragma once

class Media;

// The companion records of a media item: its extended metadata and its audio
// and video properties. They are made on demand and owned by the media
// database's record caches (keyed by the item), never by the item itself.

// Open-ended metadata of a media item: key to a list of text values.
class MediaMetadataExt
{
public:
    explicit MediaMetadataExt(Media *owner) : owner_(owner) { }

private:
    Media *owner_;
};

// Audio properties of a media item (the row of media_audio).
class MediaAudioInfo
{
public:
    explicit MediaAudioInfo(Media *owner) : owner_(owner) { }

private:
    Media *owner_;
};

// Video properties of a media item (the row of media_video).
class MediaVideoInfo
{
public:
    explicit MediaVideoInfo(Media *owner) : owner_(owner) { }

private:
    Media *owner_;
};
