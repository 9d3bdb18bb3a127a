#pragma once

// Cue-sheet disc images as other programs write them, read from their own data files. The
// sheet is parsed with libcue (track modes, CD-TEXT); a line scan of our own adds what libcue
// does not hand out or gets wrong: the type of each FILE, which FILE every INDEX line belongs to
// (gaps appended to the previous file), PREGAP/POSTGAP lengths and REM SESSION marks.
//
// The disc is laid out as a real disc would be: sector 0 is the first sector of the first
// file; a PREGAP or POSTGAP is silence that is in no file; a track of a later session (an
// Enhanced CD's data track) starts 11,400 sectors after the end of the session before it, as
// the lead-out and lead-in between sessions take that room on the disc. Sectors are 2352 bytes
// of audio; data tracks occupy their mode's sector size in their file. BINARY files hold
// little-endian samples, MOTOROLA files big-endian ones (swapped on reading), WAVE files
// 16-bit stereo 44100 Hz PCM.
//
// Plain C++, no Qt: the fuzz target builds it alone.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

inline constexpr int32_t kCueSectorBytes = 2352;
// The lead-out of one session, the lead-in of the next and its first track's pregap.
inline constexpr int32_t kSessionGapSectors = 6750 + 4500 + 150;

struct TCueTrack {
    int32_t Start = 0; // sector of INDEX 01
    // The sector after the track's own content (its POSTGAP included). Before the next track's
    // start only by the next track's pregap, or by the gap before the next session.
    int32_t End = 0;
    bool Audio = true;
    int32_t Session = 1;
    std::string Title; // CD-TEXT as written on the sheet (bytes)
    std::string Performer;
};

struct TCueDisc {
    int32_t FirstTrack = 1;
    std::vector<TCueTrack> Tracks;
    int32_t LeadOut = 0;
    std::string Title;
    std::string Performer;
};

enum class TCueRead { Ok, OutOfRange, Failed };

class TCueImage {
public:
    TCueImage();
    ~TCueImage();
    TCueImage(const TCueImage&) = delete;
    TCueImage& operator=(const TCueImage&) = delete;

    // Reads the sheet at path and opens every data file named on it (relative names from the
    // sheet's own folder). False with Error() saying why.
    bool Open(const std::string& path);
    // The same for sheet text already read; folder resolves relative FILE names.
    bool Load(std::string text, const std::string& folder);

    const TCueDisc& Disc() const { return Disc_; }
    const std::string& Error() const { return Error_; }

    // count sectors from sector first into out (count * 2352 bytes). A pregap or postgap reads
    // as silence; the gap between sessions, a sector outside the disc or a data file that has
    // become shorter fails (with Error()).
    TCueRead Read(int64_t first, int64_t count, uint8_t* out);

    // True while every data file at its path is still the file opened (not removed, not
    // replaced by another).
    bool FilesUnchanged() const;

private:
    struct TDataFile;
    struct TExtent;
    bool Fail(std::string why);

    TCueDisc Disc_;
    std::string Error_;
    std::vector<std::unique_ptr<TDataFile>> Files_;
    std::vector<TExtent> Extents_;
};
