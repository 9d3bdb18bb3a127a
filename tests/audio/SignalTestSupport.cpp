/*
 * Measures test signals and wraps small test chores: one channel's RMS, a decoded buffer's SNR, an
 * EACSException's message and a temp-folder path.
 */
#include "SignalTestSupport.h"

#include <algorithm>
#include <cmath>

double Rms(const std::vector<int16_t>& samples, int channels, int channel, size_t from, size_t to) {
    double sum = 0;
    size_t n = 0;
    // The sample for frame i sits at i*channels+channel. The loop ends at to or at the vector's
    // end, so n counts only frames read.
    for (size_t i = from; i < to && i * channels + channel < samples.size(); ++i, ++n) {
        const double v = samples[i * channels + channel];
        sum += v * v;
    }
    return n ? std::sqrt(sum / double(n)) : 0;
}

double SnrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded) {
    double signal = 0, noise = 0;
    const size_t n = std::min(reference.size(), decoded.size());
    for (size_t i = 0; i < n; ++i) {
        signal += double(reference[i]) * reference[i];
        noise += double(decoded[i] - reference[i]) * (decoded[i] - reference[i]);
    }
    // Noise is floored at 1, so identical buffers give 10*log10 of the signal energy.
    return 10 * std::log10(signal / std::max(noise, 1.0));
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
