/*
 * Builds a BIN/CUE image from a TImageLayout. WriteCueImage writes every sector of the lead area
 * and then of each track, in order, into the BIN while it composes the sheet text. It writes the
 * sheet only once the BIN is complete. The running sector count (position) is shared by the sheet
 * and the data, so each INDEX 01 names the sector where that track's bytes begin. WriteTocSheet
 * works out the same offsets from the layout alone and never touches the BIN.
 */
#include "cd/DiscImageWriter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <unistd.h>

namespace {

constexpr int kSectorBytes = 2352;

struct TFileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using TFilePtr = std::unique_ptr<FILE, TFileCloser>;

// errno must still hold the failed call's code, so this is called right after that call; it
// returns false so callers can return its result directly.
bool SetError(std::string* error, const std::string& what, const std::string& path) {
    if (error)
        *error = what + " " + path + ": " + std::strerror(errno);
    return false;
}

// Cue sheets cannot quote a double quote.
std::string Quoted(const std::string& text) {
    std::string s = text;
    for (char& c : s)
        if (c == '"')
            c = '\'';
    return '"' + s + '"';
}

std::string FileName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A dot before the last slash belongs to a folder name, not an extension: "a.d/disc" gives
// "a.d/disc.bin", while "disc.cue" gives "disc.bin".
std::string ReplaceExtension(const std::string& path, const char* ext) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path + ext;
    return path.substr(0, dot) + ext;
}

// Packs two decimal digits into one byte, so it holds only for 0 to 99; 42 becomes 0x42.
uint8_t Bcd(int64_t v) {
    return uint8_t((v / 10) << 4 | (v % 10));
}

void FillDataSector(int64_t absoluteSector, uint8_t* bytes) {
    std::memset(bytes, 0, kSectorBytes);
    std::memset(bytes + 1, 0xFF, 10); // sync: 00 FF*10 00
    // The header address counts the 150 sectors before sector 0, so sector 0 gives lba 150,
    // written as 00:02:00.
    const int64_t lba = absoluteSector + 150;
    bytes[12] = Bcd(lba / 4500);
    bytes[13] = Bcd(lba / 75 % 60);
    bytes[14] = Bcd(lba % 75);
    bytes[15] = 1; // mode 1
    // The payload depends on both the sector and the byte offset, so no two data sectors are
    // alike; bytes 2064 to 2351 stay zero.
    for (int i = 16; i < 16 + 2048; ++i)
        bytes[i] = uint8_t(absoluteSector * 7 + i);
}

bool WriteText(const std::string& path, const std::string& text, std::string* error) {
    TFilePtr f(std::fopen(path.c_str(), "wb"));
    if (!f)
        return SetError(error, "cannot create", path);
    if (std::fwrite(text.data(), 1, text.size(), f.get()) != text.size() ||
        std::fflush(f.get()) != 0)
        return SetError(error, "cannot write", path);
    return true;
}

} // namespace

std::string MsfText(int64_t sectors) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(sectors / 4500),
                  static_cast<long long>(sectors / 75 % 60), static_cast<long long>(sectors % 75));
    return buf;
}

bool WriteCueImage(const std::string& cuePath, const TImageLayout& layout, const TSectorFill& fill,
                   std::string* error) {
    const std::string binPath = ReplaceExtension(cuePath, ".bin");
    std::string cue;
    if (!layout.Performer.empty())
        cue += "PERFORMER " + Quoted(layout.Performer) + "\n";
    if (!layout.Title.empty())
        cue += "TITLE " + Quoted(layout.Title) + "\n";
    cue += "FILE " + Quoted(FileName(binPath)) + " BINARY\n";

    TFilePtr bin(std::fopen(binPath.c_str(), "wb"));
    if (!bin)
        return SetError(error, "cannot create", binPath);
    std::vector<uint8_t> sector(kSectorBytes);
    int64_t position = 0;
    // Position is advanced first, so position - 1 is this sector's index, and after the loops
    // position is the total sector count. Without fill the file pointer only seeks ahead.
    auto put = [&](int track, int64_t index, bool data) {
        ++position;
        if (!fill) // sparse: only the size counts
            return std::fseek(bin.get(), kSectorBytes, SEEK_CUR) == 0;
        if (data)
            FillDataSector(position - 1, sector.data());
        else
            fill(track, index, sector.data());
        return std::fwrite(sector.data(), 1, kSectorBytes, bin.get()) == size_t(kSectorBytes);
    };
    // The lead sectors take track 1's kind: data sectors when track 1 is data, otherwise fill(-1,
    // s).
    for (int64_t s = 0; s < layout.LeadSectors; ++s)
        if (!put(-1, s, !layout.Tracks.empty() && layout.Tracks[0].Data))
            return SetError(error, "cannot write", binPath);
    char number[8];
    for (size_t t = 0; t < layout.Tracks.size(); ++t) {
        const TImageTrack& track = layout.Tracks[t];
        std::snprintf(number, sizeof number, "%02d", int(t + 1));
        // Track 1 is compared with session 1, so a first track in a later session also gets a REM
        // SESSION line; number holds the session briefly and is then reset to the track number.
        if (track.Session != (t == 0 ? 1 : layout.Tracks[t - 1].Session)) {
            std::snprintf(number, sizeof number, "%02d", track.Session);
            cue += std::string("REM SESSION ") + number + "\n";
            std::snprintf(number, sizeof number, "%02d", int(t + 1));
        }
        cue += std::string("  TRACK ") + number + (track.Data ? " MODE1/2352\n" : " AUDIO\n");
        if (!track.Title.empty())
            cue += "    TITLE " + Quoted(track.Title) + "\n";
        if (!track.Performer.empty())
            cue += "    PERFORMER " + Quoted(track.Performer) + "\n";
        // INDEX 00 at the file's start makes the lead sectors track 1's pregap within the BIN.
        if (t == 0 && layout.LeadSectors > 0)
            cue += "    INDEX 00 00:00:00\n";
        cue += "    INDEX 01 " + MsfText(position) + "\n";
        for (int64_t s = 0; s < track.Sectors; ++s)
            if (!put(int(t), s, track.Data))
                return SetError(error, "cannot write", binPath);
    }
    // A seek past the end does not lengthen a file by itself, so a sparse BIN would come out
    // short; flushing first puts buffered sectors in place before ftruncate sets the length to
    // position * 2352.
    if (std::fflush(bin.get()) != 0 ||
        ::ftruncate(::fileno(bin.get()), off_t(position) * kSectorBytes) != 0)
        return SetError(error, "cannot write", binPath);
    return WriteText(cuePath, cue, error);
}

bool WriteTocSheet(const std::string& tocPath, const TImageLayout& layout,
                   const std::string& binName, std::string* error) {
    std::string toc = "CD_DA\n";
    // Every track is written as AUDIO, whatever its Data flag. With 150 lead sectors and
    // 1500-sector tracks, track 1 reads from 00:02:00 for 00:20:00 and track 2 from 00:22:00.
    int64_t position = layout.LeadSectors;
    for (const TImageTrack& track : layout.Tracks) {
        toc += "\nTRACK AUDIO\n";
        toc +=
            "FILE \"" + binName + "\" " + MsfText(position) + " " + MsfText(track.Sectors) + "\n";
        position += track.Sectors;
    }
    return WriteText(tocPath, toc, error);
}
