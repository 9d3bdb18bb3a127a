/*
 * Builds and reads the 16-bit little-endian audio that the recording tests use. It writes a ramp
 * that never contains zero as the disk driver's capture input, and it writes and reads WAV files
 * with a fixed 44-byte header. It also checks whether a recording, with its silent ends trimmed,
 * appears unbroken inside that ramp. WavSamples reads back the layout that MakeWav16 writes, and
 * it skips the header without checking it.
 */
#include "RecordTestSupport.h"

#include "support/TestSupport.h"

#include <QtEndian>

#include <algorithm>

std::vector<int16_t> RampSamples(int count) {
    // A negative count gives an empty vector. Values run from 1 to 32000 and then restart at 1 (i
    // = 32000 gives 1), so zero, which TrimSilence treats as silence, never occurs.
    std::vector<int16_t> samples(size_t(std::max(count, 0)));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(1 + i % 32000);
    return samples;
}

void WriteCaptureInput(int count) {
    const auto samples = RampSamples(count);
    QByteArray bytes(int(samples.size() * 2), '\0');
    for (size_t i = 0; i < samples.size(); ++i)
        qToLittleEndian<int16_t>(samples[i], bytes.data() + i * 2);
    WriteFileBytes(qEnvironmentVariable("SDL_DISKAUDIOFILEIN"), bytes);
}

std::vector<int16_t> WavSamples(const QByteArray& wav) {
    std::vector<int16_t> samples;
    // The 44 header bytes are skipped unread. A trailing odd byte that cannot form a whole sample
    // is dropped.
    for (qsizetype at = 44; at + 1 < wav.size(); at += 2)
        samples.push_back(qFromLittleEndian<int16_t>(wav.constData() + at));
    return samples;
}

QByteArray MakeWav16(const std::vector<int16_t>& samples, int rate, int channels) {
    const uint32_t data = uint32_t(samples.size() * 2);
    QByteArray out(44, '\0');
    char* h = out.data();
    memcpy(h, "RIFF", 4);
    // The RIFF size counts everything after its own first 8 bytes, which is 36 header bytes plus
    // the data. For example, 8000 mono samples give 16000 data bytes and a RIFF size of 16036.
    qToLittleEndian<uint32_t>(data + 36, h + 4);
    memcpy(h + 8, "WAVEfmt ", 8);
    qToLittleEndian<uint32_t>(16, h + 16);
    qToLittleEndian<uint16_t>(1, h + 20);
    qToLittleEndian<uint16_t>(uint16_t(channels), h + 22);
    qToLittleEndian<uint32_t>(uint32_t(rate), h + 24);
    // The byte rate is rate × channels × 2, so 8000 Hz stereo gives 32000. The samples are written
    // as given, already interleaved.
    qToLittleEndian<uint32_t>(uint32_t(rate * channels * 2), h + 28);
    qToLittleEndian<uint16_t>(uint16_t(channels * 2), h + 32);
    qToLittleEndian<uint16_t>(16, h + 34);
    memcpy(h + 36, "data", 4);
    qToLittleEndian<uint32_t>(data, h + 40);
    for (int16_t s : samples) {
        char b[2];
        qToLittleEndian<int16_t>(s, b);
        out.append(b, 2);
    }
    return out;
}

std::vector<int16_t> TrimSilence(const std::vector<int16_t>& samples) {
    auto first = std::find_if(samples.begin(), samples.end(), [](int16_t s) { return s != 0; });
    auto last = std::find_if(samples.rbegin(), samples.rend(), [](int16_t s) { return s != 0; });
    if (first == samples.end())
        return {};
    // last.base() points just past the last nonzero sample. Empty or all-zero input returns empty
    // through the check above.
    return std::vector<int16_t>(first, last.base());
}

bool ContainsRun(const std::vector<int16_t>& whole, const std::vector<int16_t>& part) {
    return std::search(whole.begin(), whole.end(), part.begin(), part.end()) != whole.end();
}
