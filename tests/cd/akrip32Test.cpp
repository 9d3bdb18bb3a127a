/*
 * Tests the CD interface against cue and toc image files that SetImageDrives registers as image
 * drives. The areas covered are drive listing, handle numbers, table-of-contents layout in MSF and
 * sector form, raw audio reads, tray and file presence, error codes and disc ids. Each test builds
 * images in its own temporary folder with the fixtures, registers them and opens a handle by the
 * image's index in that list. It then checks both the return values and the last error from
 * GetAspiLibError. TearDown closes every possible handle and clears TRACKMERE_CD_IMAGES, so no
 * drive or handle outlives its test.
 */
#include "cd/akrip32.h"
#include "core/UniqueFd.h"
#include "fixtures/CdImages.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <cddb/cddb.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include <vector>

namespace {

// The image drives of a drive list (physical drives come first where a machine has them).
std::vector<TCDRec> ImageDrives() {
    // Max tells GetCDList how many Cd entries it may fill; DriveListKeepsToTheRoomGiven shows Num
    // never goes above it.
    TCDList list{};
    list.Max = 8;
    EXPECT_EQ(GetCDList(&list), SS_COMP);
    std::vector<TCDRec> result;
    // Image drives report host adapter 1, so filtering on Ha drops any physical drives that come
    // first in the list.
    for (int i = 0; i < list.Num; ++i)
        if (list.Cd[i].Ha == 1)
            result.push_back(list.Cd[i]);
    return result;
}

// Only the last three address bytes are compared. With CDP_MSF on they are minute, second and
// frame, e.g. {0, 2, 0} for a track at sector 0 once the 150-sector lead-in is added.
std::vector<uint8_t> Msf(const TTOCTrack& e) {
    return {e.Addr[1], e.Addr[2], e.Addr[3]};
}

// Reads count sectors from start (counted from the first track); empty when the read fails.
QByteArray ReadAudio(HCDROM h, uint32_t start, uint32_t count) {
    // The buffer is sized for count frames and Prepare writes the start sector and frame count
    // into the request before the read.
    TTrackBuffer buffer(count);
    buffer.Prepare(start, count);
    if (ReadCDAudioLBA(h, buffer.Get()) != SS_COMP)
        return {};
    // A raw audio sector is 2352 bytes, so 10 sectors must give Len 23520.
    EXPECT_EQ(buffer.Get()->Len, count * 2352);
    EXPECT_EQ(buffer.Get()->Status, SS_COMP);
    // The audio starts StartOffset bytes into the buffer's data, not at its first byte.
    return QByteArray(reinterpret_cast<const char*>(buffer.Data() + buffer.Get()->StartOffset),
                      buffer.Get()->Len);
}

// Sends standard output into a file while it lives; restored on every way out of the test.
class TStdoutToFile {
public:
    // Keeps a close-on-exec duplicate of descriptor 1 and opens the capture file. Stdout is
    // flushed before dup2 so text buffered earlier still goes to the real output and not into the
    // file.
    explicit TStdoutToFile(const QString& path)
        : Saved_(::fcntl(1, F_DUPFD_CLOEXEC, 0)),
          File_(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)) {
        EXPECT_TRUE(Saved_ && File_);
        std::fflush(stdout);
        ::dup2(File_.Get(), 1);
    }
    // Flushing first makes anything printed while redirected land in the file before descriptor 1
    // is pointed back at the saved one.
    ~TStdoutToFile() {
        std::fflush(stdout);
        ::dup2(Saved_.Get(), 1);
    }
    // Copies are refused so exactly one object restores descriptor 1.
    TStdoutToFile(const TStdoutToFile&) = delete;
    TStdoutToFile& operator=(const TStdoutToFile&) = delete;

private:
    // The original standard output, put back by the destructor.
    TUniqueFd Saved_;
    // The capture file that descriptor 1 points at while the object lives.
    TUniqueFd File_;
};

