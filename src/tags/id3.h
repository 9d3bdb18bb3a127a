#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

// Result of ReadTag and WriteTag: the high byte is an error, the low byte holds flags, so any
// value below 256 is a success.
using TId3Result = uint16_t;
inline constexpr TId3Result ID3_Done = 0x0000;
inline constexpr TId3Result ID3_GenreNotListed = 0x0080; // flag: genre number 148-254
inline constexpr TId3Result ID3_OpenError = 0x0100;      // missing, or could not be opened
inline constexpr TId3Result ID3_ReadOnly = 0x0200;       // the owner's write bit is clear
inline constexpr TId3Result ID3_ReadError = 0x0300;
inline constexpr TId3Result ID3_WriteError = 0x0400;
inline constexpr TId3Result ID3_IOError = 0x0500;
inline constexpr TId3Result ID3_NoTag = 0x1000;

inline constexpr uint8_t ID3_NoGenre = 255;

// The 128-byte ID3v1 (and v1.1) tag at the end of an MP3 file. The texts are the program's
// own; on disk they are Windows-1252 (a character it lacks is written as "?"), and the field
// limits count those bytes. Every operation opens the file and closes it before it returns.
class Tid3tag {
public:
    bool HasTrack = false;
    QString FileName; // the file last read (even without a tag) or written
    QString Title;
    QString Artist;
    QString Album;
    QString Year;
    QString Comment;
    uint8_t Genre = ID3_NoGenre;
    uint8_t Track = 0;

    TId3Result ReadTag(const QString& path);
    // "=" stands for FileName.
    TId3Result WriteTag(const QString& path);
    // Cuts the tag off FileName; leaves the file as it was on any failure.
    void RemoveTag();

    // Longer texts are cut to 30 bytes on disk (the year to 4).
    void SetTitle(const QString& text);
    void SetArtist(const QString& text);
    void SetAlbum(const QString& text);
    void SetYear(const QString& text);
    void SetComment(const QString& text);
    void SetTrack(uint8_t track);
};

// The genre list of every genre drop-down: an empty entry (no genre), then 148 names in
// display order. Disc catalogues store positions in it, so its order never changes.
const QStringList& GenreList();
inline constexpr int kGenreListCount = 149;

// ID3v1 genre number (0-147) -> list position; anything else -> 0.
int GenreToListIndex(int genre);
// List position (1-148) -> ID3v1 genre number; anything else -> 255.
int ListIndexToGenre(int position);
// Index 0-147 of a name among the 148 names (its list position minus one), exact and
// case-sensitive; -1 when there is none.
int FindGenreName(const QString& name);
