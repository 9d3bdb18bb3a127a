#pragma once

#include "core/Global.h"
#include "core/ProcessInfo.h"
#include "jobs/EncoderProcess.h"

#include <QString>
#include <QStringList>

#include <optional>

using TMp3EncodeThread = TEncoderThread;

// lame's options for one step (encoding from the Mp3Options, or decoding), without the paths.
QStringList LameOptions(const TMp3Options& options, bool encode);
// The command line as shown: "lame", the options and the two paths in double quotes.
QString LameCommandLine(const TMp3Options& options, bool encode, const QString& input,
                        const QString& output);

// The progress event of one line of lame's output, if it gives one. The column of the figure
// is fixed by the first progress line and kept in parseColumn (0 until then).
std::optional<TProcessInfo> ParseLameEncodeLine(const QString& line, int32_t& parseColumn);
std::optional<TProcessInfo> ParseLameDecodeLine(const QString& line, int32_t& parseColumn,
                                                int64_t elapsedSeconds);

// MP3 encoding and decoding through the lame program. Events to NotifyWindow: progress
// (Percent 1-100, each figure once) and the end of a step (Percent 2000; ResultCode 0
// overwrite declined, 1 target in use, 2 lame has ended, with its exit status and its last
// line in Elapsed), all posted.
class TMp3EncodeProcess final : public TEncoderProcess {
public:
    TMp3EncodeProcess() = default;
    ~TMp3EncodeProcess() override = default;

    // Raises EEncoderError when the pipes or the child cannot be created.
    void Execute();

    // lame in the program folder, else on PATH; empty when there is none.
    static QString FindLame();

protected:
    bool ParseLine(const QString& line) override;
    void SendEndEvent(int32_t resultCode, const QString& text, int32_t exitStatus) override;
};
