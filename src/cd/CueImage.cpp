/*
 * Turns a cue sheet and the data files it names into a disc image that can be read sector by
 * sector. ScanSheet checks the lines that lay out the disc and builds a normalised copy for
 * libcue, which supplies each track's mode and CD-Text. Load then lays the disc out as a
 * contiguous, sorted list of extents: file data, silence for pregaps and postgaps, and gaps
 * between sessions. It also records each track's start and end and the lead-out. Read finds each
 * requested sector's extent by binary search; Fail clears Disc_, Extents_ and Files_, so an image
 * that failed to load holds no tracks.
 */
#include "cd/CueImage.h"

#include "audio/ACS_Classes.h"
#include "audio/ACS_Streams.h"
#include "audio/ACS_Wave.h"

#include <libcue.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// libcue's parser keeps global state.
std::mutex CueParserLock;

// Lets a unique_ptr free the parsed libcue tree with cd_delete, including on every early return
// from Load.
struct TCdDeleter {
    void operator()(Cd* cd) const { cd_delete(cd); }
};

// The FILE types that can be read; any other type named on the sheet fails in openFile, but only
// when a track's index uses that file.
enum class TFileType { Binary, Motorola, Wave };

// What the line scan finds.
struct TScanFile {
    // The name as written on the sheet, without its quotes.
    std::string Name;
    // Upper-cased, one word.
    std::string Type;
    // Sheet line number, used only in error texts.
    int Line = 0;
};

struct TScanIndex {
    int Number = 0;
    // Position in TScan::Files of the last FILE line before this INDEX, i.e. the file its frame
    // counts in.
    int File = 0;
    // Frames (75 per second) from the start of that file's sector data.
    int64_t Frame = 0;
    int Line = 0;
};

struct TScanTrack {
    int Number = 0;
    std::string Mode; // AUDIO, MODE1/2048, ...
    // The highest REM SESSION number seen before this TRACK line, 1 when there was none.
    int Session = 1;
    // Frames from the track's PREGAP line; a second PREGAP line overwrites the first, and POSTGAP
    // works the same.
    int64_t Pregap = 0;
    int64_t Postgap = 0;
    int Line = 0;
    // Only INDEX 00 and 01 are kept; other index numbers are parsed and dropped, and a repeated 00
    // or 01 replaces the earlier one.
    std::optional<TScanIndex> Index0;
    std::optional<TScanIndex> Index1;
};

struct TScan {
    // In sheet order; TScanIndex::File indexes into this.
    std::vector<TScanFile> Files;
    std::vector<TScanTrack> Tracks;
    // The sheet as libcue reads it: keywords, modes and file types in upper case (its lexer
    // knows no other), REM lines left out (it refuses those it does not know, and our scan
    // reads the one that lays out the disc).
    std::string Clean;
};

// Case-sensitive, so callers pass the upper-cased keyword; an unknown keyword makes ScanSheet
// reject the whole sheet.
bool KnownKeyword(const std::string& keyword) {
    static const char* const known[] = {
        "CATALOG",   "CDTEXTFILE", "FILE",     "FLAGS",    "INDEX",      "ISRC",
        "PERFORMER", "POSTGAP",    "PREGAP",   "REM",      "SONGWRITER", "TITLE",
        "TRACK",     "COMPOSER",   "ARRANGER", "MESSAGE",  "DISC_ID",    "GENRE",
        "TOC_INFO1", "TOC_INFO2",  "UPC_EAN",  "SIZE_INFO"};
    return std::any_of(std::begin(known), std::end(known),
                       [&](const char* k) { return keyword == k; });
}

std::string Trim(const std::string& s) {
    // Strips space, tab, vertical tab and form feed but not CR or LF; ScanSheet removes a line's
    // CR before calling this.
    const size_t b = s.find_first_not_of(" \t\v\f");
    if (b == std::string::npos)
        return {};
    const size_t e = s.find_last_not_of(" \t\v\f");
    return s.substr(b, e - b + 1);
}

