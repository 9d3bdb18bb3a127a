// Writes the demo disc: a BIN/CUE image of four short pieces of plucked-string arpeggios, each
// in its own key, with CD-TEXT titles. scripts/run opens it as a virtual drive when the machine
// has no CD drive.
//
//   trackmere-makedemodisc <path/DemoDisc.cue>

#include "audio/ByteOrder.h"
#include "cd/DiscImageWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int kTrackSectors = 20 * 75; // 20 seconds
constexpr int kTrackFrames = kTrackSectors * 588;

struct TPiece {
    const char* Title;
    double Tempo;                         // arpeggio notes per second
    std::vector<std::vector<int>> Chords; // MIDI notes, root first; each chord lasts 8 notes
};

double NoteFrequency(int midi) {
    return 440.0 * std::pow(2.0, (midi - 69) / 12.0);
}

// Adds a plucked note: a few harmonics, the higher ones dying away sooner, with a soft attack.
void Pluck(std::vector<float>& left, std::vector<float>& right, double start, int midi,
           double level, double pan, double decay) {
    const double f0 = NoteFrequency(midi);
    const int first = int(start * kRate);
    const int length = std::min(int(decay * 7 * kRate), kTrackFrames - first);
    if (length <= 0)
        return;
    std::vector<float> note(size_t(length), 0.0f);
    for (int h = 1; h <= 6; ++h) {
        const double f = f0 * h * (1.0 + 0.0004 * h); // a touch of string stiffness
        if (f > 16000.0)
            break;
        const double amplitude = level / std::pow(double(h), 1.6);
        const double fall = std::exp(-1.0 / (decay / h * kRate));
        // A rotating phasor instead of a sine per sample.
        const double w = 2 * std::numbers::pi * f / kRate;
        const double c = std::cos(w), s = std::sin(w);
        double re = 1.0, im = 0.0, env = amplitude;
        for (int i = 0; i < length; ++i) {
            note[size_t(i)] += float(env * im);
            const double r = re * c - im * s;
            im = re * s + im * c;
            re = r;
            env *= fall;
        }
    }
    const int attack = kRate / 200;
    for (int i = 0; i < length; ++i) {
        const float v = note[size_t(i)] * (i < attack ? float(i) / attack : 1.0f);
        left[size_t(first + i)] += v * float(1.0 - pan);
        right[size_t(first + i)] += v * float(pan);
    }
}

// One piece as interleaved 16-bit stereo, peaking at about -6 dBFS, faded out at the end.
std::vector<int16_t> Render(const TPiece& piece) {
    std::vector<float> left(kTrackFrames, 0.0f), right(kTrackFrames, 0.0f);
    const int pattern[8] = {0, 1, 2, 3, 2, 1, 2, 3}; // up and down the chord
    const double step = 1.0 / piece.Tempo;
    int chord = 0;
    for (double t = 0.0; t < 18.5; t += 8 * step, chord = (chord + 1) % int(piece.Chords.size())) {
        const std::vector<int>& notes = piece.Chords[size_t(chord)];
        Pluck(left, right, t, notes[0] - 12, 0.9, 0.5, 1.6); // the bass, in the middle
        for (int i = 0; i < 8; ++i) {
            const int n = notes[size_t(pattern[i]) % notes.size()];
            Pluck(left, right, t + i * step, n, 0.55, i % 2 ? 0.62 : 0.38, 0.9);
        }
    }
    float peak = 1e-6f;
    for (int i = 0; i < kTrackFrames; ++i)
        peak = std::max({peak, std::fabs(left[size_t(i)]), std::fabs(right[size_t(i)])});
    const float scale = 0.5f * 32767.0f / peak;
    const int fade = int(1.5 * kRate);
    std::vector<int16_t> pcm(size_t(kTrackFrames) * 2);
    for (int i = 0; i < kTrackFrames; ++i) {
        const int left_ = kTrackFrames - i;
        const float g = scale * (left_ < fade ? float(left_) / fade : 1.0f);
        pcm[size_t(i) * 2] = int16_t(std::lround(left[size_t(i)] * g));
        pcm[size_t(i) * 2 + 1] = int16_t(std::lround(right[size_t(i)] * g));
    }
    return pcm;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <disc.cue>\n", argv[0]);
        return 2;
    }
    const std::vector<TPiece> pieces = {
        {"Morning in C",
         3.2,
         {{60, 64, 67, 72}, {57, 60, 64, 69}, {53, 57, 60, 65}, {55, 59, 62, 67}}},
        {"Walk in G",
         3.6,
         {{55, 59, 62, 67}, {52, 55, 59, 64}, {48, 52, 55, 60}, {50, 54, 57, 62}}},
        {"Rain in D Minor",
         2.8,
         {{62, 65, 69, 74}, {58, 62, 65, 70}, {60, 64, 67, 72}, {57, 61, 64, 69}}},
        {"Evening in F",
         2.4,
         {{53, 57, 60, 65}, {50, 53, 57, 62}, {58, 62, 65, 70}, {48, 52, 55, 60}}},
    };
    TImageLayout layout;
    layout.Title = "Trackmere Demo Disc";
    layout.Performer = "Trackmere";
    std::vector<std::vector<int16_t>> audio;
    for (const TPiece& p : pieces) {
        layout.Tracks.push_back({kTrackSectors, false, p.Title, "Trackmere"});
        audio.push_back(Render(p));
    }
    std::string error;
    const bool ok = WriteCueImage(
        argv[1], layout,
        [&](int track, int64_t sector, uint8_t* bytes) {
            const int16_t* samples = audio[size_t(track)].data() + sector * 588 * 2;
            for (int i = 0; i < 588 * 2; ++i)
                PutLE16(bytes + i * 2, uint16_t(samples[i]));
        },
        &error);
    if (!ok) {
        std::fprintf(stderr, "trackmere-makedemodisc: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
