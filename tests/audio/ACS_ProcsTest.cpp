/*
 * Tests the DSP helpers used by the audio components: window filling, windowed-sinc kernel design,
 * the in-place complex FFT and its inverse, the clamped log magnitude, and element-wise
 * multiplication. Each test checks results computed from the definitions rather than stored
 * tables. The FFT is compared against a direct O(n²) transform, and the kernel's response is
 * evaluated from its taps.
 */
#include "audio/ACS_Procs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace {

struct TWindowCase {
    TFilterWindowType Type;
    double Edge; // w[0]
};

class WindowTest : public ::testing::TestWithParam<TWindowCase> {};

// n = 32 with the peak at index 16 and w[i] == w[32 - i] means the window is periodic: its
// denominator is n, not n - 1.
TEST_P(WindowTest, PeriodicOverTheDenominatorN) {
    const auto& c = GetParam();
    std::vector<double> w(32);
    FillWindow(w, c.Type);
    EXPECT_NEAR(w[0], c.Edge, 1e-9);
    EXPECT_NEAR(w[16], 1.0, 1e-9); // the peak sits at n/2
    for (int i = 1; i < 16; ++i) {
        EXPECT_NEAR(w[size_t(i)], w[size_t(32 - i)], 1e-9) << i;
        EXPECT_LT(w[size_t(i - 1)], w[size_t(i)]) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowTest,
                         ::testing::Values(TWindowCase{fwHamming, 0.08}, TWindowCase{fwHann, 0.0},
                                           TWindowCase{fwBlackman, 0.0}));

TEST(SincKernelTest, UnitGainAtZeroFrequencyAndLowPass) {
    for (TFilterWindowType type : {fwHamming, fwHann, fwBlackman}) {
        std::vector<double> h(30);
        const double fc = 0.2;
        CalculateSincKernel(h, fc, type);
        double sum = 0;
        for (double tap : h)
            sum += tap;
        // Taps summing to 1 is the same as unit gain at zero frequency.
        EXPECT_NEAR(sum, 1.0, 1e-12);
        // Symmetric about the centre tap 15 (tap 0 has no partner).
        for (int k = 1; k < 15; ++k)
            EXPECT_NEAR(h[size_t(15 - k)], h[size_t(15 + k)], 1e-12);
        // Magnitude of the kernel's frequency response at f cycles per sample, as |Σ
        // h[i]·e^(-2πifi)|.
        auto gainAt = [&](double f) {
            std::complex<double> g = 0;
            for (size_t i = 0; i < h.size(); ++i)
                g += h[i] * std::polar(1.0, -2 * M_PI * f * double(i));
            return std::abs(g);
        };
        EXPECT_NEAR(gainAt(0.02), 1.0, 0.01) << type;
        EXPECT_LT(gainAt(0.4), 0.01) << type; // well past the cutoff
    }
}

TEST(SincKernelTest, TwoTapHannIsAPureDelay) {
    // Hann gives w[0] = 0: the kernel is (0, 1), so filtering only shifts by one sample.
    std::vector<double> h(2);
    CalculateSincKernel(h, 0.2, fwHann);
    EXPECT_DOUBLE_EQ(h[0], 0.0);
    EXPECT_DOUBLE_EQ(h[1], 1.0);
}

// Reference transform straight from the DFT sum. Reducing k·t modulo n keeps the angle within one
// turn, which limits rounding in std::polar.
std::vector<TComplex> NaiveDft(const std::vector<TComplex>& x) {
    const size_t n = x.size();
    std::vector<TComplex> out(n);
    for (size_t k = 0; k < n; ++k) {
        std::complex<double> s = 0;
        for (size_t t = 0; t < n; ++t)
            s += std::complex<double>(x[t].Re, x[t].Im) *
                 std::polar(1.0, -2 * M_PI * double(k * t % n) / double(n));
        out[k] = {s.real(), s.imag()};
    }
    return out;
}

TEST(ComplexFFTTest, MatchesTheDefinitionAndInverts) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(-1, 1);
    for (size_t n : {size_t(2), size_t(8), size_t(64), size_t(1024)}) {
        std::vector<TComplex> x(n);
        for (auto& v : x)
            v = {value(random), value(random)};
        const auto expected = NaiveDft(x);
        auto y = x;
        ComplexFFT(y, false);
        for (size_t k = 0; k < n; ++k) {
            // The tolerance grows with n because rounding in both transforms accumulates with
            // size.
            EXPECT_NEAR(y[k].Re, expected[k].Re, 1e-9 * double(n)) << n << " " << k;
            EXPECT_NEAR(y[k].Im, expected[k].Im, 1e-9 * double(n)) << n << " " << k;
        }
        // The inverse must return x itself, so it has to include the 1/n scaling.
        ComplexFFT(y, true);
        for (size_t k = 0; k < n; ++k) {
            EXPECT_NEAR(y[k].Re, x[k].Re, 1e-12) << n;
            EXPECT_NEAR(y[k].Im, x[k].Im, 1e-12) << n;
        }
    }
}

TEST(ComplexFFTTest, ASineLandsInItsBin) {
    std::vector<TComplex> x(256);
    for (size_t i = 0; i < x.size(); ++i)
        x[i].Re = std::cos(2 * M_PI * 10 * double(i) / 256);
    ComplexFFT(x, false);
    // The forward transform is unscaled: a unit cosine over 256 points gives 256/2 = 128 at bin 10
    // and at its mirror 256 - 10 = 246.
    EXPECT_NEAR(x[10].Re, 128, 1e-9);
    EXPECT_NEAR(x[246].Re, 128, 1e-9);
    EXPECT_NEAR(std::hypot(x[11].Re, x[11].Im), 0, 1e-9);
}

TEST(LgMagnitudeTest, LogOfTheModulusPlusShiftNeverNegative) {
    const std::vector<TComplex> in = {{0, 0}, {3, 4}, {0.001, 0}, {0, -100}, {1, 0}};
    std::vector<double> out(in.size(), -1);
    // With shift 2, {0.001, 0} gives log10(0.001) + 2 = -1, which is clamped to 0. {0, -100} gives
    // 2 + 2 = 4.
    LgMagnitude(in, out, 2.0);
    EXPECT_EQ(out[0], 0.0);                          // zero stays zero
    EXPECT_NEAR(out[1], std::log10(5.0) + 2, 1e-12); // |3+4i| = 5
    EXPECT_EQ(out[2], 0.0);                          // -3 + 2 < 0 becomes 0
    EXPECT_NEAR(out[3], 4.0, 1e-12);
    EXPECT_NEAR(out[4], 2.0, 1e-12);
}

TEST(MultDoubleArraysTest, ElementWiseOverTheShorter) {
    std::vector<double> a = {1, 2, 3, 4};
    const std::vector<double> b = {0.5, -1, 2};
    // b has three elements, so a[3] = 4 is left untouched.
    MultDoubleArrays(a, b);
    EXPECT_EQ(a, (std::vector<double>{0.5, -2, 6, 4}));
}

} // namespace
