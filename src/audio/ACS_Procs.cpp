/*
 * Numeric helpers that work in place on spans the caller owns: three window shapes chosen through
 * FillWindow, a windowed-sinc low-pass kernel built on them, a radix-2 complex FFT, and passes for
 * log magnitude and element-wise products. Nothing is allocated or kept between calls, and every
 * length comes from the spans passed in.
 */
#include "audio/ACS_Procs.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace {

// The constants the filters have always used; kernels stay the same to the last bit.
constexpr double kTwoPi = 6.28318530718;
constexpr double kFourPi = 12.56637061436;

} // namespace

void HammingWindow(std::span<double> window) {
    const double n = double(window.size());
    for (size_t i = 0; i < window.size(); ++i)
        window[i] = 0.54 - 0.46 * std::cos(kTwoPi * double(i) / n);
}

void HannWindow(std::span<double> window) {
    const double n = double(window.size());
    for (size_t i = 0; i < window.size(); ++i)
        window[i] = (1.0 - std::cos(kTwoPi * double(i) / n)) / 2.0;
}

void BlackmanWindow(std::span<double> window) {
    const double n = double(window.size());
    for (size_t i = 0; i < window.size(); ++i)
        window[i] = 0.42 - 0.5 * std::cos(kTwoPi * double(i) / n) +
                    0.08 * std::cos(kFourPi * double(i) / n);
}

void FillWindow(std::span<double> window, TFilterWindowType type) {
    switch (type) {
    case fwHamming:
        HammingWindow(window);
        break;
    case fwHann:
        HannWindow(window);
        break;
    case fwBlackman:
    // Any value outside the three known types falls back to Blackman.
    default:
        BlackmanWindow(window);
        break;
    }
}

void CalculateSincKernel(std::span<double> kernel, double fc, TFilterWindowType type) {
    FillWindow(kernel, type);
    // With an even size the centre is the upper of the two middle taps, so 30 taps give offsets
    // -15 .. 14.
    const ptrdiff_t centre = ptrdiff_t(kernel.size() / 2);
    double sum = 0;
    for (size_t i = 0; i < kernel.size(); ++i) {
        const double m = double(ptrdiff_t(i) - centre);
        // At m = 0, sin(2 pi fc m) / m has the limit 2 pi fc; that value is used directly so there
        // is no division by zero.
        kernel[i] *= m == 0 ? kTwoPi * fc : std::sin(kTwoPi * fc * m) / m;
        sum += kernel[i];
    }
    // Dividing by the sum of the taps makes them add up to 1; a zero sum leaves the taps unscaled.
    if (sum != 0)
        for (double& tap : kernel)
            tap /= sum;
}

void ComplexFFT(std::span<TComplex> data, bool inverse) {
    const size_t n = data.size();
    if (n < 2 || (n & (n - 1)) != 0)
        return; // not a power of two: nothing sensible to do
    // Bit-reversal permutation.
    for (size_t i = 1, j = 0; i < n; ++i) {
        // j holds i - 1 bit-reversed, and adding one in reversed order clears the set bits from
        // the top, then sets the first clear one. Swapping only when i < j exchanges each pair
        // once.
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j |= bit;
        if (i < j)
            std::swap(data[i], data[j]);
    }
    // Butterflies; each stage's twiddle step comes from the last one's by the half-angle
    // formulas, starting from cos(pi) = -1 for the 2-point stage.
    double c = -1.0, s = 0.0;
    for (size_t length = 2; length <= n; length <<= 1) {
        const size_t half = length / 2;
        // Stage length L needs the step e^(-2 pi i / L), conjugated for the inverse. For L = 2
        // this is -1; for L = 4, c becomes 0 and s becomes 1, which gives -i going forward.
        const double wr = c, wi = inverse ? s : -s;
        double ur = 1.0, ui = 0.0;
        for (size_t j = 0; j < half; ++j) {
            // i visits position j of every group in this stage, so one twiddle u = w^j serves them
            // all.
            for (size_t i = j; i < n; i += length) {
                TComplex& a = data[i];
                TComplex& b = data[i + half];
                const double tr = b.Re * ur - b.Im * ui;
                const double ti = b.Re * ui + b.Im * ur;
                b.Re = a.Re - tr;
                b.Im = a.Im - ti;
                a.Re += tr;
                a.Im += ti;
            }
            const double next = ur * wr - ui * wi;
            ui = ur * wi + ui * wr;
            ur = next;
        }
        // Taking the positive roots is correct because every angle after the first stage lies in 0
        // .. pi/2.
        s = std::sqrt((1.0 - c) / 2.0);
        c = std::sqrt((1.0 + c) / 2.0);
    }
    if (inverse) {
        for (TComplex& v : data) {
            v.Re /= double(n);
            v.Im /= double(n);
        }
    }
}

void LgMagnitude(std::span<const TComplex> in, std::span<double> out, double shift) {
    const size_t n = std::min(in.size(), out.size());
    for (size_t i = 0; i < n; ++i) {
        const double m = std::sqrt(in[i].Re * in[i].Re + in[i].Im * in[i].Im);
        double v = 0;
        // A zero magnitude gives 0 instead of the minus infinity that log10 would return.
        if (m != 0) {
            v = std::log10(m) + shift;
            if (v < 0)
                v = 0;
        }
        out[i] = v;
    }
}

void MultDoubleArrays(std::span<double> a, std::span<const double> b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        a[i] *= b[i];
}