class Akrip32Test : public ::testing::Test {
protected:
    // Every handle number from 1 to kMaxCDHandles is closed; closing an unused number just fails,
    // so no bookkeeping of opened handles is needed.
    void TearDown() override {
        for (HCDROM h = 1; h <= kMaxCDHandles; ++h)
            CloseCDHandle(h);
        qunsetenv("TRACKMERE_CD_IMAGES");
    }
    // Images of each test live here.
    TTempDir Dir;
};

// Listing works from the image names alone, so a drive whose file is missing is still listed and
// can be opened, but it holds no disc.
TEST_F(Akrip32Test, ListsImagesAsDrivesEvenWhileTheirFileIsMissing) {
    const TTestImage a = MakeCueImage(Dir.Path(), QStringLiteral("alpha"), AudioLayout({75}));
    const QString missing = Dir.File(QStringLiteral("a-very-long-image-name.cue"));
    SetImageDrives({a.Cue, missing});

    const std::vector<TCDRec> drives = ImageDrives();
    ASSERT_EQ(drives.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        // Tgt is the image's position in the list given to SetImageDrives; Lun is always 0 here.
        EXPECT_EQ(drives[i].Tgt, i);
        EXPECT_EQ(drives[i].Lun, 0);
        EXPECT_STREQ(drives[i].Info.Vendor, "IMAGE   ");
    }
    EXPECT_STREQ(drives[0].Info.ProdId, "alpha.cue");
    EXPECT_STREQ(drives[1].Info.ProdId, "a-very-long-imag"); // 16 bytes and the zero
    // Id keeps the full path even where ProdId is cut short.
    EXPECT_EQ(QString::fromUtf8(drives[1].Id), missing);

    // The argument of OpenImageDrive is the image's index in the SetImageDrives list; index 1 is
    // the missing file.
    TCDHandle h(OpenImageDrive(1));
    ASSERT_NE(h.Get(), 0);
    TTOC toc;
    EXPECT_FALSE(IsDiscPresent(h));
    // With no disc the table of contents read fails and the last error says why.
    EXPECT_EQ(ReadTOC(h, &toc), SS_ERR);
    EXPECT_EQ(GetAspiLibError(), ALERR_NODISC);
}

// Ten image names (their files need not exist) are offered to lists with room for 8 and for 2.
TEST_F(Akrip32Test, DriveListKeepsToTheRoomGiven) {
    QStringList images;
    for (int i = 0; i < 10; ++i)
        images << Dir.File(QStringLiteral("d%1.cue").arg(i));
    SetImageDrives(images);
    TCDList list{};
    list.Max = 8;
    ASSERT_EQ(GetCDList(&list), SS_COMP);
    EXPECT_EQ(list.Num, 8);
    // The list is zeroed so the check on Cd[2] can show that nothing was written past Max.
    std::memset(&list, 0, sizeof list);
    list.Max = 2;
    ASSERT_EQ(GetCDList(&list), SS_COMP);
    EXPECT_EQ(list.Num, 2);
    EXPECT_EQ(list.Cd[2].Info.Vendor[0], 0); // beyond the room nothing is written
    // A null list is refused rather than dereferenced.
    EXPECT_EQ(GetCDList(nullptr), SS_ERR);
}

