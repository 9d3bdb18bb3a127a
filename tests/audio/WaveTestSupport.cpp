/*
 * Builds RIFF/WAVE images in memory from little-endian pieces: Append16 and Append32 write values
 * low byte first, AppendChunk writes an id, a 32-bit body length and the body, and Riff puts the
 * RIFF header and WAVE id in front of finished chunks. Tone produces interleaved sine samples that
 * PcmWav can wrap or TMemoryInput can serve as a TACSInput. ReadAll drains one pass of any input
 * back into samples. RunPass and RunProgram block until an output's pass or a peer process ends,
 * each with its own timeouts.
 */
#include "WaveTestSupport.h"

#include "support/TestSupport.h"

#include <QProcess>
#include <QStringList>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

void Append16(TBytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

void Append32(TBytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

void AppendId(TBytes& b, const char* id) {
    b.insert(b.end(), id, id + 4);
}

void AppendChunk(TBytes& b, const char* id, const TBytes& body) {
    AppendId(b, id);
    Append32(b, uint32_t(body.size()));
    b.insert(b.end(), body.begin(), body.end());
}

TBytes PcmFmt(int channels, int rate, int bits) {
    TBytes f;
    Append16(f, 1);
    Append16(f, uint16_t(channels));
    Append32(f, uint32_t(rate));
    // For example, 2 channels at 44100 Hz and 16 bits give a byte rate of 176400 and, on the next
    // line, a block align of 4.
    Append32(f, uint32_t(rate * channels * bits / 8));
    Append16(f, uint16_t(channels * bits / 8));
    Append16(f, uint16_t(bits));
    return f;
}

TBytes Riff(const TBytes& chunks) {
    TBytes b;
    AppendId(b, "RIFF");
    // The RIFF length counts the 4-byte WAVE id plus the chunks, but not the 8 bytes of the RIFF
    // id and length.
    Append32(b, uint32_t(chunks.size() + 4));
    AppendId(b, "WAVE");
    b.insert(b.end(), chunks.begin(), chunks.end());
    return b;
}

TBytes Bytes16(const std::vector<int16_t>& samples) {
    TBytes b;
    b.reserve(samples.size() * 2);
    for (int16_t s : samples)
        Append16(b, uint16_t(s));
    return b;
}

TBytes PcmWav(int channels, int rate, const std::vector<int16_t>& samples) {
    TBytes chunks;
    AppendChunk(chunks, "fmt ", PcmFmt(channels, rate, 16));
    AppendChunk(chunks, "data", Bytes16(samples));
    return Riff(chunks);
}

std::vector<int16_t> Tone(int frames, int channels, double hz, int rate, double amplitude) {
    std::vector<int16_t> s(size_t(frames) * channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            s[size_t(i) * channels + c] = int16_t(
                std::lround(amplitude * std::sin(2 * M_PI * hz * (c + 1) * i / double(rate))));
    return s;
}

std::vector<int16_t> Samples16(const TBytes& pcm) {
    // An odd trailing byte is dropped. The bytes are copied as they are, so they read as
    // little-endian samples only on a little-endian host.
    std::vector<int16_t> s(pcm.size() / 2);
    if (!s.empty())
        std::memcpy(s.data(), pcm.data(), s.size() * 2);
    return s;
}

void WriteFile(const std::string& path, const TBytes& bytes) {
    WriteFileBytes(
        QString::fromStdString(path),
        QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
}

TBytes ReadFile(const std::string& path) {
    const QByteArray bytes = ReadFileBytes(QString::fromStdString(path));
    return TBytes(bytes.begin(), bytes.end());
}

std::vector<int16_t> ReadAll(TACSInput& in, int64_t limit) {
    TBytes all;
    in.StartReading();
    uint8_t buffer[5000];
    for (;;) {
        const int n = in.ReadData(buffer, sizeof buffer);
        // The limit is checked before appending, so the result can exceed it by up to one
        // 5000-byte buffer.
        if (n <= 0 || int64_t(all.size()) >= limit)
            break;
        all.insert(all.end(), buffer, buffer + n);
    }
    in.StopReading();
    return Samples16(all);
}

TMemoryInput::TMemoryInput(TBytes data, int channels, int rate, int bits, bool unknownSize,
                           int declaredSize)
    : Data_(std::move(data)), Channels_(channels), Rate_(rate), Bits_(bits), Unknown_(unknownSize),
      Declared_(declaredSize) {}

TMemoryInput::~TMemoryInput() {
    NotifyRemoval();
}

void TMemoryInput::StartReading() {
    FBusy = true;
    FPosition = 0;
    Offset_ = 0;
    // Size is -1 when unknown, otherwise a declared value of -1 or more as given, otherwise (the
    // default -2) the data length. For example, 1000 bytes with the defaults give 1000.
    FSize = Unknown_ ? -1 : Declared_ >= -1 ? Declared_ : int(Data_.size());
}

int TMemoryInput::ReadData(void* buffer, int size) {
    if (!FBusy)
        throw EACSException("The Stream is not opened");
    // At the end of the data n is 0, which ReadAll takes as the end of the pass.
    const int n = int(std::min<size_t>(size_t(size), Data_.size() - Offset_));
    if (n > 0)
        std::memcpy(buffer, Data_.data() + Offset_, size_t(n));
    Offset_ += size_t(n);
    FPosition += n;
    return n;
}

TPassResult RunPass(TACSOutput& out) {
    std::mutex m;
    TPassResult result;
    std::atomic<bool> ended{false};
    // Both handlers capture this frame's locals. The mutex guards result between the output's
    // thread and this one, and the atomic flag is what WaitUntil polls.
    out.OnDone = [&](TComponent*) {
        std::lock_guard lock(m);
        result.Done = true;
        ended = true;
    };
    out.OnThreadException = [&](TComponent*, const std::exception& e) {
        std::lock_guard lock(m);
        result.Error = e.what();
        ended = true;
    };
    out.Run();
    WaitUntil([&] { return ended.load(); }, std::chrono::seconds(120));
    // The handlers are cleared before the captured locals go out of scope.
    out.OnDone = nullptr;
    out.OnThreadException = nullptr;
    std::lock_guard lock(m);
    return result;
}

int RunProgram(const std::string& program, const std::vector<std::string>& args, std::string* out) {
    QProcess p;
    QStringList list;
    for (const auto& a : args)
        list << QString::fromStdString(a);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(QString::fromStdString(program), list);
    // The return value is -1 if the program does not start within 30 s, -2 if it does not finish
    // within 120 s, and -3 if it does not exit normally.
    if (!p.waitForStarted(30000))
        return -1;
    p.closeWriteChannel();
    if (!p.waitForFinished(120000))
        return -2;
    if (out)
        *out = p.readAllStandardOutput().toStdString();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -3;
}
