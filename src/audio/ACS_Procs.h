#pragma once

// Signal routines of the rate converter and the level indicator: window functions, the
// windowed-sinc low-pass kernel, an in-place FFT, log magnitudes and element-wise products.

#include <span>

enum TFilterWindowType { fwHamming = 0, fwHann = 1, fwBlackman = 2 };

// Window values for i = 0 .. n-1 over the denominator n (so the window is periodic, not
// symmetric: w[0] is the edge value and w[n/2] the peak).
void HammingWindow(std::span<double> window);
void HannWindow(std::span<double> window);
void BlackmanWindow(std::span<double> window);
void FillWindow(std::span<double> window, TFilterWindowType type);

// A low-pass kernel of kernel.size() taps centred on tap size/2, cutoff fc in cycles per
// sample (0 < fc <= 0.5), shaped by the window and scaled to unit gain at zero frequency.
void CalculateSincKernel(std::span<double> kernel, double fc, TFilterWindowType type);

struct TComplex {
    double Re = 0;
    double Im = 0;
};

// In-place radix-2 transform of data.size() points (a power of two). Forward computes
// X[k] = sum x[n] e^(-2 pi i k n / N); the inverse divides by N, so it undoes the forward.
void ComplexFFT(std::span<TComplex> data, bool inverse);

// out[i] = log10 |in[i]| + shift, or 0 where that is negative or |in[i]| is 0.
void LgMagnitude(std::span<const TComplex> in, std::span<double> out, double shift);

// a[i] *= b[i] over the shorter of the two.
void MultDoubleArrays(std::span<double> a, std::span<const double> b);
