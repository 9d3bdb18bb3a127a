#pragma once

// Writes BIN/CUE disc images (and cdrdao .toc sheets over the same BIN) with a chosen track
// layout: the demo disc and the test images are made with it. Plain C++.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TImageTrack {
    int32_t Sectors = 0; // from the track's INDEX 01 to the next track's (or the end)
    bool Data = false;   // a MODE1/2352 data track instead of audio
    std::string Title;   // CD-TEXT; empty = none
    std::string Performer;
    int Session = 1; // a later session starts with a REM SESSION line (an Enhanced CD)
};

struct TImageLayout {
    std::vector<TImageTrack> Tracks;
    // Sectors in the BIN before track 1's INDEX 01 (its INDEX 00 then stands at 00:00:00).
    int32_t LeadSectors = 0;
    std::string Title; // disc CD-TEXT
    std::string Performer;
};

// Fills one 2352-byte audio sector: track is 0-based (-1 for the lead sectors), sector counts
// from the start of that track's part of the BIN.
using TSectorFill = std::function<void(int track, int64_t sector, uint8_t* bytes)>;

// Writes the cue sheet at cuePath and its data beside it (same name, ".bin"). Data tracks get
// a sync pattern, header and a byte pattern. With no fill the BIN is sparse (silent, and quick
// to make however long the disc). False (with a reason) when a file cannot be written.
bool WriteCueImage(const std::string& cuePath, const TImageLayout& layout, const TSectorFill& fill,
                   std::string* error = nullptr);

// Writes a cdrdao .toc sheet for the same layout (audio tracks only), reading from binName (as
// written into the sheet: relative names are taken from the sheet's folder).
bool WriteTocSheet(const std::string& tocPath, const TImageLayout& layout,
                   const std::string& binName, std::string* error = nullptr);

// "MM:SS:FF" of a sector count.
std::string MsfText(int64_t sectors);