std::string Upper(std::string s) {
    // ASCII letters only, so the bytes of UTF-8 names are left as they are.
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return s;
}

// "mm:ss:ff" in frames; nullopt when malformed.
std::optional<int64_t> ParseMsf(const std::string& text) {
    int64_t parts[3] = {0, 0, 0};
    size_t p = 0;
    for (int i = 0; i < 3; ++i) {
        const size_t start = p;
        // Each field takes at most six digits; a seventh stops the loop and then fails the colon
        // or end check. Example: "01:02:03" gives (1*60+2)*75+3 = 4653 frames.
        while (p < text.size() && text[p] >= '0' && text[p] <= '9' && p - start < 6)
            parts[i] = parts[i] * 10 + (text[p++] - '0');
        if (p == start)
            return std::nullopt;
        if (i < 2) {
            if (p >= text.size() || text[p] != ':')
                return std::nullopt;
            ++p;
        }
    }
    // Minutes are unbounded, but seconds must be 0..59 and frames 0..74.
    if (p != text.size() || parts[1] > 59 || parts[2] > 74)
        return std::nullopt;
    return (parts[0] * 60 + parts[1]) * 75 + parts[2];
}

std::optional<int> ParseNumber(const std::string& text) {
    // One to three decimal digits, so at most 999 ("007" gives 7); callers check the range they
    // need.
    if (text.empty() || text.size() > 3)
        return std::nullopt;
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

// Splits at spaces and tabs only, ignoring quotes, which is why a FILE line's quoted name is taken
// from the raw line instead.
std::vector<std::string> Tokens(const std::string& line) {
    std::vector<std::string> result;
    size_t p = 0;
    while (p < line.size()) {
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t'))
            ++p;
        if (p >= line.size())
            break;
        const size_t start = p;
        while (p < line.size() && line[p] != ' ' && line[p] != '\t')
            ++p;
        result.push_back(line.substr(start, p - start));
    }
    return result;
}

std::string LineText(int line) {
    return "line " + std::to_string(line);
}

// Zero-padded as sheets write it, e.g. "TRACK 05".
std::string TrackText(int number) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "TRACK %02d", number);
    return buf;
}

