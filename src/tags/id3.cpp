/*
 * Reads, writes and removes the 128-byte ID3v1 tag at a file's end, and maps between ID3v1 genre
 * numbers and positions in the display-ordered genre list. Each file operation opens the file,
 * confirms it is a regular file, reads the last 128 bytes and checks for "TAG" before it reads,
 * overwrites or cuts anything. Writing and removing also take an exclusive non-blocking flock and
 * drop it when the descriptor closes. Texts are cut by CutToBytes so that one character counts as
 * one byte, to match the fixed-size Windows-1252 fields.
 */
#include "tags/id3.h"

#include "core/TextCodec.h"
#include "core/UniqueFd.h"

#include <QFile>

#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Field layout within the tag: "TAG" at 0, title 3-32, artist 33-62, album 63-92, year 93-96,
// comment 97-126 and genre at 127.
constexpr int kTagSize = 128;
constexpr int kTextSize = 30;
constexpr int kYearSize = 4;
// In the v1.1 layout the comment shrinks to 28 bytes, byte 125 is zero and byte 126 holds the
// track number.
constexpr int kTrackCommentSize = 28;

using TTagBytes = std::array<char, kTagSize>;

struct TGenre {
    const char* Name;
    int Number;
};

// Display order; the numbers are the published ID3v1 and Winamp ones.
constexpr TGenre kGenres[] = {
    {"A Cappella", 123},
    {"Acid", 34},
    {"Acid Jazz", 74},
    {"Acid Punk", 73},
    {"Acoustic", 99},
    {"Alt. Rock", 40},
    {"Alternative", 20},
    {"Ambient", 26},
    {"Anime", 145},
    {"Avantgarde", 90},
    {"Ballad", 116},
    {"Bass", 41},
    {"Beat", 135},
    {"Bebob", 85},
    {"Big Band", 96},
    {"Black Metal", 138},
    {"Bluegrass", 89},
    {"Blues", 0},
    {"Booty Bass", 107},
    {"BritPop", 132},
    {"Cabaret", 65},
    {"Celtic", 88},
    {"Chamber Music", 104},
    {"Chanson", 102},
    {"Chorus", 97},
    {"Christian Gangsta", 136},
    {"Christian Rap", 61},
    {"Christian Rock", 141},
    {"Classic Rock", 1},
    {"Classical", 32},
    {"Club", 112},
    {"Club-House", 128},
    {"Comedy", 57},
    {"Contemporary Christian", 140},
    {"Country", 2},
    {"Crossover", 139},
    {"Cult", 58},
    {"Dance", 3},
    {"Dance Hall", 125},
    {"Darkwave", 50},
    {"Death Metal", 22},
    {"Disco", 4},
    {"Dream", 55},
    {"Drum & Base", 127},
    {"Drum Solo", 122},
    {"Duet", 120},
    {"Easy Listening", 98},
    {"Electronic", 52},
    {"Ethnic", 48},
    {"Eurodance", 54},
    {"Euro-House", 124},
    {"Euro-Techno", 25},
    {"Fast-Fusion", 84},
    {"Folk", 80},
    {"Folk/Rock", 81},
    {"Folklore", 115},
    {"Freestyle", 119},
    {"Funk", 5},
    {"Fusion", 30},
    {"Game", 36},
    {"Gangsta Rap", 59},
    {"Goa", 126},
    {"Gospel", 38},
    {"Gothic", 49},
    {"Gothic Rock", 91},
    {"Grunge", 6},
    {"Hard Rock", 79},
    {"Hardcore", 129},
    {"Heavy Metal", 137},
    {"Hip-Hop", 7},
    {"House", 35},
    {"Humour", 100},
    {"Indie", 131},
    {"Industrial", 19},
    {"Instrumental", 33},
    {"Instrumental Pop", 46},
    {"Instrumental Rock", 47},
    {"Jazz", 8},
    {"Jazz+Funk", 29},
    {"JPop", 146},
    {"Jungle", 63},
    {"Latin", 86},
    {"Lo-Fi", 71},
    {"Meditative", 45},
    {"Merengue", 142},
    {"Metal", 9},
    {"Musical", 77},
    {"National Folk", 82},
    {"Native American", 64},
    {"Negerpunk", 133},
    {"New Age", 10},
    {"New Wave", 66},
    {"Noise", 39},
    {"Oldies", 11},
    {"Opera", 103},
    {"Other", 12},
    {"Polka", 75},
    {"Polsk Punk", 134},
    {"Pop", 13},
    {"Pop/Funk", 62},
    {"Pop-Folk", 53},
    {"Porn Groove", 109},
    {"Power Ballad", 117},
    {"Pranks", 23},
    {"Primus", 108},
    {"Progressive Rock", 92},
    {"Psychedelic", 67},
    {"Psychedelic Rock", 93},
    {"Punk", 43},
    {"Punk Rock", 121},
    {"R&B", 14},
    {"Rap", 15},
    {"Rave", 68},
    {"Reggae", 16},
    {"Retro", 76},
    {"Revival", 87},
    {"Rhythmic Soul", 118},
    {"Rock", 17},
    {"Rock & Roll", 78},
    {"Salsa", 143},
    {"Samba", 114},
    {"Satire", 110},
    {"Showtunes", 69},
    {"Ska", 21},
    {"Slow Jam", 111},
    {"Slow Rock", 95},
    {"Sonata", 105},
    {"Soul", 42},
    {"Sound Clip", 37},
    {"Soundtrack", 24},
    {"Southern Rock", 56},
    {"Space", 44},
    {"Speech", 101},
    {"Swing", 83},
    {"Symphonic Rock", 94},
    {"Symphony", 106},
    {"Synthpop", 147},
    {"Tango", 113},
    {"Techno", 18},
    {"Techno-Industrial", 51},
    {"Terror", 130},
    {"Thrash Metal", 144},
    {"Top 40", 60},
    {"Trailer", 70},
    {"Trance", 31},
    {"Tribal", 72},
    {"Trip-Hop", 27},
    {"Vocal", 28},
};
// The empty first entry of GenreList is the extra element, so 148 names plus one equals
// kGenreListCount.
static_assert(std::size(kGenres) == kGenreListCount - 1);

