/*
 * Checks the small helpers from core/Helpers against fixed inputs: number and time formatting,
 * folder-path suffixing, file-name cleaning, half-even rounding, file size and lock probing, and a
 * timed wait. The file tests each work inside a fresh temporary folder.
 */
#include "core/Helpers.h"
#include "core/UniqueFd.h"
#include "support/TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

#include <chrono>

#include <fcntl.h>
#include <sys/file.h>

namespace {

TEST(Helpers, TwoDigitsAndTimeText) {
    // TwoDigits pads to at least two digits and never truncates, so 100 stays "100".
    const std::pair<int64_t, const char*> twoDigits[] = {{0, "00"},  {7, "07"},  {9, "09"},
                                                         {10, "10"}, {12, "12"}, {100, "100"}};
    for (const auto& [n, text] : twoDigits)
        EXPECT_EQ(TwoDigits(n), text) << n;
    // TimeText splits seconds into minutes and seconds: 187 is 3 min 7 s, giving "03:07", and 7540
    // is 125 min 40 s, so minutes are not limited to two digits.
    const std::pair<int64_t, const char*> times[] = {
        {0, "00:00"}, {187, "03:07"}, {7540, "125:40"}, {59, "00:59"}, {600, "10:00"}};
    for (const auto& [s, text] : times)
        EXPECT_EQ(TimeText(s), text) << s;
}

TEST(Helpers, FolderPrefix) {
    // An empty path stays empty instead of becoming a bare separator, and a path that already ends
    // in '/' does not get a second one.
    EXPECT_EQ(AddTrailingBackslash(""), "");
    EXPECT_EQ(AddTrailingBackslash("/music"), "/music/");
    EXPECT_EQ(AddTrailingBackslash("/music/"), "/music/");
}

TEST(Helpers, StripFileNameChars) {
    EXPECT_EQ(StripFileNameChars("AC/DC: Live?"), "ACDC Live");
    EXPECT_EQ(StripFileNameChars("a*b<c>d\\e|f\"g"), "abcdef\"g");
    EXPECT_EQ(StripFileNameChars("Grüße 日本"), "Grüße 日本");
}

// Ties go to the even neighbour: 0.5 goes to 0, 1.5 and 2.5 both go to 2, and -1.5 goes to -2.
// Only exact halves are affected, so 2.6 still rounds to 3.
TEST(Helpers, RoundHalfEven) {
    EXPECT_EQ(RoundHalfEven(0.5), 0);
    EXPECT_EQ(RoundHalfEven(1.5), 2);
    EXPECT_EQ(RoundHalfEven(2.5), 2);
    EXPECT_EQ(RoundHalfEven(-0.5), 0);
    EXPECT_EQ(RoundHalfEven(-1.5), -2);
    EXPECT_EQ(RoundHalfEven(2.6), 3);
}

TEST(Helpers, FileSize) {
    TTempDir dir;
    // -1 marks both a missing file and a folder, so neither can be mistaken for an empty file.
    EXPECT_EQ(GetFileSizeOf(dir.File("none")), -1);
    EXPECT_EQ(GetFileSizeOf(dir.Path()), -1);
    WriteFileBytes(dir.File("f"), QByteArray(1234, 'x'));
    EXPECT_EQ(GetFileSizeOf(dir.File("f")), 1234);
}

TEST(Helpers, FileInUse) {
    TTempDir dir;
    const QString path = dir.File("f.wav");
    EXPECT_FALSE(IsFileInUse(path)); // missing
    WriteFileBytes(path, "data");
    EXPECT_FALSE(IsFileInUse(path));

    // A writer holding an exclusive lock makes the file in use, even within this process.
    TUniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDWR));
    ASSERT_TRUE(fd.Valid());
    // The lock is taken with flock on a separate descriptor, so the probe has to see locks held by
    // this process too.
    ASSERT_EQ(::flock(fd.Get(), LOCK_EX), 0);
    EXPECT_TRUE(IsFileInUse(path));
    // Closing the descriptor releases the flock lock, so the same file reads as free again.
    fd.Reset();
    EXPECT_FALSE(IsFileInUse(path));

    // A folder cannot be opened for reading and writing.
    EXPECT_TRUE(IsFileInUse(dir.Path()));
}

TEST(Helpers, WaitMilliseconds) {
    const auto start = std::chrono::steady_clock::now();
    WaitMilliseconds(30);
    // steady_clock is used so that a wall-clock change cannot shorten the measured span.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

} // namespace