// The scan of the lines that lay out the disc. Empty result text when all is well.
std::string ScanSheet(const std::string& text, TScan* scan) {
    int lineNo = 0;
    int session = 1;
    size_t pos = 0;
    // The <= reads a last line that lacks a newline; after a final newline it yields one empty
    // line, which is skipped.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        line = Trim(line);
        if (line.empty())
            continue;
        const std::vector<std::string> tokens = Tokens(line);
        // tokens is never empty here, because the trimmed line is not empty.
        const std::string keyword = Upper(tokens[0]);
        const std::string bad = LineText(lineNo) + " does not parse: " + line;
        if (!KnownKeyword(keyword))
            return bad;
        // TRACK and FLAGS lines are upper-cased whole because their mode and flag words must be;
        // other kept lines only have their keyword upper-cased, so titles keep their case. REM
        // lines are dropped and FILE lines rewritten below.
        if (keyword == "TRACK" || keyword == "FLAGS")
            scan->Clean += Upper(line) + '\n';
        else if (keyword != "REM" && keyword != "FILE")
            scan->Clean += keyword + line.substr(tokens[0].size()) + '\n';
        if (keyword == "FILE") {
            // FILE "name with blanks" TYPE, or FILE name TYPE.
            std::string rest = Trim(line.substr(4));
            TScanFile file;
            file.Line = lineNo;
            if (!rest.empty() && rest[0] == '"') {
                const size_t close = rest.find('"', 1);
                if (close == std::string::npos)
                    return bad;
                file.Name = rest.substr(1, close - 1);
                file.Type = Upper(Trim(rest.substr(close + 1)));
            } else {
                // Without quotes the type is the last word and the name is everything before it,
                // so an unquoted name may still contain blanks.
                const size_t blank = rest.find_last_of(" \t");
                if (blank == std::string::npos)
                    return bad;
                file.Name = Trim(rest.substr(0, blank));
                file.Type = Upper(rest.substr(blank + 1));
            }
            // After a quoted name, everything left must be exactly one word, the type.
            if (file.Name.empty() || file.Type.empty() ||
                file.Type.find_first_of(" \t") != std::string::npos)
                return bad;
            // libcue always receives the name quoted, whatever form the sheet used.
            scan->Clean += "FILE \"" + file.Name + "\" " + file.Type + '\n';
            scan->Files.push_back(file);
        } else if (keyword == "TRACK") {
            // TRACK needs exactly a number and a mode.
            const auto number = tokens.size() == 3 ? ParseNumber(tokens[1]) : std::nullopt;
            if (!number || *number < 1 || *number > 99)
                return bad;
            if (scan->Files.empty())
                return LineText(lineNo) + ": TRACK before any FILE";
            if (scan->Tracks.size() >= 99)
                return LineText(lineNo) + ": more than 99 tracks";
            // A track must have its INDEX 01 before the next TRACK line starts.
            if (!scan->Tracks.empty() && !scan->Tracks.back().Index1)
                return TrackText(scan->Tracks.back().Number) + " has no INDEX 01";
            TScanTrack track;
            track.Number = *number;
            track.Mode = Upper(tokens[2]);
            track.Session = session;
            track.Line = lineNo;
            scan->Tracks.push_back(track);
        } else if (keyword == "INDEX") {
            const auto number = tokens.size() == 3 ? ParseNumber(tokens[1]) : std::nullopt;
            const auto frame = tokens.size() == 3 ? ParseMsf(tokens[2]) : std::nullopt;
            if (!number || !frame || scan->Tracks.empty())
                return bad;
            // The index belongs to the most recent FILE, which exists because a TRACK was required
            // first.
            const TScanIndex index{*number, int(scan->Files.size()) - 1, *frame, lineNo};
            TScanTrack& track = scan->Tracks.back();
            if (*number == 0)
                track.Index0 = index;
            else if (*number == 1)
                track.Index1 = index;
        } else if (keyword == "PREGAP" || keyword == "POSTGAP") {
            const auto frames = tokens.size() == 2 ? ParseMsf(tokens[1]) : std::nullopt;
            if (!frames || scan->Tracks.empty())
                return bad;
            (keyword == "PREGAP" ? scan->Tracks.back().Pregap : scan->Tracks.back().Postgap) =
                *frames;
        } else if (keyword == "REM") {
            // Only "REM SESSION n" matters here; since max is taken, a lower session number than
            // one already seen is ignored, and every other REM line is skipped.
            if (tokens.size() == 3 && Upper(tokens[1]) == "SESSION") {
                const auto number = ParseNumber(tokens[2]);
                if (!number || *number < 1)
                    return bad;
                session = std::max(session, *number);
            }
        }
    }
    // The last track gets the same INDEX 01 check, since no later TRACK line triggers it.
    if (!scan->Tracks.empty() && !scan->Tracks.back().Index1)
        return TrackText(scan->Tracks.back().Number) + " has no INDEX 01";
    return {};
}