// The longest prefix of text that encodes to at most maxBytes single-byte characters. Every
// character (a surrogate pair included) becomes exactly one byte once composed: a decomposed
// accent is cut together with its letter.
QString CutToBytes(const QString& input, int maxBytes) {
    // Normalising first turns an "e" followed by a combining accent into the single character "é",
    // which is one byte on disk, so the cut never separates a letter from its accent.
    const QString text = input.normalized(QString::NormalizationForm_C);
    qsizetype end = 0;
    // Counts one byte for each character or surrogate pair, so with maxBytes 4 the input "1999!"
    // is cut to "1999".
    for (int bytes = 0; end < text.size() && bytes < maxBytes; ++bytes) {
        const bool pair =
            text[end].isHighSurrogate() && end + 1 < text.size() && text[end + 1].isLowSurrogate();
        end += pair ? 2 : 1;
    }
    return text.left(end);
}

// Drops trailing zero, blank and 0xFF bytes; what stands before them stays as it is.
QString FieldText(const char* field, int size) {
    // Drops trailing padding: the field bytes "Abc", two blanks and then zeros decode to "Abc". A
    // field made entirely of padding yields an empty string.
    while (size > 0) {
        const auto b = static_cast<unsigned char>(field[size - 1]);
        if (b != 0x00 && b != 0x20 && b != 0xFF)
            break;
        --size;
    }
    return DecodeWindows1252(QByteArrayView(field, size));
}

// Puts the text into its field, zero-padded, and returns what was written.
QString PutField(char* field, int size, const QString& text) {
    // The cut limits characters and the left() limits bytes, so the field never overflows even if
    // the encoder's output is longer than the character count.
    const QByteArray bytes = EncodeWindows1252(CutToBytes(text, size)).left(size);
    // Zeroing the whole field first leaves the bytes after the text as zero padding.
    std::memset(field, 0, size_t(size));
    std::memcpy(field, bytes.constData(), size_t(bytes.size()));
    // Returns the decoded bytes so the caller's field holds exactly what is on disk, with any "?"
    // replacements included.
    return DecodeWindows1252(bytes);
}