// Handles are numbered from 1 up to kMaxCDHandles in order of opening; one more open returns 0
// with ALERR_NOMOREHAND.
TEST_F(Akrip32Test, HandlesAreSmallNumbersWithALimit) {
    const TTestImage a = MakeCueImage(Dir.Path(), QStringLiteral("a"), AudioLayout({20}));
    SetImageDrives({a.Cue});
    std::vector<HCDROM> handles;
    for (int i = 0; i < kMaxCDHandles; ++i)
        handles.push_back(OpenImageDrive(0));
    for (int i = 0; i < kMaxCDHandles; ++i)
        EXPECT_EQ(handles[size_t(i)], i + 1);
    EXPECT_EQ(OpenImageDrive(0), 0);
    EXPECT_EQ(GetAspiLibError(), ALERR_NOMOREHAND);

    EXPECT_TRUE(CloseCDHandle(4));
    // A second close of the same number fails, and the last error becomes ALERR_INVHANDLE.
    EXPECT_FALSE(CloseCDHandle(4));
    EXPECT_EQ(GetAspiLibError(), ALERR_INVHANDLE);
    // After handle 4 is freed, the next open reuses that number instead of failing.
    EXPECT_EQ(OpenImageDrive(0), 4); // the freed number comes back
    // Zero, negative and too-large numbers are refused both by close and by parameter changes.
    for (HCDROM bad : {0, -1, 11}) {
        EXPECT_FALSE(CloseCDHandle(bad));
        EXPECT_FALSE(ModifyCDParms(bad, CDP_MSF, 1));
    }
}

// Each case changes one field of an otherwise valid request: Size 12 and Ver 1 are the accepted
// values, and a bad Size or Ver gives ALERR_INVPARM.
TEST_F(Akrip32Test, MalformedOpenRequestsAreRefused) {
    const TTestImage a = MakeCueImage(Dir.Path(), QStringLiteral("a"), AudioLayout({20}));
    SetImageDrives({a.Cue});
    struct TCase {
        uint8_t Size, Ver, Ha, Tgt, Lun;
        int32_t Error;
    };
    // A Tgt, Lun or Ha that names no image drive gives ALERR_NODRIVE instead.
    for (const TCase& c :
         {TCase{11, 1, 1, 0, 0, ALERR_INVPARM}, TCase{12, 2, 1, 0, 0, ALERR_INVPARM},
          TCase{12, 1, 1, 1, 0, ALERR_NODRIVE}, TCase{12, 1, 1, 0, 1, ALERR_NODRIVE},
          TCase{12, 1, 7, 0, 0, ALERR_NODRIVE}}) {
        TGetCDHand r{};
        r.Size = c.Size;
        r.Ver = c.Ver;
        r.Ha = c.Ha;
        r.Tgt = c.Tgt;
        r.Lun = c.Lun;
        EXPECT_EQ(GetCDHandle(&r), 0);
        EXPECT_EQ(GetAspiLibError(), c.Error);
    }
    EXPECT_EQ(GetCDHandle(nullptr), 0);
}