// The bytes a sector of this mode takes in its file: the number after the slash (MODE1/2048,
// MODE2/2336, CDI/2352...); CD+G sectors carry their subcode.
int32_t SectorBytes(const std::string& mode) {
    const size_t slash = mode.find('/');
    if (slash != std::string::npos) {
        // The number after the slash is used only when it lies in 2048..2448. Example:
        // "MODE2/2336" gives 2336, while "MODE1" with no slash gives kCueSectorBytes.
        const int n = std::atoi(mode.c_str() + slash + 1);
        if (n >= 2048 && n <= 2448)
            return n;
    }
    return mode == "CDG" ? 2448 : kCueSectorBytes;
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The data file's path: as named, from the sheet's folder; then its bare name there (sheets
// made on Windows carry their folders); then that name in any case.
std::string FindDataFile(const std::string& folder, const std::string& name) {
    // An absolute name is used as is; otherwise it is taken relative to the sheet's folder.
    const std::string direct = !name.empty() && name[0] == '/' ? name : folder + '/' + name;
    if (IsRegularFile(direct))
        return direct;
    // Both "/" and "\" count as separators, so "C:\Music\disc.bin" gives the bare name "disc.bin".
    const size_t cut = name.find_last_of("/\\");
    const std::string bare = cut == std::string::npos ? name : name.substr(cut + 1);
    if (bare.empty())
        return {};
    if (IsRegularFile(folder + '/' + bare))
        return folder + '/' + bare;
    std::string found;
    // The case-blind search takes the first match in readdir order.
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (strcasecmp(entry->d_name, bare.c_str()) == 0 &&
                IsRegularFile(folder + '/' + entry->d_name)) {
                found = folder + '/' + entry->d_name;
                break;
            }
        }
        ::closedir(dir);
    }
    // An empty result means the file was not found.
    return found;
}

// Repeats pread over short reads and EINTR. Returns the bytes read, fewer at end of file, or -1 on
// an error, leaving errno set.
int64_t FullPread(int fd, uint8_t* data, int64_t size, int64_t offset) {
    int64_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, data + got, size_t(size - got), off_t(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? -1 : got;
        got += n;
    }
    return got;
}

} // namespace

// Owns the open descriptor, closed by its destructor when Files_ is cleared.
struct TCueImage::TDataFile {
    std::string Name; // as on the sheet
    std::string Path;
    int Fd = -1;
    // Device and inode at open time, compared by FilesUnchanged.
    dev_t Dev = 0;
    ino_t Ino = 0;
    TFileType Type = TFileType::Binary;
    // Byte where sector data starts: 0 for raw files, the data chunk's offset for WAV files.
    int64_t DataStart = 0;
    // Bytes of sector data from DataStart on: the file size, or for WAV the data chunk's length
    // clamped to what the file holds.
    int64_t DataBytes = 0;
    ~TDataFile() {
        if (Fd >= 0)
            ::close(Fd);
    }
};

// A run of consecutive disc sectors from one source. add assigns First from a running total, so
// Extents_ is contiguous from sector 0 and sorted, which Read's binary search relies on.
struct TCueImage::TExtent {
    enum TKind { File, Silence, Gap } Kind = Silence;
    int64_t First = 0; // disc sector
    int64_t Sectors = 0;
    bool Audio = true;
    // Points into an entry of Files_, which owns it.
    TDataFile* Data = nullptr;
    int64_t Offset = 0; // byte offset of the first sector in the file
    int64_t End = 0;    // the byte after the extent's data in the file (a last sector may be short)
};

TCueImage::TCueImage() = default;
TCueImage::~TCueImage() = default;

// Clears the whole image and returns false, so callers can write "return Fail(...)"; Load also
// calls it with an empty text to reset.
bool TCueImage::Fail(std::string why) {
    Error_ = std::move(why);
    Disc_ = {};
    Extents_.clear();
    Files_.clear();
    return false;
}

bool TCueImage::Open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Fail(path + ": " + std::strerror(errno));
    std::string text;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        // Reading stops once more than 1 MiB has been gathered; the size check after the loop
        // turns that into an error.
        if (n <= 0 || text.size() > 1024 * 1024)
            break;
        text.append(buf, size_t(n));
    }
    ::close(fd);
    if (text.size() > 1024 * 1024)
        return Fail("the cue sheet is too large");
    const size_t slash = path.rfind('/');
    // The sheet's folder is the part of the path before the last "/", or "." when there is none.
    return Load(std::move(text), slash == std::string::npos ? "." : path.substr(0, slash));
}

