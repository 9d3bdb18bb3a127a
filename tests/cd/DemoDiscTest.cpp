/*
 * Checks the demo disc that the build writes under share/demo. Opened through an image drive, it
 * must be an audio CD with a disc id and four tracks of 1500 sectors each. One second from the
 * middle of each track must be audible, stay below the clipping level and differ from the other
 * tracks. Both the external cd-info tool and GetCDText must then read the same album, artist and
 * track titles from its CD-TEXT.
 */
#include "cd/akrip32.h"
#include "fixtures/CdImages.h"
#include "support/TestSupport.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The demo disc that the build makes: four 20-second tracks of distinct, audible music.
TEST(DemoDiscTest, IsAFourTrackAudioCDWithTitles) {
    const QString cue = BinaryDir() + QStringLiteral("/share/demo/DemoDisc.cue");
    SetImageDrives({cue});
    TCDHandle h(OpenImageDrive(0));
    ASSERT_TRUE(IsAudioCDDrive(h));
    EXPECT_FALSE(GetDiscId(h).isEmpty());
    TTOC toc;
    ASSERT_EQ(ReadTOC(h, &toc), SS_COMP);
    ASSERT_EQ(TocTrackCount(toc), 4);
    std::vector<QByteArray> middles;
    for (int t = 0; t < 4; ++t) {
        // Twenty seconds at 75 sectors a second is 1500 sectors.
        EXPECT_EQ(TocEntrySectors(toc.Tracks[t + 1]) - TocEntrySectors(toc.Tracks[t]), 1500);
        // A second from the middle of the track: loud enough to hear, and unlike the others.
        TTrackBuffer buffer(75);
        // Sectors 700 to 774 of track t, the middle second of its 1500.
        buffer.Prepare(uint32_t(t * 1500 + 700), 75);
        ASSERT_EQ(ReadCDAudioLBA(h, buffer.Get()), SS_COMP);
        const auto* s = reinterpret_cast<const int16_t*>(buffer.Data());
        int peak = 0;
        // 75 sectors × 588 frames × 2 channels of int16 samples.
        for (int i = 0; i < 75 * 588 * 2; ++i)
            peak = std::max(peak, std::abs(int(s[i])));
        EXPECT_GT(peak, 3000) << "track " << t + 1;
        // A peak under 32000 stays short of the 16-bit limit of 32767.
        EXPECT_LT(peak, 32000) << "track " << t + 1;
        middles.emplace_back(reinterpret_cast<const char*>(buffer.Data()), 75 * 2352);
    }
    for (int a = 0; a < 4; ++a)
        for (int b = a + 1; b < 4; ++b)
            EXPECT_NE(middles[size_t(a)], middles[size_t(b)]);

    QProcess info;
    info.start(QStringLiteral("cd-info"),
               {QStringLiteral("--no-device-info"), QStringLiteral("--no-cddb"),
                QStringLiteral("--cue-file"), cue});
    // cd-info reads the cue file itself and gets up to 30 seconds.
    ASSERT_TRUE(info.waitForFinished(30000));
    const QString out = QString::fromUtf8(info.readAllStandardOutput());
    for (const char* title :
         {"Trackmere Demo Disc", "Morning in C", "Walk in G", "Rain in D Minor", "Evening in F"})
        EXPECT_TRUE(out.contains(QStringLiteral("TITLE: ") + QString::fromLatin1(title))) << title;

    // The image drive hands the same CD-TEXT to the track list.
    TCDText text;
    ASSERT_TRUE(GetCDText(h, &text));
    EXPECT_EQ(text.Album, QStringLiteral("Trackmere Demo Disc"));
    EXPECT_EQ(text.Artist, QStringLiteral("Trackmere"));
    EXPECT_EQ(text.Titles,
              (QStringList{"Morning in C", "Walk in G", "Rain in D Minor", "Evening in F"}));
    qunsetenv("TRACKMERE_CD_IMAGES");
}

} // namespace