// Expected MSF values add the 150-sector lead-in to each start. For {100, 157, 75}, track 2 starts
// at 100 + 150 = 250 = 0:03:25 and the lead-out at 332 + 150 = 482 = 0:06:32. With 75 pregap
// sectors, track 1 sits at 225 = 0:03:00.
TEST_F(Akrip32Test, TocAddressesIncludeTheLeadIn) {
    struct TCase {
        const char* Name;
        TImageLayout Layout;
        std::vector<std::vector<uint8_t>> Msf; // every track, then the lead-out
    };
    TImageLayout lead = AudioLayout({80, 151});
    lead.LeadSectors = 75;
    std::vector<TCase> cases = {
        {"first track at sector 0",
         AudioLayout({100, 157, 75}),
         {{0, 2, 0}, {0, 3, 25}, {0, 5, 32}, {0, 6, 32}}},
        {"pregap before track 1", lead, {{0, 3, 0}, {0, 4, 5}, {0, 6, 6}}},
        {"one sector", AudioLayout({1}), {{0, 2, 0}, {0, 2, 1}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TTestImage img = MakeCueImage(Dir.Path(), QString::fromLatin1(c.Name), c.Layout);
        SetImageDrives({img.Cue});
        TCDHandle h(OpenImageDrive(0));
        ASSERT_TRUE(ModifyCDParms(h, CDP_MSF, 1));
        TTOC toc;
        // The TOC is filled with 0xEE first so the check that unused entries are cleared cannot
        // pass by chance.
        std::memset(&toc, 0xEE, sizeof toc);
        ASSERT_EQ(ReadTOC(h, &toc), SS_COMP);
        const int n = int(c.Msf.size()) - 1;
        EXPECT_EQ(toc.FirstTrack, 1);
        EXPECT_EQ(toc.LastTrack, n);
        // TocLen is big-endian and counts 2 bytes plus 8 per entry, including the lead-out; 3
        // tracks give 2 + 8 * 4 = 34.
        EXPECT_EQ(toc.TocLen[0] * 256 + toc.TocLen[1], 2 + 8 * (n + 1));
        for (int i = 0; i <= n; ++i) {
            EXPECT_EQ(Msf(toc.Tracks[i]), c.Msf[size_t(i)]) << "entry " << i;
            // The lead-out entry carries track number 0xAA.
            EXPECT_EQ(toc.Tracks[i].TrackNumber, i < n ? i + 1 : 0xAA);
            EXPECT_EQ(toc.Tracks[i].Adr, 0x10);
        }
        EXPECT_EQ(toc.Tracks[n + 1].TrackNumber, 0); // the rest is cleared
        EXPECT_EQ(TocTrackCount(toc), n);
    }
}

// With CDP_MSF off, addresses are big-endian sector numbers without the lead-in, so the {100, 30}
// layout gives 0, 100 and 130.
TEST_F(Akrip32Test, SectorAddressesOnRequestAndDataTracksMarked) {
    TImageLayout layout = AudioLayout({100, 30});
    layout.Tracks[1].Data = true;
    const TTestImage img = MakeCueImage(Dir.Path(), QStringLiteral("enhanced"), layout);
    SetImageDrives({img.Cue});
    TCDHandle h(OpenImageDrive(0));
    // 35 is not a known parameter, so the call fails with ALERR_INVPARM.
    EXPECT_FALSE(ModifyCDParms(h, 35, 1));
    EXPECT_EQ(GetAspiLibError(), ALERR_INVPARM);
    ASSERT_TRUE(ModifyCDParms(h, CDP_MSF, 0));
    TTOC toc;
    ASSERT_EQ(ReadTOC(h, &toc), SS_COMP);
    // Joins the four address bytes most significant first.
    auto sector = [](const TTOCTrack& e) {
        return e.Addr[0] << 24 | e.Addr[1] << 16 | e.Addr[2] << 8 | e.Addr[3];
    };
    EXPECT_EQ(sector(toc.Tracks[0]), 0);
    EXPECT_EQ(sector(toc.Tracks[1]), 100);
    EXPECT_EQ(sector(toc.Tracks[2]), 130);
    EXPECT_EQ(toc.Tracks[0].Adr & kTocDataTrack, 0);
    // Only the entry of the data track has the kTocDataTrack bit set in Adr.
    EXPECT_EQ(toc.Tracks[1].Adr & kTocDataTrack, kTocDataTrack);
}

// Read sector 0 is the first track's first sector, so a 75-sector pregap shifts the BIN position
// by 75: read 40 starts at BIN sector 115.
TEST_F(Akrip32Test, ReadsAreTheImageBytesCountedFromTheFirstTrack) {
    TImageLayout lead = AudioLayout({40, 33});
    lead.LeadSectors = 75;
    struct TCase {
        const char* Name;
        TImageLayout Layout;
        uint32_t Start, Count;
        int64_t BinSector; // where the read must start in the BIN
    };
    for (const TCase& c : {TCase{"start", AudioLayout({40, 33}), 0, 10, 0},
                           TCase{"across tracks", AudioLayout({40, 33}), 35, 10, 35},
                           TCase{"up to the lead-out", AudioLayout({40, 33}), 63, 10, 63},
                           TCase{"pregap image start", lead, 0, 10, 75},
                           TCase{"pregap image second track", lead, 40, 3, 115}}) {
        SCOPED_TRACE(c.Name);
        const TTestImage img = MakeCueImage(Dir.Path(), QString::fromLatin1(c.Name), c.Layout);
        SetImageDrives({img.Cue});
        TCDHandle h(OpenImageDrive(0));
        const QByteArray got = ReadAudio(h, c.Start, c.Count);
        ASSERT_FALSE(got.isEmpty()) << GetAspiLibError();
        EXPECT_TRUE(got == BinSectors(img.Bin, c.BinSector, c.Count));
    }
}

TEST_F(Akrip32Test, CallsOnOneHandleFromTwoThreadsDoNotMix) {
    // libcdio reads an image by seeking and reading one shared stream: unserialised calls
    // would hand one thread the other's sectors.
    const TTestImage img = MakeCueImage(Dir.Path(), QStringLiteral("shared"), AudioLayout({400}));
    SetImageDrives({img.Cue});
    TCDHandle h(OpenImageDrive(0));
    // Each thread alternates reads with presence checks 20000 times and counts reads that differ
    // from its own sector. The threads read sectors 0 and 300, so any interleaving inside the
    // library shows up as a mismatch.
    auto reader = [&](uint32_t first, int* mismatches) {
        const QByteArray expected = BinSectors(img.Bin, first, 1);
        for (int i = 0; i < 20000; ++i) {
            if (ReadAudio(h, first, 1) != expected)
                ++*mismatches;
            IsDiscPresent(h);
        }
    };
    // Separate counters keep the two threads from writing to the same variable.
    int a = 0, b = 0;
    std::thread other(reader, 0u, &a);
    reader(300, &b);
    other.join();
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
}

// Layout {40, 20, 20} with a data third track gives audio in sectors 0–59, data in 60–79 and the
// end at 80.
TEST_F(Akrip32Test, ReadsThatCannotDeliverEverySectorFail) {
    TImageLayout layout = AudioLayout({40, 20, 20});
    layout.Tracks[2].Data = true;
    const TTestImage img = MakeCueImage(Dir.Path(), QStringLiteral("mixed"), layout);
    SetImageDrives({img.Cue});
    TCDHandle h(OpenImageDrive(0));
    struct TCase {
        uint32_t Start, Count;
        int32_t Error;
    };
    // 75 + 10 runs past 80; 0xFFFFFFF0 + 10 would wrap in 32 bits and must still count as out of
    // range.
    for (const TCase& c : {TCase{75, 10, ALERR_OUTOFRANGE}, TCase{80, 1, ALERR_OUTOFRANGE},
                           TCase{0xFFFFFFF0u, 10, ALERR_OUTOFRANGE}, TCase{55, 10, ALERR_NOTAUDIO},
                           TCase{60, 1, ALERR_NOTAUDIO}}) {
        SCOPED_TRACE(c.Start);
        EXPECT_TRUE(ReadAudio(h, c.Start, c.Count).isEmpty());
        EXPECT_EQ(GetAspiLibError(), c.Error);
    }
    EXPECT_FALSE(ReadAudio(h, 50, 10).isEmpty()); // the last audio sectors

    // A buffer made for 2 frames is asked to take 3, so the read is refused with
    // ALERR_BUFTOOSMALL.
    TTrackBuffer small(2);
    small.Get()->NumFrames = 3;
    EXPECT_EQ(ReadCDAudioLBA(h, small.Get()), SS_ERR);
    EXPECT_EQ(GetAspiLibError(), ALERR_BUFTOOSMALL);
    EXPECT_EQ(ReadCDAudioLBA(h, nullptr), SS_ERR);
    TTrackBuffer buffer(1);
    // Handle 9 was never opened.
    EXPECT_EQ(ReadCDAudioLBA(9, buffer.Get()), SS_ERR);
    EXPECT_EQ(GetAspiLibError(), ALERR_INVHANDLE);
}

// The TOC is read before the BIN is cut to 50 sectors and 100 bytes. Sectors 40–49 still read,
// 45–54 cross the cut, and 60–69 lie wholly past it.
TEST_F(Akrip32Test, ATruncatedImageFailsFromThePointItEnds) {
    const TTestImage img = MakeCueImage(Dir.Path(), QStringLiteral("t"), AudioLayout({100}));
    SetImageDrives({img.Cue});
    TCDHandle h(OpenImageDrive(0));
    TTOC toc;
    ASSERT_EQ(ReadTOC(h, &toc), SS_COMP);
    ASSERT_TRUE(QFile::resize(img.Bin, 50 * 2352 + 100));
    EXPECT_FALSE(ReadAudio(h, 40, 10).isEmpty());
    EXPECT_TRUE(ReadAudio(h, 45, 10).isEmpty()); // libcdio itself calls this a success
    EXPECT_EQ(GetAspiLibError(), ALERR_READFAILED);
    EXPECT_TRUE(ReadAudio(h, 60, 10).isEmpty());
}

// Tray state belongs to the drive, not the handle; the disc also disappears while its cue file is
// renamed away.
TEST_F(Akrip32Test, TrayAndFileMakeTheDiscComeAndGo) {
    const TTestImage img = MakeCueImage(Dir.Path(), QStringLiteral("t"), AudioLayout({30}));
    SetImageDrives({img.Cue});
    TCDHandle h(OpenImageDrive(0));
    TCDHandle other(OpenImageDrive(0));
    TTOC toc;
    ASSERT_TRUE(IsDiscPresent(h));

    ASSERT_TRUE(EjectTray(h));
    EXPECT_FALSE(IsDiscPresent(other)); // the tray belongs to the drive
    EXPECT_EQ(ReadTOC(h, &toc), SS_ERR);
    EXPECT_EQ(GetAspiLibError(), ALERR_NODISC);
    EXPECT_TRUE(ReadAudio(h, 0, 1).isEmpty());
    // With the tray open the drive does not count as an audio CD drive.
    EXPECT_FALSE(IsAudioCDDrive(h));
    ASSERT_TRUE(CloseTray(other));
    EXPECT_TRUE(IsDiscPresent(h));
    EXPECT_EQ(ReadTOC(h, &toc), SS_COMP);

    const QString away = Dir.File(QStringLiteral("away.cue"));
    ASSERT_TRUE(QFile::rename(img.Cue, away));
    EXPECT_FALSE(IsDiscPresent(h));
    EXPECT_EQ(ReadTOC(h, &toc), SS_ERR);
    ASSERT_TRUE(QFile::rename(away, img.Cue));
    uint64_t first = 0;
    // The second argument receives a token for the disc now present; it is compared with a later
    // one below.
    EXPECT_TRUE(IsDiscPresent(h, &first));
    EXPECT_EQ(ReadTOC(h, &toc), SS_COMP);
    // Track 2 starts at sector 30, so 30 + 150 = 180 = 0:02:30.
    EXPECT_EQ(Msf(toc.Tracks[1]), (std::vector<uint8_t>{0, 2, 30}));

    // Another disc in the same place: a new token and the new table of contents.
    QFile::remove(img.Cue);
    // Same path, now two tracks: the token must change and the TOC must be read afresh.
    MakeCueImage(Dir.Path(), QStringLiteral("t"), AudioLayout({30, 45}));
    uint64_t second = 0;
    EXPECT_TRUE(IsDiscPresent(h, &second));
    EXPECT_NE(first, second);
    ASSERT_EQ(ReadTOC(h, &toc), SS_COMP);
    EXPECT_EQ(toc.LastTrack, 2);
}

// The toc file names disc.bin relatively and the working folder differs from Dir, so the data must
// be found beside the toc file.
TEST_F(Akrip32Test, TocImagesReadTheirDataFromTheirOwnFolder) {
    const TImageLayout layout = AudioLayout({40, 35});
    const TTestImage cue = MakeCueImage(Dir.Path(), QStringLiteral("disc"), layout);
    const TTestImage toc =
        MakeTocImage(Dir.Path(), QStringLiteral("disc"), layout, QStringLiteral("disc.bin"));
    ASSERT_NE(QDir::currentPath(), Dir.Path());
    SetImageDrives({toc.Cue});
    TCDHandle h(OpenImageDrive(0));
    TTOC t;
    ASSERT_EQ(ReadTOC(h, &t), SS_COMP) << GetAspiLibError();
    EXPECT_EQ(t.LastTrack, 2);
    // The lead-out of 75 sectors plus the 150-sector lead-in is 225 = 0:03:00.
    EXPECT_EQ(Msf(t.Tracks[2]), (std::vector<uint8_t>{0, 3, 0}));
    EXPECT_TRUE(ReadAudio(h, 30, 20) == BinSectors(cue.Bin, 30, 20));
    // 70 + 10 runs past the 75-sector lead-out.
    EXPECT_TRUE(ReadAudio(h, 70, 10).isEmpty()); // past the lead-out
    // No temporary file matching trackmere-*.toc may be left in the system temp folder.
    const QStringList leftovers = QDir::temp().entryList({QStringLiteral("trackmere-*.toc")});
    EXPECT_TRUE(leftovers.isEmpty()) << leftovers.join(u' ').toStdString();
}

// Three unreadable images: text that is no cue sheet, a cue whose BIN does not exist, and a cue
// whose track 2 starts 50 sectors into a 5-sector BIN.
TEST_F(Akrip32Test, UnreadableImagesHoldNoToc) {
    const QString garbage = Dir.File(QStringLiteral("garbage.cue"));
    WriteFileBytes(garbage, "this is not a cue sheet\n");
    const QString noBin = Dir.File(QStringLiteral("nobin.cue"));
    WriteFileBytes(noBin, "FILE \"nobin.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    // A track listed after the end of its data: libcdio warns about it.
    const TTestImage small = MakeCueImage(Dir.Path(), QStringLiteral("small"), AudioLayout({5}));
    const QString shortPregap = Dir.File(QStringLiteral("small2.cue"));
    QFile::copy(small.Bin, Dir.File(QStringLiteral("small2.bin")));
    WriteFileBytes(shortPregap, "FILE \"small2.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 "
                                "00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 00:00:50\n");
    // libcdio's complaints go to our log, never to standard output.
    const QString captured = Dir.File(QStringLiteral("stdout"));
    {
        // The scope ends before the capture is read, so the destructor has flushed and restored
        // stdout first.
        const TStdoutToFile redirect(captured);
        for (const QString& path : {garbage, noBin, shortPregap}) {
            SetImageDrives({path});
            TCDHandle h(OpenImageDrive(0));
            ASSERT_NE(h.Get(), 0);
            // The drive reports a disc for each of these, yet the TOC read fails with ALERR_NOTOC
            // and there is no disc id.
            EXPECT_TRUE(IsDiscPresent(h)); // a disc is in, but it cannot be read
            TTOC toc;
            EXPECT_EQ(ReadTOC(h, &toc), SS_ERR);
            EXPECT_EQ(GetAspiLibError(), ALERR_NOTOC);
            EXPECT_FALSE(IsAudioCDDrive(h));
            EXPECT_TRUE(GetDiscId(h).isEmpty());
        }
    }
    EXPECT_EQ(ReadFileBytes(captured), QByteArray());
}

// libcddb's own computation of the disc id, as a peer.
uint32_t CddbPeerId(const TTOC& toc) {
    cddb_disc_t* disc = cddb_disc_new();
    const int n = TocTrackCount(toc);
    for (int i = 0; i < n; ++i) {
        cddb_track_t* t = cddb_track_new();
        cddb_track_set_frame_offset(t, TocEntrySectors(toc.Tracks[i]));
        cddb_disc_add_track(disc, t);
    }
    cddb_disc_set_length(disc, unsigned(TocEntrySectors(toc.Tracks[n]) / 75));
    cddb_disc_calc_discid(disc);
    const uint32_t id = cddb_disc_get_discid(disc);
    // The libcddb disc is destroyed only after its id has been copied out.
    cddb_disc_destroy(disc);
    return id;
}

// Twelve tracks of 89 * 75 + 13 = 6688 sectors make an id with the top bit set; the pregap and
// enhanced layouts give ids without it.
TEST_F(Akrip32Test, DiscIdIsTheCddbIdAsSignedDecimal) {
    std::vector<int32_t> longTracks(12, 89 * 75 + 13);
    TImageLayout many;
    for (int32_t s : longTracks)
        many.Tracks.push_back({s, false, {}, {}});
    TImageLayout lead = AudioLayout({4500, 226, 10000});
    lead.LeadSectors = 33;
    TImageLayout enhanced = AudioLayout({3000, 2000, 9000});
    enhanced.Tracks[2].Data = true;
    struct TCase {
        const char* Name;
        TImageLayout Layout;
        bool Negative;
    };
    for (const TCase& c : {TCase{"many", many, true}, TCase{"pregap", lead, false},
                           TCase{"enhanced", enhanced, false}}) {
        SCOPED_TRACE(c.Name);
        const TTestImage img =
            MakeSparseCueImage(Dir.Path(), QString::fromLatin1(c.Name), c.Layout);
        SetImageDrives({img.Cue});
        TCDHandle h(OpenImageDrive(0));
        TTOC toc;
        ASSERT_EQ(ReadTOC(h, &toc), SS_COMP);
        const uint32_t id = CddbDiscId(toc);
        EXPECT_EQ(id, CddbPeerId(toc));
        // The lowest byte of the id is the track count.
        EXPECT_EQ(id & 0xFF, uint32_t(TocTrackCount(toc)));
        EXPECT_TRUE(IsAudioCDDrive(h));
        // GetDiscId prints the id as a signed 32-bit decimal, so an id with the top bit set starts
        // with a minus sign.
        EXPECT_EQ(GetDiscId(h), QString::number(int32_t(id)));
        EXPECT_EQ(GetDiscId(h).startsWith(u'-'), c.Negative);
    }
}

// A disc holding only a data track has a readable TOC but is no audio CD: it has no disc id and
// audio reads are refused.
TEST_F(Akrip32Test, ADiscWithoutAudioIsNoAudioCD) {
    TImageLayout layout = AudioLayout({300});
    layout.Tracks[0].Data = true;
    const TTestImage img = MakeCueImage(Dir.Path(), QStringLiteral("data"), layout);
    SetImageDrives({img.Cue});
    TCDHandle h(OpenImageDrive(0));
    TTOC toc;
    EXPECT_EQ(ReadTOC(h, &toc), SS_COMP); // the disc as it is
    EXPECT_TRUE(IsDiscPresent(h));
    EXPECT_FALSE(IsAudioCDDrive(h));
    EXPECT_TRUE(GetDiscId(h).isEmpty());
    EXPECT_TRUE(ReadAudio(h, 0, 10).isEmpty());
    EXPECT_EQ(GetAspiLibError(), ALERR_NOTAUDIO);
}

// Runs libcdio's cd-info on the cue sheet and looks for the album and track titles in its output.
TEST_F(Akrip32Test, CdTextTitlesOfTheCueSheetReachLibcdio) {
    // The fixtures' titles are real CD-TEXT: cd-info (libcdio's own tool) reports them.
    TImageLayout layout = TitledLayout({20, 20});
    layout.Title = "Fixture Album";
    layout.Performer = "Fixture Artist";
    const TTestImage img = MakeCueImage(Dir.Path(), QStringLiteral("text"), layout);
    QProcess p;
    p.start(QStringLiteral("cd-info"),
            {QStringLiteral("--no-device-info"), QStringLiteral("--no-cddb"),
             QStringLiteral("--cue-file"), img.Cue});
    // Waits at most 30 seconds for cd-info to exit.
    ASSERT_TRUE(p.waitForFinished(30000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_TRUE(out.contains(QStringLiteral("TITLE: Fixture Album"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("PERFORMER: Fixture Artist")));
    EXPECT_TRUE(out.contains(QStringLiteral("TITLE: Track 2")));
}

} // namespace