bool TCueImage::Load(std::string text, const std::string& folder) {
    Fail({});
    // libcue reads a byte-order mark as a bad character, and a NUL ends its text.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());

    TScan scan;
    if (std::string why = ScanSheet(text, &scan); !why.empty())
        return Fail(why);

    if (scan.Tracks.empty())
        return Fail("the cue sheet lists no track");
    std::unique_ptr<Cd, TCdDeleter> cd;
    {
        // The lock is held only for the parse; the tree it returns belongs to this call.
        std::lock_guard lock(CueParserLock);
        cd.reset(cue_parse_string(scan.Clean.c_str()));
    }
    if (!cd)
        return Fail("the cue sheet cannot be parsed");
    const int count = cd_get_ntrack(cd.get());
    if (count < 1 || scan.Tracks.empty())
        return Fail("the cue sheet lists no track");
    // Tracks of the scan and of libcue are paired by position, so both must count the same tracks.
    if (size_t(count) != scan.Tracks.size())
        return Fail("the cue sheet cannot be parsed");
    // Tracks are numbered consecutively from the first. Example: a first track of 98 with 3 tracks
    // would end at 100, which is rejected.
    Disc_.FirstTrack = scan.Tracks.front().Number;
    if (Disc_.FirstTrack + count - 1 > 99)
        return Fail(TrackText(scan.Tracks.back().Number) + ": track numbers end beyond 99");

    // Gives an empty string when there is no CD-Text block or the field is absent.
    auto cdText = [](Cdtext* t, Pti pti) {
        const char* s = t ? cdtext_get(pti, t) : nullptr;
        return s ? std::string(s) : std::string();
    };
    Disc_.Title = cdText(cd_get_cdtext(cd.get()), PTI_TITLE);
    Disc_.Performer = cdText(cd_get_cdtext(cd.get()), PTI_PERFORMER);

    // The data files the tracks use, opened once.
    std::vector<TDataFile*> byScanFile(scan.Files.size(), nullptr);
    // Opens each FILE entry at most once, when a track's index first uses it. On any problem it
    // calls Fail and returns nullptr, so its caller only needs to return false.
    auto openFile = [&](int index) -> TDataFile* {
        if (byScanFile[size_t(index)])
            return byScanFile[size_t(index)];
        const TScanFile& f = scan.Files[size_t(index)];
        TFileType type;
        if (f.Type == "BINARY")
            type = TFileType::Binary;
        else if (f.Type == "MOTOROLA")
            type = TFileType::Motorola;
        else if (f.Type == "WAVE")
            type = TFileType::Wave;
        else {
            Fail(f.Name + ": the file type " + f.Type + " cannot be read");
            return nullptr;
        }
        const std::string path = FindDataFile(folder, f.Name);
        if (path.empty()) {
            Fail("the data file " + f.Name + " is missing");
            return nullptr;
        }
        auto file = std::make_unique<TDataFile>();
        file->Name = f.Name;
        file->Path = path;
        file->Type = type;
        file->Fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        // When open and fstat succeed but the path is not a regular file, errno may be 0, so
        // EINVAL is reported instead.
        if (file->Fd < 0 || ::fstat(file->Fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            Fail(f.Name + ": " + std::strerror(errno ? errno : EINVAL));
            return nullptr;
        }
        file->Dev = st.st_dev;
        file->Ino = st.st_ino;
        file->DataBytes = st.st_size;
        if (type == TFileType::Wave) {
            TWaveHeader header;
            // A header that fails to read becomes a default one and is then judged by the checks
            // below.
            try {
                TFileStream stream(path, fmOpenRead);
                header = ReadWaveHeader(stream);
            } catch (const std::exception&) {
                header = {};
            }
            // A header of unsupported type with no channels is reported as not a WAV file; any
            // other header must describe exactly 16-bit stereo 44100 Hz PCM.
            if (header.Type == wtUnsupported && header.Channels == 0) {
                Fail(f.Name + " is not a WAV file");
                return nullptr;
            }
            if (header.Type != wtPCM || header.Channels != 2 || header.SampleRate != 44100 ||
                header.BitsPerSample != 16) {
                Fail(f.Name + " is a WAV file of " + std::to_string(header.BitsPerSample) +
                     "-bit " + std::to_string(header.Channels) + "-channel " +
                     std::to_string(header.SampleRate) + " Hz audio (format " +
                     std::to_string(header.FormatTag) +
                     "); only 16-bit stereo 44100 Hz PCM can be read");
                return nullptr;
            }
            file->DataStart = header.DataStart;
            // Example: size 1000, DataStart 44 and DataLength 900 give min(956, 900) = 900; a zero
            // DataLength allows the whole rest of the file.
            file->DataBytes =
                std::clamp<int64_t>(st.st_size - header.DataStart, 0,
                                    header.DataLength ? int64_t(header.DataLength) : st.st_size);
        }
        byScanFile[size_t(index)] = file.get();
        Files_.push_back(std::move(file));
        return byScanFile[size_t(index)];
    };

    // The index points in sheet order: each owns the file's sectors up to the next point in
    // the same file, or to the file's end.
    struct TPoint {
        int Track;
        const TScanIndex* Index;
    };
    // In track order, each track's INDEX 00 (if any) followed by its INDEX 01.
    std::vector<TPoint> points;
    // Bytes one sector of each track takes in its file.
    std::vector<int32_t> sizes(static_cast<size_t>(count), 0);
    for (int t = 0; t < count; ++t) {
        TScanTrack& st = scan.Tracks[size_t(t)];
        // libcue numbers its tracks from 1.
        const Track* track = cd_get_track(cd.get(), t + 1);
        if (!track)
            return Fail("the cue sheet cannot be parsed");
        if (!st.Index1)
            return Fail(TrackText(st.Number) + " has no INDEX 01");
        // INDEX 00 may not follow INDEX 01 within one file; across two files their frames are not
        // compared.
        if (st.Index0 && st.Index0->File == st.Index1->File && st.Index0->Frame > st.Index1->Frame)
            return Fail(LineText(st.Index0->Line) + ": INDEX 00 comes after INDEX 01");
        TCueTrack out;
        // Whether a track is audio comes from libcue's mode, not from the scanned mode text.
        out.Audio = track_get_mode(track) == MODE_AUDIO;
        out.Session = st.Session;
        out.Title = cdText(track_get_cdtext(track), PTI_TITLE);
        out.Performer = cdText(track_get_cdtext(track), PTI_PERFORMER);
        Disc_.Tracks.push_back(out);
        // Audio tracks always use kCueSectorBytes; only data tracks use SectorBytes.
        sizes[size_t(t)] = out.Audio ? kCueSectorBytes : SectorBytes(st.Mode);
        if (st.Index0)
            points.push_back({t, &*st.Index0});
        points.push_back({t, &*st.Index1});
    }

    // Byte positions per file, and the disc laid out point by point.
    struct TCursor {
        // Per file: the next frame not yet laid out, and its byte offset counted from DataStart.
        int64_t Frame = 0;
        int64_t Byte = 0;
        bool Started = false;
    };
    std::vector<TCursor> cursors(scan.Files.size());
    int64_t position = 0;
    int current = -1;
    // 255 minutes of 60 seconds at 75 frames: 1,147,500 sectors.
    const int64_t kMaxSectors = int64_t(255) * 60 * 75;
    // Empty extents are dropped, so a zero pregap or postgap adds nothing.
    auto add = [&](TExtent e) {
        if (e.Sectors <= 0)
            return;
        e.First = position;
        position += e.Sectors;
        Extents_.push_back(e);
    };
    // Appends the track's postgap silence, then records the track's end, capped at kMaxSectors.
    auto endTrack = [&](int t) {
        const TScanTrack& st = scan.Tracks[size_t(t)];
        add({TExtent::Silence, 0, st.Postgap, Disc_.Tracks[size_t(t)].Audio});
        Disc_.Tracks[size_t(t)].End = int32_t(std::min(position, kMaxSectors));
    };
    for (size_t j = 0; j < points.size(); ++j) {
        const TPoint& p = points[j];
        const TScanTrack& st = scan.Tracks[size_t(p.Track)];
        const bool audio = Disc_.Tracks[size_t(p.Track)].Audio;
        // On reaching a new track: close the previous one and insert a gap if the session number
        // rises, then add the new track's pregap silence.
        if (p.Track != current) {
            if (current >= 0) {
                endTrack(current);
                // The gap is shortened by up to 150 sectors of the new track's pregap: a pregap of
                // 200 takes 150 off, a pregap of 50 takes 50 off.
                if (st.Session > scan.Tracks[size_t(current)].Session)
                    add({TExtent::Gap, 0, kSessionGapSectors - std::min<int64_t>(150, st.Pregap),
                         false});
            }
            current = p.Track;
            add({TExtent::Silence, 0, st.Pregap, audio});
        }
        TDataFile* data = openFile(p.Index->File);
        if (!data)
            return false;
        const int32_t size = sizes[size_t(p.Track)];
        TCursor& c = cursors[size_t(p.Index->File)];
        // Within one file, index frames must not go backwards.
        if (p.Index->Frame < c.Frame)
            return Fail(LineText(p.Index->Line) + ": INDEX goes back in its file");
        // Example: a file whose first point is INDEX 01 00:02:00 puts those 150 sectors on the
        // disc ahead of the track's start.
        if (!c.Started && p.Index->Frame > 0) {
            // Sectors before a file's first index belong to that index's track, ahead of it.
            const int64_t bytes = p.Index->Frame * size;
            if (bytes > data->DataBytes)
                return Fail(TrackText(st.Number) + " starts after the end of " + data->Name);
            add({TExtent::File, 0, p.Index->Frame, audio, data, data->DataStart,
                 data->DataStart + bytes});
            c.Byte = bytes;
        }
        c.Started = true;
        c.Frame = p.Index->Frame;
        // Also catches a cursor pushed past the file's end by an earlier point's rounded-up last
        // sector.
        if (c.Byte > data->DataBytes)
            return Fail(TrackText(st.Number) + " starts after the end of " + data->Name);
        // Start is taken at INDEX 01 only, so a pregap and any INDEX 00 data lie before it.
        if (p.Index == &*st.Index1)
            Disc_.Tracks[size_t(p.Track)].Start = int32_t(std::min(position, kMaxSectors));
        const bool nextInFile = j + 1 < points.size() && points[j + 1].Index->File == p.Index->File;
        int64_t sectors;
        int64_t bytes;
        if (nextInFile) {
            sectors = points[j + 1].Index->Frame - p.Index->Frame;
            if (sectors < 0)
                return Fail(LineText(points[j + 1].Index->Line) + ": INDEX goes back in its file");
            // The sector count follows the sheet, but the bytes are capped at what the file still
            // holds; Read fills the rest of the sectors with zeros.
            bytes = std::min(sectors * size, data->DataBytes - c.Byte);
        } else {
            // The last point in a file runs to the file's end, with a partial sector rounded up:
            // 1000 bytes left with 2352-byte sectors gives 1 sector whose End lies 1000 bytes in.
            bytes = data->DataBytes - c.Byte;
            sectors = (bytes + size - 1) / size;
        }
        add({TExtent::File, 0, sectors, audio, data, data->DataStart + c.Byte,
             data->DataStart + c.Byte + bytes});
        // The cursor advances by whole sectors, so after a rounded-up last sector its byte count
        // can pass DataBytes.
        c.Frame += sectors;
        c.Byte += sectors * size;
        if (position >= kMaxSectors)
            return Fail("the disc is longer than a CD can be");
    }
    endTrack(current);
    if (position >= kMaxSectors)
        return Fail("the disc is longer than a CD can be");
    Disc_.LeadOut = int32_t(position);

    // Each track must hold at least one sector before the next track's start, or before the
    // lead-out for the last track.
    for (size_t t = 0; t < Disc_.Tracks.size(); ++t) {
        const int32_t next =
            t + 1 < Disc_.Tracks.size() ? Disc_.Tracks[t + 1].Start : Disc_.LeadOut;
        if (next <= Disc_.Tracks[t].Start)
            return Fail(TrackText(scan.Tracks[t].Number) + " holds no sector");
    }
    return true;
}

// Fills out with count sectors of kCueSectorBytes each, starting at disc sector first; Error_ is
// set on every result but Ok.
TCueRead TCueImage::Read(int64_t first, int64_t count, uint8_t* out) {
    if (first < 0 || count < 0 || first + count > Disc_.LeadOut) {
        Error_ = "the read reaches beyond the disc";
        return TCueRead::OutOfRange;
    }
    int64_t sector = first;
    const int64_t end = first + count;
    while (sector < end) {
        // upper_bound finds the first extent starting after the sector, and the one before it
        // holds the sector; begin() is only returned when there are no extents.
        auto it = std::upper_bound(Extents_.begin(), Extents_.end(), sector,
                                   [](int64_t s, const TExtent& e) { return s < e.First; });
        if (it == Extents_.begin()) {
            Error_ = "the read reaches beyond the disc";
            return TCueRead::OutOfRange;
        }
        const TExtent& e = *--it;
        // This pass handles the sectors up to the end of this extent or of the request, whichever
        // comes first.
        const int64_t n = std::min(end, e.First + e.Sectors) - sector;
        uint8_t* dest = out + (sector - first) * kCueSectorBytes;
        const int64_t want = n * kCueSectorBytes;
        if (e.Kind == TExtent::Gap) {
            Error_ = "the read reaches into the gap between sessions";
            return TCueRead::OutOfRange;
        }
        // Silence is returned as zeros, including a data track's pregap or postgap, since Audio is
        // checked only for file extents.
        if (e.Kind == TExtent::Silence) {
            std::memset(dest, 0, size_t(want));
        } else {
            if (!e.Audio) {
                Error_ = "the read reaches into a data track";
                return TCueRead::Failed;
            }
            // kCueSectorBytes is the byte stride here because only audio file extents are read,
            // and those always use it.
            const int64_t offset = e.Offset + (sector - e.First) * kCueSectorBytes;
            // Bytes the file holds for these sectors; the rest, up to a short last sector or a
            // capped extent, is zero-filled below.
            const int64_t avail = std::clamp<int64_t>(e.End - offset, 0, want);
            const int64_t got = FullPread(e.Data->Fd, dest, avail, offset);
            if (got != avail) {
                Error_ = got < 0 ? e.Data->Name + ": " + std::strerror(errno)
                                 : e.Data->Name + " ends before the sectors asked for";
                return TCueRead::Failed;
            }
            std::memset(dest + avail, 0, size_t(want - avail));
            // Swaps the two bytes of every 16-bit sample of a MOTOROLA file.
            if (e.Data->Type == TFileType::Motorola)
                for (int64_t i = 0; i + 1 < want; i += 2)
                    std::swap(dest[i], dest[i + 1]);
        }
        sector += n;
    }
    return TCueRead::Ok;
}

// Compares only the device and inode recorded at open, so a file replaced under its path counts as
// changed, while one rewritten in place does not.
bool TCueImage::FilesUnchanged() const {
    for (const auto& f : Files_) {
        struct stat st {};
        if (::stat(f->Path.c_str(), &st) != 0 || st.st_dev != f->Dev || st.st_ino != f->Ino)
            return false;
    }
    return true;
}
