/*
 * Runs a WMA encoder program, found in the helper folders and then on PATH, with a profile taken
 * from a fixed table plus the disc's artist and comment. Execute ends any earlier child and puts
 * the overwrite question, except for extract jobs. It then reports a missing encoder with a
 * message and an end event, or else starts the child. ParseLine ends the step at once with
 * ResultCode 8 on a line holding "ERROR", and posts one 100% progress event on "100%". End events
 * carry Percent 5000 and are sent with SendEventAndWait rather than posted.
 */
#include "jobs/WMAEncodeThread.h"

#include "core/Global.h"
#include "core/Helpers.h"
#include "core/Messages.h"
#include "core/Paths.h"
#include "core/Prompts.h"
#include "core/SyncCall.h"

// Passed verbatim as the -a_setting value; the index comes from WmaProfileIndex.
const std::array<const char*, kWmaProfileCount> WmaProfiles = {
    "192_48_2", "160_48_2", "128_48_2", "192_44_2", "160_44_2", "128_44_2", "96_44_2",
    "80_44_2",  "64_44_2",  "48_44_2",  "32_44_2",  "48_44_1",  "32_44_1",  "48_32_2",
    "40_32_2",  "32_32_2",  "20_32_1",  "32_22_2",  "22_22_2",  "20_22_2",  "20_22_1",
    "16_22_1",  "20_16_2",  "16_16_2",  "16_16_1",  "12_16_1",  "10_16_1",  "10_11_1",
    "8_11_1",   "12_8_2",   "8_8_1",    "6_8_1",    "5_8_1"};

// One entry per profile, in the same order as WmaProfiles.
const std::array<int32_t, kWmaProfileCount> WmaSizeRatios = {
    7315,  8770,  10949, 7316,   8772,   10954,  14581,  17471,  21790,  28963,  43174,
    28963, 43134, 28999, 34720,  43214,  68873,  43134,  62208,  68264,  68264,  84458,
    67963, 84150, 84150, 110460, 131113, 133765, 165296, 113717, 167692, 220395, 261485};

// An out-of-range index is written back into AppOptions as kDefaultWmaProfile, so later reads also
// see a valid profile. The result is always a valid index for WmaProfiles.at.
int WmaProfileIndex() {
    int32_t& index = AppOptions.WMAOptions.BitRate;
    if (index < 0 || index >= kWmaProfileCount)
        index = kDefaultWmaProfile;
    return index;
}

// Artist and comment are passed only with useId3 and only when non-empty. Each is a single
// argument, so spaces in them survive.
QStringList WmaArguments(const QString& input, const QString& output, int profile, bool useId3,
                         const QString& artist, const QString& comment) {
    QStringList args{QStringLiteral("-input"),     input,
                     QStringLiteral("-output"),    output,
                     QStringLiteral("-a_setting"), QString::fromLatin1(WmaProfiles.at(profile))};
    if (useId3) {
        if (!artist.isEmpty())
            args << QStringLiteral("-author") << artist;
        if (!comment.isEmpty())
            args << QStringLiteral("-description") << comment;
    }
    return args;
}

QString WmaCommandLine(const QString& program, const QString& input, const QString& output,
                       int profile, bool useId3, const QString& artist, const QString& comment) {
    // For display only. The paths are quoted here, but artist and comment are not.
    QString line = program + QStringLiteral(" -input \"") + input +
                   QStringLiteral("\" -output \"") + output + QStringLiteral("\" -a_setting ") +
                   QString::fromLatin1(WmaProfiles.at(profile));
    if (useId3) {
        if (!artist.isEmpty())
            line += QStringLiteral(" -author ") + artist;
        if (!comment.isEmpty())
            line += QStringLiteral(" -description ") + comment;
    }
    return line;
}

// The search folders are fixed at construction, so later changes to PATH are not seen.
TWMAEncodeProcess::TWMAEncodeProcess()
    : EncoderSearchPath(HelperProgramFolders() + PathFolders()) {}

QString TWMAEncodeProcess::FindEncoder() const {
    return FindProgram(QString::fromLatin1(kWmaEncoderName), EncoderSearchPath);
}

void TWMAEncodeProcess::Execute() {
    Forget();
    if (!TargetAllowed(JobKind != ckExtract))
        return;
    const QString program = FindEncoder();
    // An empty result means no folder held an executable of that name.
    if (program.isEmpty()) {
        const QString text = GetMessageText(RES_NoWmaEncoder);
        ShowInformation(text);
        // ResultCode 0 as for a declined question; the text tells the two apart.
        SendEndEvent(0, text, 0);
        return;
    }
    const int profile = WmaProfileIndex();
    const bool useId3 = AppOptions.ID3.Use;
    const TCDInfo& disc = AppOptions.DiscInfo;
    StartChild(
        program, WmaArguments(InputFile, OutputFile, profile, useId3, disc.Artist, disc.Comment),
        WmaCommandLine(program, InputFile, OutputFile, profile, useId3, disc.Artist, disc.Comment));
}

TWmaLine ParseWmaLine(const QString& line) {
    // Checked before "100%", so a line holding both counts as an error; both matches are
    // case-sensitive.
    if (line.contains(QStringLiteral("ERROR")))
        return TWmaLine::Error;
    if (line.contains(QStringLiteral("100%")))
        return TWmaLine::Done;
    return TWmaLine::Nothing;
}

bool TWMAEncodeProcess::ParseLine(const QString& line) {
    const TWmaLine kind = ParseWmaLine(line);
    // EndRunningStep marks the run as reported, so the later end of the child sends no second end
    // event. Returning false skips the rest of the chunk.
    if (kind == TWmaLine::Error) {
        EndRunningStep(8, line.trimmed());
        return false;
    }
    if (kind == TWmaLine::Done) {
        // At least 1 second; the same text fills both time fields.
        const QString time = TimeText(qMax<int64_t>(1, StartTime.RoundedSeconds()));
        PostProgress(TProcessInfo{100, time, time, 0});
    }
    return true;
}

void TWMAEncodeProcess::SendEndEvent(int32_t resultCode, const QString& text, int32_t exitStatus) {
    // Sent and waited for, unlike the MP3 wrapper's posted end event.
    SendEventAndWait(NotifyWindow, new TProcessInfoEvent(TProcessInfo{
                                       5000, text, {}, resultCode, ItemIndex, exitStatus}));
}