bool IsTag(const TTagBytes& bytes) {
    return std::memcmp(bytes.data(), "TAG", 3) == 0;
}

// Repeats a positioned read or write until all size bytes are done; false on an error or at
// the end of the file.
template <typename TByte, typename TIo>
bool Whole(TIo io, int fd, TByte* data, size_t size, off_t offset) {
    while (size > 0) {
        // A return of zero at the end of the file counts as failure, since otherwise the loop
        // would spin forever without progress.
        const ssize_t n = io(fd, data, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
        offset += n;
    }
    return true;
}

bool ReadFully(int fd, char* data, size_t size, off_t offset) {
    return Whole(::pread, fd, data, size, offset);
}

bool WriteFully(int fd, const char* data, size_t size, off_t offset) {
    return Whole(::pwrite, fd, data, size, offset);
}

// Opens a regular file without blocking on a FIFO or device; invalid when that fails.
TUniqueFd OpenRegularFile(const QString& path, int flags, struct stat& st) {
    TUniqueFd fd(
        ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd && (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)))
        fd.Reset();
    return fd;
}

bool Exists(const QString& path, struct stat& st) {
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

bool IsReadOnly(const struct stat& st) {
    return (st.st_mode & S_IWUSR) == 0;
}

// Opens for reading and writing and holds off other writers (an exclusive flock, which goes
// with the descriptor).
TUniqueFd OpenForWriting(const QString& path, struct stat& st) {
    TUniqueFd fd = OpenRegularFile(path, O_RDWR, st);
    // LOCK_NB makes a file already locked by another writer fail at once with an open error
    // instead of waiting.
    if (fd && ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
        fd.Reset();
    return fd;
}

} // namespace

TId3Result Tid3tag::ReadTag(const QString& path) {
    struct stat st {};
    if (!Exists(path, st))
        return ID3_OpenError;
    const TUniqueFd fd = OpenRegularFile(path, O_RDONLY, st);
    if (!fd)
        return ID3_OpenError;
    // FileName is set once the file opens, even when no tag follows, so a later WriteTag("=") or
    // RemoveTag targets this file.
    FileName = path;
    if (st.st_size < kTagSize)
        return ID3_NoTag;
    TTagBytes tag{};
    if (!ReadFully(fd.Get(), tag.data(), tag.size(), st.st_size - kTagSize))
        return ID3_ReadError;
    if (!IsTag(tag))
        return ID3_NoTag;

    const char* p = tag.data();
    Title = FieldText(p + 3, kTextSize);
    Artist = FieldText(p + 33, kTextSize);
    Album = FieldText(p + 63, kTextSize);
    Year = FieldText(p + 93, kYearSize);
    const char* comment = p + 97;
    // The v1.1 test: a zero at comment byte 28 and a non-zero byte 29 mean a track number, so byte
    // 29 is not read as comment text.
    if (comment[28] == 0 && comment[29] != 0) {
        Track = static_cast<uint8_t>(comment[29]);
        HasTrack = true;
        Comment = FieldText(comment, kTrackCommentSize);
    } else {
        Track = 0;
        HasTrack = false;
        Comment = FieldText(comment, kTextSize);
    }
    Genre = static_cast<uint8_t>(p[127]);
    // Numbers 148 to 254 have no list entry and are flagged; 255 is ID3_NoGenre and counts as a
    // plain success.
    return Genre >= 148 && Genre <= 254 ? ID3_GenreNotListed : ID3_Done;
}

TId3Result Tid3tag::WriteTag(const QString& path) {
    const QString target = path == QStringLiteral("=") ? FileName : path;
    struct stat st {};
    if (!Exists(target, st))
        return ID3_OpenError;
    if (IsReadOnly(st))
        return ID3_ReadOnly;
    TUniqueFd fd = OpenForWriting(target, st);
    if (!fd)
        return ID3_OpenError;

    // With no tag present the new tag is appended at the end; otherwise it overwrites the old one
    // in place.
    off_t place = st.st_size;
    if (st.st_size >= kTagSize) {
        TTagBytes old{};
        if (!ReadFully(fd.Get(), old.data(), old.size(), st.st_size - kTagSize))
            return ID3_ReadError;
        if (IsTag(old))
            place = st.st_size - kTagSize;
    }

    TTagBytes tag{};
    char* p = tag.data();
    std::memcpy(p, "TAG", 3);
    // Each field is replaced by what PutField wrote, so after a write the object matches the file.
    Title = PutField(p + 3, kTextSize, Title);
    Artist = PutField(p + 33, kTextSize, Artist);
    Album = PutField(p + 63, kTextSize, Album);
    Year = PutField(p + 93, kYearSize, Year);
    // The track layout is used only for a non-zero track, since a zero track byte would make the
    // v1.1 test fail on reading.
    if (HasTrack && Track != 0) {
        Comment = PutField(p + 97, kTrackCommentSize, Comment);
        p[125] = 0;
        p[126] = static_cast<char>(Track);
    } else {
        Comment = PutField(p + 97, kTextSize, Comment);
    }
    p[127] = static_cast<char>(Genre);

    if (!WriteFully(fd.Get(), tag.data(), tag.size(), place)) {
        // An appended tag that did not make it whole comes off again.
        if (place == st.st_size && ::ftruncate(fd.Get(), st.st_size) != 0)
            return ID3_IOError;
        return ID3_WriteError;
    }
    // A non-zero result from Reset is reported as ID3_IOError, and FileName is then left
    // unchanged.
    if (fd.Reset() != 0)
        return ID3_IOError;
    FileName = target;
    return ID3_Done;
}

void Tid3tag::RemoveTag() {
    struct stat st {};
    if (!Exists(FileName, st) || IsReadOnly(st) || st.st_size < kTagSize)
        return;
    const TUniqueFd fd = OpenForWriting(FileName, st);
    // The size is checked again because OpenRegularFile refilled st, and the file may have shrunk
    // since the first stat.
    if (!fd || st.st_size < kTagSize)
        return;
    TTagBytes tag{};
    if (!ReadFully(fd.Get(), tag.data(), tag.size(), st.st_size - kTagSize) || !IsTag(tag))
        return;
    (void)::ftruncate(fd.Get(), st.st_size - kTagSize);
}

void Tid3tag::SetTitle(const QString& text) {
    Title = CutToBytes(text, kTextSize);
}
void Tid3tag::SetArtist(const QString& text) {
    Artist = CutToBytes(text, kTextSize);
}
void Tid3tag::SetAlbum(const QString& text) {
    Album = CutToBytes(text, kTextSize);
}
void Tid3tag::SetYear(const QString& text) {
    Year = CutToBytes(text, kYearSize);
}
void Tid3tag::SetComment(const QString& text) {
    Comment = CutToBytes(text, kTextSize);
}
void Tid3tag::SetTrack(uint8_t track) {
    Track = track;
    // A zero track clears HasTrack, so WriteTag uses the 30-byte comment layout.
    HasTrack = track != 0;
}

const QStringList& GenreList() {
    // Built once on first use; position 0 is the empty string for "no genre".
    static const QStringList list = [] {
        QStringList names{QString()};
        for (const TGenre& g : kGenres)
            names.append(QString::fromLatin1(g.Name));
        return names;
    }();
    return list;
}

int GenreToListIndex(int genre) {
    // A linear search turns the genre number into a list position: number 0, "Blues", is at array
    // index 17 and so at position 18.
    for (int i = 0; i < int(std::size(kGenres)); ++i)
        if (kGenres[i].Number == genre)
            return i + 1;
    return 0;
}

int ListIndexToGenre(int position) {
    if (position < 1 || position > int(std::size(kGenres)))
        return ID3_NoGenre;
    // The inverse of GenreToListIndex: position 18 gives genre number 0.
    return kGenres[position - 1].Number;
}

int FindGenreName(const QString& name) {
    for (int i = 0; i < int(std::size(kGenres)); ++i)
        if (name == QLatin1String(kGenres[i].Name))
            return i;
    return -1;
}
