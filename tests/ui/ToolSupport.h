#pragma once

// Helpers of the tool-window tests: peer programs and the level of a tone in a file.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// Runs a program to its end; its exit code (-1 when it could not start), its output in *out
// (standard output and error together).
int RunPeer(const QString& program, const QStringList& args, QString* out = nullptr);
// sox with the arguments; fails the test when sox fails.
void Sox(const QStringList& args);
// One value of `soxi -<option> file`.
QString Soxi(const QString& option, const QString& file);

// Raw little-endian 16-bit samples of a file.
std::vector<int16_t> RawSamples(const QString& path);
// Frames whose samples are all 0 taken out: the silence a sound device writes while it waits.
std::vector<int16_t> WithoutSilentFrames(const std::vector<int16_t>& s, int channels);

// The frequency of one channel's tone over frames [from, to), from its rising zero crossings.
double ToneFrequency(const std::vector<int16_t>& s, int channels, int channel, int rate,
                     size_t from, size_t to);
// The RMS of one channel over frames [from, to).
double ChannelRms(const std::vector<int16_t>& s, int channels, int channel, size_t from, size_t to);
// THD+N in dB of a tone of known frequency: the residual after the best-fitting sine (with an
// offset) against the sine itself, over frames [from, to) of one channel.
double ThdPlusNoiseDb(const std::vector<int16_t>& s, int channels, int channel, int rate, double hz,
                      size_t from, size_t to);
