// Without a capture device, recording fails at once with a reason; nothing waits.

#include "support/TestSupport.h"
#include "tools/WaveDevice.h"

#include "RecordTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>

TEST(WaveDeviceNoCapture, RecordFailsAtOnce) {
    // Before SDL is first brought up in this process: a driver SDL does not have, as on a
    // machine without a sound card.
    qputenv("SDL_AUDIODRIVER", "none");
    TTempDir dir;
    const QString path = dir.File(QStringLiteral("a.wav"));
    WriteFileBytes(path, MakeWav16({}, 8000, 1));
    TWaveDevice device;
    ASSERT_TRUE(device.Open(path.toStdString())) << device.LastError();
    EXPECT_FALSE(TWaveDevice::CaptureAvailable());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(device.Record());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(device.LastError().empty());
    EXPECT_EQ(device.Mode(), TWaveMode::Stopped);
    EXPECT_EQ(device.LengthMs(), 0);
}
