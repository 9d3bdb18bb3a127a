#include "SignalTestSupport.h"

#include <cmath>

TBytes Bytes16(const std::vector<int16_t>& samples) {
    TBytes b;
    b.reserve(samples.size() * 2);
    for (int16_t s : samples)
        Append16(b, uint16_t(s));
    return b;
}

double Rms(const std::vector<int16_t>& samples, int channels, int channel, size_t from, size_t to) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = from; i < to && i * channels + channel < samples.size(); ++i, ++n) {
        const double v = samples[i * channels + channel];
        sum += v * v;
    }
    return n ? std::sqrt(sum / double(n)) : 0;
}

std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const EACSException& e) {
        return e.what();
    }
    return {};
}

std::string TempFile(const TTempDir& dir, const std::string& name) {
    return dir.File(QString::fromStdString(name)).toStdString();
}
