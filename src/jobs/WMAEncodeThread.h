#pragma once

#include "core/ProcessInfo.h"
#include "jobs/EncoderProcess.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>

using TWMAEncodeThread = TEncoderThread;

inline constexpr int kWmaProfileCount = 33;
inline constexpr int kDefaultWmaProfile = 8;
// "<kbit/s>_<kHz>_<channels>", indexed by the WMAOptions BitRate setting.
extern const std::array<const char*, kWmaProfileCount> WmaProfiles;
// Expected size ratio WAV : WMA (x 1000) of each profile, for the job runner's estimate.
extern const std::array<int32_t, kWmaProfileCount> WmaSizeRatios;

// The WMAOptions BitRate setting as a profile index; an index outside the list is replaced by
// the default and stored back in the settings.
int WmaProfileIndex();

// trackmere-wmaenc's arguments; author and description only when useId3 is set and the text
// is not empty. Each text is one argument, blanks and all.
QStringList WmaArguments(const QString& input, const QString& output, int profile, bool useId3,
                         const QString& artist, const QString& comment);
// The command line as shown: the program's path and the arguments, the paths in double quotes
// (author and description are not).
QString WmaCommandLine(const QString& program, const QString& input, const QString& output,
                       int profile, bool useId3, const QString& artist, const QString& comment);

inline constexpr const char* kWmaEncoderName = "trackmere-wmaenc";

// What one line of the encoder's output says.
enum class TWmaLine { Nothing, Done, Error };
// "ERROR" anywhere is an error line; otherwise "100%" says the file is complete.
TWmaLine ParseWmaLine(const QString& line);

// WMA encoding through trackmere-wmaenc. Events to NotifyWindow: progress (Percent 100 when
// the encoder says "100%", posted) and the end of a step (Percent 5000, sent). Its ResultCode:
// 0 overwrite declined, or no encoder (its message in Elapsed); 1 target in use; 2 the encoder
// has ended (with its exit status and its last line); 8 it printed an error line, which Elapsed
// holds. A step ends with exactly one end event; it succeeded only when "100%" was seen and the
// exit status is 0.
class TWMAEncodeProcess final : public TEncoderProcess {
public:
    TWMAEncodeProcess();
    ~TWMAEncodeProcess() override = default;

    // Where trackmere-wmaenc is looked for, in order: beside the executable, the installed
    // libexec folder, then PATH.
    QStringList EncoderSearchPath;

    // Raises EEncoderError when the pipes or the child cannot be created.
    void Execute();
    QString FindEncoder() const;

protected:
    bool ParseLine(const QString& line) override;
    void SendEndEvent(int32_t resultCode, const QString& text, int32_t exitStatus) override;
};
