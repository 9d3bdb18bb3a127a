/*
 * Builds lame's argument list and its display command line from the MP3 options, starts lame
 * through TEncoderProcess, and turns lame's output lines into progress events. Execute first ends
 * any earlier child (Forget), then puts the overwrite question (TargetAllowed), then starts the
 * child (StartChild). The base class hands each non-blank output line to ParseLine. ParseLine
 * reads the figure at the column kept in ParseColumn, which StartChild resets to 0 and the first
 * progress line of a step fixes.
 */
#include "jobs/Mp3EncodeThread.h"

#include "core/Helpers.h"
#include "core/Paths.h"

namespace {

// Used only for the displayed command line; the child gets each path as its own unquoted argument.
QString Quoted(const QString& path) {
    return u'"' + path + u'"';
}

// lame reads a leading "-" as an option (or as standard input).
QString PathArgument(const QString& path) {
    // Example: "-a.wav" becomes "./-a.wav", which names the same file in the working directory;
    // absolute paths start with "/" and pass unchanged.
    return path.startsWith(u'-') ? QStringLiteral("./") + path : path;
}

// Characters [from, from + count) counted from 1, as the columns of lame's lines are.
QString Columns(const QString& line, qsizetype from, qsizetype count) {
    // A from below 1 counts as 1. Example: Columns("abcdef", 2, 3) gives "bcd".
    return line.mid(qMax<qsizetype>(from, 1) - 1, count);
}

// Whole number, or -1 when the text is none.
int64_t NumberOrMinusOne(const QString& text) {
    // Surrounding blanks are ignored, so " 12 " gives 12 and "" gives -1.
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok);
    return ok ? value : -1;
}

} // namespace

// StereoMode outside 0..4 adds no -m. MpegQuality other than 1 or 2 adds neither -f nor -h. -t is
// added only together with the VBR options.
QStringList LameOptions(const TMp3Options& options, bool encode) {
    if (!encode)
        return {QStringLiteral("--decode")};
    QStringList args{QStringLiteral("-b"), QString::number(options.BitRate)};
    static const char* const kModes[] = {"s", "j", "f", "d", "m"};
    if (options.StereoMode >= 0 && options.StereoMode < int(std::size(kModes)))
        args << QStringLiteral("-m") << QString::fromLatin1(kModes[options.StereoMode]);
    if (options.MpegQuality == 1)
        args << QStringLiteral("-f");
    else if (options.MpegQuality == 2)
        args << QStringLiteral("-h");
    if (options.IsSelectVBR) {
        args << QStringLiteral("-V") << QString::number(options.VBRQuality) << QStringLiteral("-B")
             << QString::number(options.MaxBitRate);
        if (options.IsVBRHead)
            args << QStringLiteral("-t");
    }
    return args;
}

QString LameCommandLine(const TMp3Options& options, bool encode, const QString& input,
                        const QString& output) {
    // Shows the paths as given, not as PathArgument rewrites them.
    return QStringLiteral("lame ") + LameOptions(options, encode).join(u' ') + u' ' +
           Quoted(input) + u' ' + Quoted(output);
}

// Example: with "(22%)" and its "%" at index 10, parseColumn becomes 8. Characters 8–10 from 1
// give "(22", and stripping "(" gives 22. The two time fields are always read at columns 21 and
// 30, wherever the figure lies. A figure that is not a number or lies outside 1..100 gives no
// event.
std::optional<TProcessInfo> ParseLameEncodeLine(const QString& line, int32_t& parseColumn) {
    const qsizetype percent = line.indexOf(u'%');
    if (percent < 0)
        return std::nullopt;
    if (parseColumn == 0) {
        // Only a progress figure "(nn%)" fixes the column: lame also echoes the file names,
        // and a title may hold a "%".
        if (line.mid(percent + 1, 1) != QStringLiteral(")"))
            return std::nullopt;
        parseColumn = int32_t(qMax<qsizetype>(percent + 1 - 3, 1));
    }
    QString figure = Columns(line, parseColumn, 3).trimmed();
    if (figure.startsWith(u'('))
        figure = figure.mid(1).trimmed();
    bool ok = false;
    int value = figure.toInt(&ok);
    if (!ok)
        value = 0;
    if (value < 1 || value > 100)
        return std::nullopt;
    return TProcessInfo{value, Columns(line, 21, 8).trimmed(), Columns(line, 30, 8).trimmed(), 0};
}

// Example: in "Frame#   123/4567" the "#" is at index 5, so parseColumn becomes 7. The frame is
// read as "   123" and the total, 7 columns later, as "4567". This gives 12300/4567 = 2 percent.
// With 10 s elapsed, the third field is 10*100/2 = 500 s. Percent 0 gives no event, so the
// division never sees zero.
std::optional<TProcessInfo> ParseLameDecodeLine(const QString& line, int32_t& parseColumn,
                                                int64_t elapsedSeconds) {
    if (parseColumn == 0) {
        // The frame counter "Frame#"; a "#" in an echoed file name does not count.
        const qsizetype hash = line.indexOf(u'#');
        if (hash < 0 || !line.left(hash).endsWith(QStringLiteral("Frame")))
            return std::nullopt;
        parseColumn = int32_t(hash + 1 + 1);
    }
    const int64_t frame = NumberOrMinusOne(Columns(line, parseColumn, 6));
    const int64_t total = NumberOrMinusOne(Columns(line, parseColumn + 7, 6));
    if (frame == -1 || total == -1 || total <= 0)
        return std::nullopt;
    const int64_t percent = frame * 100 / total;
    if (percent < 1 || percent > 100)
        return std::nullopt;
    return TProcessInfo{int32_t(percent), TimeText(elapsedSeconds),
                        TimeText(RoundHalfEven(double(elapsedSeconds) * 100.0 / double(percent))),
                        0};
}

// The program folder is searched before the PATH folders. An empty result makes StartChild raise
// the ENOENT error.
QString TMp3EncodeProcess::FindLame() {
    return FindProgram(QStringLiteral("lame"), QStringList{ProgramFolder()} + PathFolders());
}

void TMp3EncodeProcess::Execute() {
    Forget();
    // Extract and WavToMp3Beside jobs skip the overwrite question; TargetAllowed(false) returns
    // true at once.
    if (!TargetAllowed(JobKind != ckExtract && JobKind != ckWavToMp3Beside))
        return;
    const TMp3Options& options = AppOptions.Mp3Options;
    const QStringList arguments = LameOptions(options, EncodeMode)
                                  << PathArgument(InputFile) << PathArgument(OutputFile);
    StartChild(FindLame(), arguments, LameCommandLine(options, EncodeMode, InputFile, OutputFile));
}

// Always true, so every line of the chunk is parsed. lame's end is reported only when the process
// ends, with ResultCode 2.
bool TMp3EncodeProcess::ParseLine(const QString& line) {
    const std::optional<TProcessInfo> info =
        EncodeMode ? ParseLameEncodeLine(line, ParseColumn)
                   : ParseLameDecodeLine(line, ParseColumn, StartTime.RoundedSeconds());
    if (info)
        PostProgress(*info);
    return true;
}

void TMp3EncodeProcess::SendEndEvent(int32_t resultCode, const QString& text, int32_t exitStatus) {
    // Percent 2000 marks the end event; the second text field stays empty.
    PostProcessInfo(NotifyWindow, TProcessInfo{2000, text, {}, resultCode, ItemIndex, exitStatus});
}
