/*
 * Helpers for tests that run external programs and measure tones in audio files. RunPeer drives
 * sox and soxi. RawSamples decodes a file as interleaved little-endian 16-bit PCM, where frame f
 * of channel c sits at s[f * channels + c]. WithoutSilentFrames removes frames in which every
 * sample is zero. The measures then estimate one channel's frequency from rising zero crossings,
 * its RMS, and its THD+N from a least-squares sine fit. Each measure works on frames [from, to),
 * with to clamped to the number of whole frames.
 */
#include "ToolSupport.h"

#include "support/TestSupport.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

int RunPeer(const QString& program, const QStringList& args, QString* out) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // A program that has not started within 10 s yields -1.
    if (!p.waitForStarted(10000))
        return -1;
    // Closing stdin lets a program that reads its input see end of file instead of waiting.
    p.closeWriteChannel();
    p.waitForFinished(300000);
    if (out)
        *out = QString::fromLocal8Bit(p.readAll());
    // A crashed program gives -1; otherwise the program's own exit code is returned.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

void Sox(const QStringList& args) {
    QString out;
    // ASSERT_EQ in a void helper fails the current test and returns from Sox, printing what sox
    // wrote.
    ASSERT_EQ(RunPeer(QStringLiteral("sox"), args, &out), 0) << out.toStdString();
}

QString Soxi(const QString& option, const QString& file) {
    QString out;
    // soxi's exit code is ignored; trimming removes the trailing newline from the value.
    RunPeer(QStringLiteral("soxi"), {u'-' + option, file}, &out);
    return out.trimmed();
}

std::vector<int16_t> RawSamples(const QString& path) {
    const QByteArray bytes = ReadFileBytes(path);
    // An odd trailing byte is dropped.
    std::vector<int16_t> s(size_t(bytes.size()) / 2);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] =
            int16_t(uint8_t(bytes[qsizetype(2 * i)]) | (uint8_t(bytes[qsizetype(2 * i + 1)]) << 8));
    return s;
}

std::vector<int16_t> WithoutSilentFrames(const std::vector<int16_t>& s, int channels) {
    std::vector<int16_t> out;
    // A trailing partial frame is dropped.
    for (size_t i = 0; i + size_t(channels) <= s.size(); i += size_t(channels)) {
        bool silent = true;
        for (int c = 0; c < channels; ++c)
            silent = silent && s[i + size_t(c)] == 0;
        if (!silent)
            out.insert(out.end(), s.begin() + ptrdiff_t(i), s.begin() + ptrdiff_t(i) + channels);
    }
    return out;
}

double ToneFrequency(const std::vector<int16_t>& s, int channels, int channel, int rate,
                     size_t from, size_t to) {
    to = std::min(to, s.size() / size_t(channels));
    size_t first = 0, last = 0;
    int crossings = 0;
    for (size_t f = from + 1; f < to; ++f) {
        const int a = s[(f - 1) * size_t(channels) + size_t(channel)];
        const int b = s[f * size_t(channels) + size_t(channel)];
        // A rising crossing goes from a negative sample to one at zero or above.
        if (a < 0 && b >= 0) {
            if (crossings == 0)
                first = f;
            last = f;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0;
    // There are crossings - 1 full periods between the first and last crossing. For example, 11
    // crossings with first at 100 and last at 1100 at 44100 Hz give 10 * 44100 / 1000 = 441 Hz.
    return double(crossings - 1) * rate / double(last - first);
}

double ChannelRms(const std::vector<int16_t>& s, int channels, int channel, size_t from,
                  size_t to) {
    to = std::min(to, s.size() / size_t(channels));
    double sum = 0;
    for (size_t f = from; f < to; ++f) {
        const double v = s[f * size_t(channels) + size_t(channel)];
        sum += v * v;
    }
    // An empty range gives 0 rather than dividing by zero.
    return to > from ? std::sqrt(sum / double(to - from)) : 0;
}

double ThdPlusNoiseDb(const std::vector<int16_t>& s, int channels, int channel, int rate, double hz,
                      size_t from, size_t to) {
    to = std::min(to, s.size() / size_t(channels));
    // Least squares on sin, cos and 1.
    double ss = 0, sc = 0, s1 = 0, cc = 0, c1 = 0, n = 0, ys = 0, yc = 0, y1 = 0;
    const double w = 2 * std::numbers::pi * hz / rate;
    for (size_t f = from; f < to; ++f) {
        const double y = s[f * size_t(channels) + size_t(channel)];
        const double si = std::sin(w * double(f)), co = std::cos(w * double(f));
        ss += si * si, sc += si * co, s1 += si, cc += co * co, c1 += co, n += 1;
        ys += y * si, yc += y * co, y1 += y;
    }
    // Solve the 3x3 normal equations by Cramer's rule.
    auto det = [](double a, double b, double c, double d, double e, double f, double g, double h,
                  double i) {
        return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    };
    // d is the determinant of the symmetric matrix of sums. Each of a, b and k replaces one column
    // of it with (ys, yc, y1).
    const double d = det(ss, sc, s1, sc, cc, c1, s1, c1, n);
    const double a = det(ys, sc, s1, yc, cc, c1, y1, c1, n) / d;
    const double b = det(ss, ys, s1, sc, yc, c1, s1, y1, n) / d;
    const double k = det(ss, sc, ys, sc, cc, yc, s1, c1, y1) / d;
    double signal = 0, residual = 0;
    for (size_t f = from; f < to; ++f) {
        const double y = s[f * size_t(channels) + size_t(channel)];
        const double fit = a * std::sin(w * double(f)) + b * std::cos(w * double(f));
        signal += fit * fit;
        // The offset k is removed from the residual but kept out of the signal power.
        residual += (y - fit - k) * (y - fit - k);
    }
    // The ratio of residual power to the fitted sine's power. A residual at 1% of the signal gives
    // -20 dB.
    return 10 * std::log10(residual / signal);
}
