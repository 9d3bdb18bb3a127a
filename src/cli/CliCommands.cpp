/*
 * Carries out each trackmere-cli command. RunCli finds the command in the Commands table and
 * parses its words against that command's options plus help, quiet and version. It then loads the
 * settings, installs console prompts and calls the command's Run with a TCliContext holding the
 * prompts, the interrupt watcher and the two encoder processes. Commands override the global
 * AppOptions in memory, then either hand a list of items to RunJob, which drives a TRipJob through
 * a Qt event loop and tallies its item states, or, for resample, build a wave converter chain
 * themselves. Each command returns 0, kFailed, kUsage or 128 plus the signal number.
 */
#include "cli/CliCommands.h"

#include "audio/ACS_Converters.h"
#include "audio/ACS_Wave.h"
#include "cli/CliArgs.h"
#include "cli/CliDisc.h"
#include "cli/CliTerminal.h"
#include "core/Global.h"
#include "core/Helpers.h"
#include "core/Messages.h"
#include "core/Paths.h"
#include "core/Prompts.h"
#include "jobs/Mp3EncodeThread.h"
#include "jobs/WMAEncodeThread.h"
#include "jobs/rip.h"
#include "tags/id3.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// Exit statuses beside 0 and 128 + signal.
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// References to objects that RunCli owns on its stack; they outlive the command's Run call and are
// shared by every step of it.
struct TCliContext {
    TCliPrompts& Prompts;
    TCliInterrupt& Interrupt;
    TMp3EncodeProcess& Mp3;
    TWMAEncodeProcess& Wma;
};

// One row of the command table. Options lists only the command's own options, since RunCli adds
// help, quiet and version, and Run returns the exit status.
struct TCommand {
    const char* Name;
    const char* Summary;
    const char* Help; // usage and options
    std::vector<TCliOption> Options;
    int (*Run)(const TCliArgs& args, TCliContext& context);
};

TCliTerminal& Out() {
    return TCliTerminal::Get();
}

// Writes straight to stdout in the local 8-bit encoding, bypassing the terminal object, so --quiet
// never hides a command's results.
void PrintOut(const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

// Returns kUsage so a command can end with return UsageError(...). The second line points the user
// at the command's own help.
int UsageError(const char* command, const QString& text) {
    Out().Message(QString::fromLatin1(command) + QStringLiteral(": ") + text);
    Out().Message(
        QStringLiteral("try '%1 %2 --help'").arg(QLatin1String(kCliName), QLatin1String(command)));
    return kUsage;
}

// ---- settings overrides ----

// The output folder: --output, else the settings'; made when missing. Empty when it cannot be.
QString PrepareOutputFolder(const TCliArgs& args) {
    // Has decides rather than the value, so an explicit empty --output falls through to the
    // missing-folder message instead of using the settings' folder.
    QString folder = args.Has(QStringLiteral("output")) ? args.Value(QStringLiteral("output"))
                                                        : AppOptions.CommonOptions.OutputFolder;
    if (folder.isEmpty()) {
        Out().Message(GetMessageText(RES_Directory_Not_Exist) + GetMessageText(RES_Check_Output));
        return {};
    }
    // A relative path is resolved against the current directory before it is tested or created.
    folder = QFileInfo(folder).absoluteFilePath();
    if (!QFileInfo(folder).isDir()) {
        QString reason;
        if (!CreateFolderPath(folder, &reason)) {
            Out().Message(GetMessageText(RES_Cannot_Create_Folder) + folder + QStringLiteral(": ") +
                          reason);
            return {};
        }
    }
    // Written back so that the job and the callers' file name prefixes all see the same absolute
    // folder.
    AppOptions.CommonOptions.OutputFolder = folder;
    return folder;
}

// When both flags are given, this returns false with the usage status in *status, and the caller
// returns that status.
bool ApplyOverwritePolicy(const char* command, const TCliArgs& args, TCliContext& context,
                          int* status) {
    const bool overwrite = args.Has(QStringLiteral("overwrite"));
    const bool skip = args.Has(QStringLiteral("skip-existing"));
    if (overwrite && skip) {
        *status = UsageError(command, QStringLiteral("--overwrite and --skip-existing exclude "
                                                     "each other"));
        return false;
    }
    // Refuse is the default when neither flag is given. The policy is kept in the shared prompts,
    // where RunJob and RunResample read it back when scoring a skipped item.
    context.Prompts.Policy = overwrite ? TOverwritePolicy::Overwrite
                             : skip    ? TOverwritePolicy::Skip
                                       : TOverwritePolicy::Refuse;
    return true;
}

// ---- running a job ----

// Runs one job to its end (or to a signal) and says what became of its items. candidates(i) are
// the files item i may leave: those that were not there before and belong to an item that did
// not finish are removed after a signal, as Stop leaves them.
int RunJob(ConversionKind kind, HCDROM handle, const QStringList& items, TCliContext& context,
           const std::function<QStringList(int index)>& candidates,
           const std::function<QString(int index)>& intermediate) {
    // The snapshot is taken before the job starts. Only files absent at this point can be removed
    // after a signal, so an existing file that an item left alone is never deleted.
    std::vector<QStringList> fresh(size_t(items.size()));
    for (int i = 0; i < items.size(); ++i)
        for (const QString& file : candidates(i))
            if (!QFileInfo::exists(file))
                fresh[size_t(i)] << file;

    TCliView view;
    QEventLoop loop;
    // The job may close the view during Start or btStopClick. A quit() made before exec() has no
    // effect, so closed decides whether the loop runs at all.
    bool closed = false;
    view.OnClose = [&] {
        closed = true;
        loop.quit();
    };
    std::vector<TJobItemState> states;
    try {
        TRipJob job(view, kind, handle, items, context.Mp3, context.Wma);
        // A signal during the run stops the job, and the scope removes the handler when the try
        // block ends.
        const TSignalScope onSignal(context.Interrupt, [&job](int) { job.btStopClick(); });
        // A signal that arrived earlier, for instance during a lookup, stops the job before any
        // item begins instead of starting it.
        if (context.Interrupt.Received() != 0)
            job.btStopClick();
        else
            job.Start();
        if (!closed)
            loop.exec();
        // The states are read inside the try while the job still exists; the job is destroyed at
        // the end of the block.
        states = job.ItemStates();
    } catch (const std::exception& e) {
        Out().EndProgress();
        Out().Message(QString::fromStdString(e.what()));
        return kFailed;
    }
    Out().EndProgress();

    // Read once after the job, so the clean-up, the summary and the status all agree on whether
    // the run was stopped.
    const int signal = context.Interrupt.Received();
    int succeeded = 0;
    int failed = 0;
    int skipped = 0;
    int notStarted = 0;
    // Done counts as succeeded, Skipped as skipped and Waiting as not started; every other stage
    // counts as failed.
    for (size_t i = 0; i < states.size(); ++i) {
        const TJobItemState& state = states[i];
        const bool done = state.Stage == TJobItemState::Done;
        if (done)
            ++succeeded;
        else if (state.Stage == TJobItemState::Skipped)
            ++skipped;
        else if (state.Stage == TJobItemState::Waiting)
            ++notStarted;
        else
            ++failed;
        // Without a signal every file stays, even the files of failed items.
        if (signal == 0)
            continue;
        // Stopped: nothing half made stays, nor the intermediate of an item that is complete.
        for (const QString& file : fresh[i])
            if ((!done || file == intermediate(int(i))) && QFileInfo::exists(file))
                QFile::remove(file);
    }
    // Example: 3 items, 2 Done and 1 Skipped, under the Refuse policy give "2 succeeded, 0 failed,
    // 1 skipped" and status 1.
    QString line = QStringLiteral("%1 succeeded, %2 failed").arg(succeeded).arg(failed);
    if (skipped)
        line += QStringLiteral(", %1 skipped").arg(skipped);
    if (notStarted)
        line += QStringLiteral(", %1 not started").arg(notStarted);
    if (signal != 0)
        line += QStringLiteral(" (stopped)");
    Out().Note(line);
    if (signal != 0)
        return 128 + signal;
    // A skipped item fails the run unless --skip-existing asked for skipping.
    if (failed > 0 || notStarted > 0 ||
        (skipped > 0 && context.Prompts.Policy != TOverwritePolicy::Skip))
        return kFailed;
    return 0;
}

// ---- drives ----

int RunDrives(const TCliArgs& args, TCliContext&) {
    if (!args.Operands.isEmpty())
        return UsageError("drives", QStringLiteral("takes no arguments"));
    // Probes every listed drive in turn and prints one line for each. The number i + 1 is the N
    // that --drive takes.
    const std::vector<TCDRec> drives = ListDrives();
    if (drives.empty()) {
        Out().Message(GetMessageText(RES_NotFound_CDRom));
        return kFailed;
    }
    for (size_t i = 0; i < drives.size(); ++i) {
        const TCDRec& drive = drives[i];
        QString state;
        // Each handle is opened only for the probe and closed before the next drive is probed.
        if (const HCDROM handle = GetCDHandleOf(drive)) {
            if (IsAudioCDDrive(handle)) {
                TTOC toc{};
                // A table of contents that cannot be read shows as 0 tracks rather than failing
                // the listing.
                const int count = ReadTOC(handle, &toc) == SS_COMP ? TocTrackCount(toc) : 0;
                state = QStringLiteral("audio disc, %1 track(s)").arg(count);
            } else if (IsDiscPresent(handle)) {
                state = QStringLiteral("disc without audio");
            } else {
                state = QStringLiteral("no disc");
            }
            CloseCDHandle(handle);
        } else {
            state = QStringLiteral("cannot be opened");
        }
        // The columns are number, kind, path, then the label with the state. A drive whose Ha is 1
        // prints as image.
        PrintOut(QStringLiteral("%1  %2  %3  %4\n")
                     .arg(i + 1)
                     .arg(drive.Ha == 1 ? QStringLiteral("image") : QStringLiteral("drive"),
                          DrivePath(drive), DriveLabel(drive) + QStringLiteral(": ") + state));
    }
    return 0;
}

// ---- info ----

int RunInfo(const TCliArgs& args, TCliContext& context) {
    if (!args.Operands.isEmpty())
        return UsageError("info", QStringLiteral("takes no arguments; an image goes with --image"));
    int status = 0;
    // OpenDisc reports its own failure and leaves the exit status in status.
    std::unique_ptr<TCliDisc> disc = OpenDisc(args, &status);
    if (!disc)
        return status;
    // Names are read from AppOptions.DiscInfo after the optional lookup; a failed lookup ends the
    // command with the status it set.
    if (args.Has(QStringLiteral("lookup")) && !LookupNames(*disc, context.Interrupt, &status))
        return status;
    const TCDInfo& names = AppOptions.DiscInfo;
    QString text;
    text += QStringLiteral("Drive:    %1 (%2)\n").arg(disc->Drive, disc->Path);
    // The CDDB id is printed as eight hex digits, padded with zeros.
    text += QStringLiteral("Disc id:  %1 (CDDB %2)\n")
                .arg(disc->DiscId)
                .arg(disc->CddbId, 8, 16, QLatin1Char('0'));
    if (!names.Artist.isEmpty())
        text += QStringLiteral("Artist:   %1\n").arg(names.Artist);
    if (!names.Album.isEmpty())
        text += QStringLiteral("Album:    %1\n").arg(names.Album);
    if (!names.Year.isEmpty())
        text += QStringLiteral("Year:     %1\n").arg(names.Year);
    // Genre 0 and any index past the end of the list print nothing.
    if (names.Genre > 0 && names.Genre < GenreList().size())
        text += QStringLiteral("Genre:    %1\n").arg(GenreList()[names.Genre]);
    text += QStringLiteral("\nNo.  Length  Size (MB)  Title\n");
    int64_t total = 0;
    for (const TCliTrack& track : disc->Tracks) {
        // The total is summed as 64-bit seconds for the closing line.
        total += track.Seconds;
        // Data tracks are listed too, marked [data].
        text += QStringLiteral("%1  %2  %3     %4%5\n")
                    .arg(track.Number, 3)
                    .arg(TimeText(track.Seconds), 6)
                    .arg(CdSizeText(track.Seconds), 6)
                    .arg(track.Title, track.Data ? QStringLiteral(" [data]") : QString());
    }
    text += QStringLiteral("\n%1 track(s), %2\n").arg(disc->Tracks.size()).arg(TimeText(total));
    PrintOut(text);
    return 0;
}

// ---- extract ----

int RunExtract(const TCliArgs& args, TCliContext& context) {
    if (!args.Operands.isEmpty())
        return UsageError("extract",
                          QStringLiteral("takes no arguments; an image goes with --image"));
    int status = 0;
    // The policy and every override are checked before the disc is opened, so a bad command line
    // never touches a drive.
    if (!ApplyOverwritePolicy("extract", args, context, &status))
        return status;
    TCommonOptions& common = AppOptions.CommonOptions;
    if (args.Has(QStringLiteral("format"))) {
        // The position in this list becomes the stored OutputFormat: mp3 is 0, wav 1, ogg 2 and
        // wma 3. The extension choice below relies on this order.
        static const QStringList formats{QStringLiteral("mp3"), QStringLiteral("wav"),
                                         QStringLiteral("ogg"), QStringLiteral("wma")};
        const qsizetype format = formats.indexOf(args.Value(QStringLiteral("format")).toLower());
        if (format < 0)
            return UsageError("extract", QStringLiteral("--format is mp3, ogg, wav or wma"));
        common.OutputFormat = int32_t(format);
    }
    if (args.Has(QStringLiteral("normalize"))) {
        const std::optional<int> percent =
            ParseCliInt(args.Value(QStringLiteral("normalize")), 1, 100);
        if (!percent)
            return UsageError("extract",
                              QStringLiteral("--normalize takes a percentage, 1 to 100"));
        // Overrides change AppOptions.CommonOptions in memory only.
        common.IsNormalize = true;
        common.NormalizePercent = *percent;
    }
    if (args.Has(QStringLiteral("length"))) {
        const std::optional<int> seconds =
            ParseCliInt(args.Value(QStringLiteral("length")), 1, 99 * 60 + 59);
        if (!seconds)
            return UsageError("extract", QStringLiteral("--length takes seconds, 1 to 5999"));
        common.EnableRipTime = true;
        common.RipTime = *seconds;
    }
    if (args.Has(QStringLiteral("encoders"))) {
        const std::optional<int> encoders =
            ParseCliInt(args.Value(QStringLiteral("encoders")), 1, kMaxEncoders);
        if (!encoders)
            return UsageError(
                "extract",
                QStringLiteral("--encoders takes a number from 1 to %1").arg(kMaxEncoders));
        common.Encoders = *encoders;
    }
    // --length cannot give 0, so this check catches settings that already enable a rip time of
    // zero.
    if (common.EnableRipTime && common.RipTime == 0) {
        Out().Message(GetMessageText(RES_Select_0));
        return kFailed;
    }

    std::unique_ptr<TCliDisc> disc = OpenDisc(args, &status);
    if (!disc)
        return status;
    std::vector<int> rows;
    if (args.Has(QStringLiteral("tracks"))) {
        QString error;
        // Track numbers must lie between the disc's first and last track. Each becomes a row by
        // subtracting the first track: with first track 1, --tracks 3-4 gives rows 2 and 3. Data
        // tracks named in the list are kept.
        const auto tracks = ParseTrackList(args.Value(QStringLiteral("tracks")), disc->FirstTrack(),
                                           disc->LastTrack(), &error);
        if (!tracks)
            return UsageError("extract", error);
        for (int track : *tracks)
            rows.push_back(track - disc->FirstTrack());
    } else {
        // As the window ticks them: every audio track, no data track.
        for (size_t row = 0; row < disc->Tracks.size(); ++row)
            if (!disc->Tracks[row].Data)
                rows.push_back(int(row));
    }
    if (rows.empty()) {
        Out().Message(GetMessageText(RES_Select_Track));
        return kFailed;
    }
    // The lookup waits until the tracks are known, so a bad --tracks fails before any lookup runs.
    if (args.Has(QStringLiteral("lookup")) && !LookupNames(*disc, context.Interrupt, &status))
        return status;
    if (PrepareOutputFolder(args).isEmpty())
        return kFailed;

    QStringList items;
    for (int row : rows)
        items << TwoDigits(row + 1) + StripFileNameChars(disc->Tracks[size_t(row)].Title);
    const QString prefix = AddTrailingBackslash(common.OutputFolder);
    const int format = common.OutputFormat;
    // For wav (1) the extension goes unused, because candidates then adds only the WAV file; any
    // format other than 0 and 2 gets .wma.
    const char* extension = format == 0 ? ".mp3" : format == 2 ? ".ogg" : ".wma";
    auto wavOf = [&](int i) { return prefix + TitleOfItem(items[i]) + QStringLiteral(".wav"); };
    // Every format may leave the WAV file, and the encoded formats may also leave the encoded
    // file.
    auto candidates = [&](int i) {
        QStringList files{wavOf(i)};
        if (format != 1)
            files << prefix + TitleOfItem(items[i]) + QString::fromLatin1(extension);
        return files;
    };
    // The WAV file counts as intermediate only when it is encoded further and IsKeepWav is off. In
    // that case a stopped run removes it even for finished tracks; otherwise no intermediate is
    // named.
    auto intermediate = [&](int i) {
        return format != 1 && !common.IsKeepWav ? wavOf(i) : QString();
    };
    return RunJob(ckExtract, disc->Handle, items, context, candidates, intermediate);
}

// ---- convert ----

int RunConvert(const TCliArgs& args, TCliContext& context) {
    int status = 0;
    if (!ApplyOverwritePolicy("convert", args, context, &status))
        return status;
    const QString to = args.Value(QStringLiteral("to")).toLower();
    ConversionKind kind;
    const char* extension;
    // wav is the only target that reads MP3; every other target reads WAV.
    if (to == QStringLiteral("mp3")) {
        kind = ckWavToMp3;
        extension = ".mp3";
    } else if (to == QStringLiteral("wav")) {
        kind = ckMp3ToWav;
        extension = ".wav";
    } else if (to == QStringLiteral("ogg")) {
        kind = ckWavToOgg;
        extension = ".ogg";
    } else if (to == QStringLiteral("wma")) {
        kind = ckWavToWma;
        extension = ".wma";
    } else {
        // A missing --to and an unknown value get different messages.
        return UsageError("convert", args.Has(QStringLiteral("to"))
                                         ? QStringLiteral("--to is mp3, ogg, wav or wma")
                                         : QStringLiteral("--to mp3|ogg|wav|wma is needed"));
    }
    if (args.Operands.isEmpty())
        return UsageError("convert", QStringLiteral("no files to convert"));
    if (PrepareOutputFolder(args).isEmpty())
        return kFailed;
    QStringList items;
    for (const QString& file : args.Operands)
        items << QFileInfo(file).absoluteFilePath();
    const QString prefix = AddTrailingBackslash(AppOptions.CommonOptions.OutputFolder);
    // Each output name is the output folder, then the source's base name, then the target
    // extension.
    auto candidates = [&](int i) {
        return QStringList{prefix + BaseNameOfItem(items[i]) + QString::fromLatin1(extension)};
    };
    // Handle 0 is passed because no disc is involved, and no item has an intermediate file.
    return RunJob(kind, 0, items, context, candidates, [](int) { return QString(); });
}

// ---- resample ----

int RunResample(const TCliArgs& args, TCliContext& context) {
    int status = 0;
    if (!ApplyOverwritePolicy("resample", args, context, &status))
        return status;
    if (args.Operands.size() != 2)
        return UsageError("resample", QStringLiteral("needs an input and an output file"));
    if (!args.Has(QStringLiteral("rate")))
        return UsageError("resample", QStringLiteral("--rate HZ is needed"));
    const QString rateText = args.Value(QStringLiteral("rate"));
    // The rate is read with a wide range first so that a non-number and an out-of-range rate get
    // different messages. 999999999 is the largest value nine digits allow.
    const std::optional<int> anyRate = ParseCliInt(rateText, 0, 999999999);
    if (!anyRate)
        return UsageError("resample",
                          QStringLiteral("'%1' is not a valid integer value").arg(rateText));
    // The range is 1000 to 192000 Hz. An out-of-range rate exits with kUsage after a settings
    // message rather than through UsageError.
    if (*anyRate < 1000 || *anyRate > 192000) {
        Out().Message(GetMessageText(RES_Resample_Rate));
        return kUsage;
    }
    const int rate = *anyRate;
    std::optional<int> channels;
    if (args.Has(QStringLiteral("channels"))) {
        channels = ParseCliInt(args.Value(QStringLiteral("channels")), 1, 2);
        if (!channels)
            return UsageError("resample", QStringLiteral("--channels is 1 or 2"));
    }
    std::optional<int> bits;
    if (args.Has(QStringLiteral("bits"))) {
        // The range 8 to 16 is only the syntax check; after it, only those two values pass, so 12
        // is refused.
        bits = ParseCliInt(args.Value(QStringLiteral("bits")), 8, 16);
        if (!bits || (*bits != 8 && *bits != 16))
            return UsageError("resample", QStringLiteral("--bits is 8 or 16"));
    }
    const bool adpcm = args.Has(QStringLiteral("ima"));
    // --ima together with --bits 8 is refused. Without --bits this check takes the bit count as
    // 16.
    if (adpcm && bits.value_or(16) != 16) {
        Out().Message(GetMessageText(RES_Resample_Adpcm));
        return kUsage;
    }

    const QString input = QFileInfo(args.Operands[0]).absoluteFilePath();
    QString target = QFileInfo(args.Operands[1]).absoluteFilePath();
    TWaveIn waveIn;
    waveIn.SetFileName(QFile::encodeName(input).toStdString());
    waveIn.SetStartSample(0);
    waveIn.SetEndSample(-1);
    waveIn.SetLoop(false);
    // Both conditions share one message, so a missing file and a file that is not WAV are reported
    // the same way.
    if (!QFileInfo(input).isFile() || !waveIn.IsValid()) {
        Out().Message(args.Operands[0] + GetMessageText(RES_Not_Wav_Source));
        return kFailed;
    }
    // Writing onto the source is refused before any question is asked.
    if (IsSameFile(input, target)) {
        Out().Message(target + GetMessageText(RES_Same_File));
        return kFailed;
    }
    const bool existed = QFileInfo::exists(target);
    if (existed) {
        const QString question = target + GetMessageText(RES_File_Exist);
        // The question goes through the global prompts that RunCli installed, whose Policy
        // ApplyOverwritePolicy set. Any answer but Yes counts as one skipped item, which succeeds
        // only under --skip-existing.
        if (Prompts().MessageBox(question, TMsgIcon::Information, TMsgButtons::YesNo) !=
            TMsgResult::Yes) {
            Out().Note(QStringLiteral("0 succeeded, 0 failed, 1 skipped"));
            return context.Prompts.Policy == TOverwritePolicy::Skip ? 0 : kFailed;
        }
    }
    // The defaults are the input's channel count, and 8 bits only for an 8-bit input, otherwise
    // 16.
    const int outChannels = channels.value_or(waveIn.ChannelCount());
    const int outBits = bits.value_or(waveIn.BitsPerSample() == 8 ? 8 : 16);

    // The window's chain: every step after the widening works on 16-bit data.
    TSampleConverter widen;
    TMSConverter channelConverter;
    channelConverter.SetMode(msmMonoToBoth);
    TRateConverter rateConverter;
    rateConverter.SetFilterWindow(fwBlackman);
    rateConverter.SetKernelWidth(30);
    TSampleConverter narrow;
    TWaveOut waveOut;
    // current is the tail of the chain, and each step is linked only when it is needed. For
    // example, 8-bit mono at 22050 Hz to 8-bit stereo at 44100 Hz links widen, channelConverter,
    // rateConverter and narrow, in that order.
    TACSInput* current = &waveIn;
    if (waveIn.BitsPerSample() == 8) {
        widen.SetInput(current);
        current = &widen;
    }
    if (outChannels != waveIn.ChannelCount()) {
        channelConverter.SetInput(current);
        current = &channelConverter;
    }
    if (rate != waveIn.SampleRate()) {
        rateConverter.SetInput(current);
        rateConverter.SetOutSampleRate(rate);
        current = &rateConverter;
    }
    // Narrowing comes last so that the channel and rate steps work on 16-bit samples.
    if (outBits == 8) {
        narrow.SetInput(current);
        current = &narrow;
    }
    waveOut.SetFileName(QFile::encodeName(target).toStdString());
    waveOut.SetSuspendWhenIdle(true);
    waveOut.SetFileMode(foRewrite);
    waveOut.SetBlockSize(512);
    waveOut.SetInput(current);
    waveOut.SetWavType(adpcm ? wtDVIADPCM : wtPCM);

    QEventLoop loop;
    QString failure;
    bool ended = false;
    const QString caption = QStringLiteral("Resampling: ") + QFileInfo(input).fileName();
    QObject guard;
    // The handlers may run on the converter's worker thread, so they only post queued calls to
    // guard. The loop, the flags and the terminal are therefore touched from this thread alone.
    waveOut.OnProgress = [&](TComponent*) {
        const int progress = waveOut.Progress();
        QMetaObject::invokeMethod(
            &guard, [caption, progress] { Out().Progress(caption, progress); },
            Qt::QueuedConnection);
    };
    waveOut.OnDone = [&](TComponent*) {
        QMetaObject::invokeMethod(
            &guard,
            [&] {
                ended = true;
                loop.quit();
            },
            Qt::QueuedConnection);
    };
    // An exception in the worker arrives here. Its text is copied before posting, and it ends the
    // loop the same way OnDone does.
    waveOut.OnThreadException = [&](TComponent*, const std::exception& e) {
        const QString message = QString::fromStdString(e.what());
        QMetaObject::invokeMethod(
            &guard,
            [&, message] {
                failure = message;
                ended = true;
                loop.quit();
            },
            Qt::QueuedConnection);
    };
    // The size and time before the run let the clean-up below tell a file this pass wrote from one
    // it never touched.
    const QFileInfo before(target);
    const int64_t sizeBefore = before.exists() ? before.size() : -1;
    const QDateTime timeBefore = before.lastModified();
    // Held in an optional so the handler can be removed before Stop. A signal only quits the loop;
    // the wait condition then checks Received.
    std::optional<TSignalScope> onSignal(std::in_place, context.Interrupt,
                                         [&loop](int) { loop.quit(); });
    Out().Progress(caption, -1);
    try {
        // Run may throw straight away; ended is then set, so the loop never runs.
        waveOut.Run();
    } catch (const std::exception& e) {
        failure = QString::fromStdString(e.what());
        ended = true;
    }
    // exec runs until a posted handler or the signal quits it. The condition also covers a signal
    // that arrives before the first exec.
    while (!ended && context.Interrupt.Received() == 0)
        loop.exec();
    onSignal.reset();
    // Stop runs even after success. The wait that follows keeps the chain alive until its worker
    // is idle, because every converter object is destroyed when this function returns.
    waveOut.Stop();
    // The handlers only post, so waiting here cannot hold the worker up.
    while (waveOut.Status() != osIdle)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Out().EndProgress();
    const int signal = context.Interrupt.Received();
    if (signal != 0 || !failure.isEmpty()) {
        // Only a file this pass wrote goes.
        const QFileInfo now(target);
        // Example: a target that existed and still has its old size and time stays after a
        // failure, while a target that did not exist before is removed.
        if (now.isFile() &&
            (!existed || now.size() != sizeBefore || now.lastModified() != timeBefore))
            QFile::remove(target);
        if (signal != 0) {
            Out().Note(QStringLiteral("0 succeeded, 1 failed (stopped)"));
            return 128 + signal;
        }
        Out().Message(OneLine(failure));
        Out().Note(QStringLiteral("0 succeeded, 1 failed"));
        return kFailed;
    }
    Out().Note(QStringLiteral("1 succeeded, 0 failed"));
    return 0;
}

// ---- tag ----

QString GenreName(uint8_t genre) {
    // No genre shows as nothing. A genre found on the list shows as its name and number, and any
    // other as its number in brackets.
    if (genre == ID3_NoGenre)
        return {};
    const int position = GenreToListIndex(genre);
    if (position > 0)
        return GenreList()[position] + QStringLiteral(" (%1)").arg(genre);
    return QStringLiteral("(%1)").arg(genre);
}

int RunTag(const TCliArgs& args, TCliContext&) {
    if (args.Operands.size() != 1)
        return UsageError("tag", QStringLiteral("needs one MP3 file"));
    const QString file = QFileInfo(args.Operands[0]).absoluteFilePath();
    static const QStringList fields{QStringLiteral("title"),   QStringLiteral("artist"),
                                    QStringLiteral("album"),   QStringLiteral("year"),
                                    QStringLiteral("comment"), QStringLiteral("genre"),
                                    QStringLiteral("track")};
    bool setting = false;
    // Any one field option switches the command into setting mode.
    for (const QString& field : fields)
        setting = setting || args.Has(field);
    const bool remove = args.Has(QStringLiteral("remove"));
    if (setting && remove)
        return UsageError("tag", QStringLiteral("--remove cannot go with fields to set"));
    if (!QFileInfo(file).isFile()) {
        Out().Message(args.Operands[0] + QStringLiteral(": no such file"));
        return kFailed;
    }

    Tid3tag tag;
    const TId3Result read = tag.ReadTag(file);
    // Results below 256 count as read, and ID3_NoTag means the file has no tag rather than a
    // failure.
    if (read >= 256 && read != ID3_NoTag) {
        Out().Message(args.Operands[0] + QStringLiteral(": the tag cannot be read"));
        return kFailed;
    }
    if (remove) {
        if (read == ID3_NoTag) {
            Out().Note(args.Operands[0] + QStringLiteral(": no ID3v1 tag"));
            return 0;
        }
        // The check after RemoveTag expects the file to shrink by exactly 128 bytes, the size of
        // an ID3v1 tag.
        const int64_t size = GetFileSizeOf(file);
        tag.RemoveTag();
        if (GetFileSizeOf(file) != size - 128) {
            Out().Message(GetMessageText(RES_RemoveTag_Error));
            return kFailed;
        }
        return 0;
    }
    if (setting) {
        std::optional<uint8_t> genre;
        if (args.Has(QStringLiteral("genre"))) {
            const QString text = args.Value(QStringLiteral("genre"));
            // An empty --genre clears the genre. A number from 0 to 255 is stored as given, even
            // when it is not on the list.
            if (text.isEmpty()) {
                genre = ID3_NoGenre;
            } else if (const std::optional<int> number = ParseCliInt(text, 0, 255)) {
                genre = uint8_t(*number);
            } else {
                int index = FindGenreName(text);
                // A case-insensitive pass over the list, starting at entry 1, backs up
                // FindGenreName. Both give index i for list entry i + 1, hence the + 1 below.
                for (int i = 0; index < 0 && i + 1 < GenreList().size(); ++i)
                    if (GenreList()[i + 1].compare(text, Qt::CaseInsensitive) == 0)
                        index = i;
                if (index < 0)
                    return UsageError("tag",
                                      QStringLiteral("'%1' is no genre of the list").arg(text));
                genre = uint8_t(ListIndexToGenre(index + 1));
            }
        }
        std::optional<uint8_t> track;
        if (args.Has(QStringLiteral("track"))) {
            const std::optional<int> number =
                ParseCliInt(args.Value(QStringLiteral("track")), 0, 255);
            if (!number)
                return UsageError("tag", QStringLiteral("--track takes a number from 0 to 255"));
            track = uint8_t(*number);
        }
        // Only the fields given are changed; the others keep what ReadTag loaded.
        if (args.Has(QStringLiteral("title")))
            tag.SetTitle(args.Value(QStringLiteral("title")));
        if (args.Has(QStringLiteral("artist")))
            tag.SetArtist(args.Value(QStringLiteral("artist")));
        if (args.Has(QStringLiteral("album")))
            tag.SetAlbum(args.Value(QStringLiteral("album")));
        if (args.Has(QStringLiteral("year")))
            tag.SetYear(args.Value(QStringLiteral("year")));
        if (args.Has(QStringLiteral("comment")))
            tag.SetComment(args.Value(QStringLiteral("comment")));
        if (genre)
            tag.Genre = *genre;
        if (track)
            tag.SetTrack(*track);
        // As with reading, results of 256 and more are failures.
        if (tag.WriteTag(file) >= 256) {
            Out().Message(GetMessageText(RES_SaveTag_Error));
            return kFailed;
        }
        return 0;
    }
    // Having no tag is not an error when only showing the tag; the note goes to standard output.
    if (read == ID3_NoTag) {
        PrintOut(args.Operands[0] + QStringLiteral(": no ID3v1 tag\n"));
        return 0;
    }
    QString text;
    text += QStringLiteral("Title:   %1\n").arg(tag.Title);
    text += QStringLiteral("Artist:  %1\n").arg(tag.Artist);
    text += QStringLiteral("Album:   %1\n").arg(tag.Album);
    text += QStringLiteral("Year:    %1\n").arg(tag.Year);
    text += QStringLiteral("Comment: %1\n").arg(tag.Comment);
    text += QStringLiteral("Genre:   %1\n").arg(GenreName(tag.Genre));
    // The track shows blank when the tag holds no track number.
    text +=
        QStringLiteral("Track:   %1\n").arg(tag.HasTrack ? QString::number(tag.Track) : QString());
    PrintOut(text);
    return 0;
}

// ---- the command table ----

const std::vector<TCommand>& Commands() {
    // Built once on first use, and ProgramHelp lists the commands in this order. Each Options list
    // must hold every option its Run reads, because the parser rejects unlisted options.
    static const std::vector<TCommand> commands{
        {"drives",
         "list the drives and whether each holds a disc",
         "Usage: trackmere-cli drives\n"
         "\n"
         "Lists the CD drives and the disc images of TRACKMERE_CD_IMAGES, numbered as --drive\n"
         "takes them, with the disc each holds.\n",
         {},
         RunDrives},
        {"info",
         "show a disc's tracks, lengths, sizes, id and names",
         "Usage: trackmere-cli info [--drive N | --image FILE] [--lookup]\n"
         "\n"
         "Shows the table of contents of the disc: each track's number, length, size and\n"
         "title, the disc id, and the names the catalogue or the disc's CD-TEXT hold.\n"
         "\n"
         "  --drive N      the drive numbered N by 'trackmere-cli drives' (default 1)\n"
         "  --image FILE   a disc image (.cue or .toc) instead of a drive\n"
         "  --lookup       name the tracks through the CDDB lookup of the settings first\n",
         {{"drive", true}, {"image", true}, {"lookup", false}},
         RunInfo},
        {"extract",
         "extract tracks as WAV, MP3, Ogg Vorbis or WMA files",
         "Usage: trackmere-cli extract [--drive N | --image FILE] [options]\n"
         "\n"
         "Extracts the disc's tracks into the output folder, as the Extract command does.\n"
         "Options override the settings for this run only.\n"
         "\n"
         "  --drive N          the drive numbered N by 'trackmere-cli drives' (default 1)\n"
         "  --image FILE       a disc image (.cue or .toc) instead of a drive\n"
         "  --tracks LIST      the tracks, e.g. 1,3-5 (default: every audio track)\n"
         "  --format FORMAT    mp3, ogg, wav or wma\n"
         "  --output DIR       the output folder (made when missing)\n"
         "  --normalize PCT    normalise: scale every sample to PCT percent (1 to 100)\n"
         "  --length SECONDS   extract only the first SECONDS of each track\n"
         "  --encoders N       encoding steps run at once (1 to 16)\n"
         "  --lookup           name the tracks through the CDDB lookup first\n"
         "  --overwrite        replace existing files\n"
         "  --skip-existing    leave existing files and skip their tracks\n",
         {{"drive", true},
          {"image", true},
          {"tracks", true},
          {"format", true},
          {"output", true},
          {"normalize", true},
          {"length", true},
          {"encoders", true},
          {"lookup", false},
          {"overwrite", false},
          {"skip-existing", false}},
         RunExtract},
        {"convert",
         "convert WAV to MP3, OGG or WMA, or MP3 to WAV",
         "Usage: trackmere-cli convert --to FORMAT [--output DIR] FILE...\n"
         "\n"
         "Converts each file into the output folder: WAV files to mp3, ogg or wma, MP3 files\n"
         "to wav. A file that cannot be converted is said and the others go on.\n"
         "\n"
         "  --to FORMAT        mp3, ogg, wav or wma\n"
         "  --output DIR       the output folder (made when missing)\n"
         "  --overwrite        replace existing files\n"
         "  --skip-existing    leave existing files and skip their sources\n",
         {{"to", true}, {"output", true}, {"overwrite", false}, {"skip-existing", false}},
         RunConvert},
        {"resample",
         "change a WAV file's rate, channels, bits or encoding",
         "Usage: trackmere-cli resample --rate HZ [--channels 1|2] [--bits 8|16] [--ima] IN OUT\n"
         "\n"
         "Writes the WAV file IN as OUT at another sample rate (1000 to 192000 Hz), channel\n"
         "count or sample size, as the Resample tool does.\n"
         "\n"
         "  --rate HZ          the sample rate of OUT\n"
         "  --channels N       1 or 2 (default: as IN)\n"
         "  --bits N           8 or 16 (default: 8 for an 8-bit IN, else 16)\n"
         "  --ima              DVI IMA ADPCM instead of PCM (16 bits)\n"
         "  --overwrite        replace OUT when it exists\n"
         "  --skip-existing    leave OUT when it exists\n",
         {{"rate", true},
          {"channels", true},
          {"bits", true},
          {"ima", false},
          {"overwrite", false},
          {"skip-existing", false}},
         RunResample},
        {"tag",
         "show, set or remove an MP3 file's ID3v1 tag",
         "Usage: trackmere-cli tag FILE.mp3 [--title T] [--artist A] [--album A] [--year Y]\n"
         "                      [--comment C] [--genre G] [--track N]\n"
         "       trackmere-cli tag FILE.mp3 --remove\n"
         "\n"
         "Without options shows the file's ID3v1 tag. The field options set those fields and\n"
         "keep the others (texts are cut to 30 characters, the year to 4); --genre takes a\n"
         "name of the genre list or a number, an empty one clears it. --remove cuts the tag off.\n",
         {{"title", true},
          {"artist", true},
          {"album", true},
          {"year", true},
          {"comment", true},
          {"genre", true},
          {"track", true},
          {"remove", false}},
         RunTag},
    };
    return commands;
}

QString ProgramHelp() {
    QString text = QStringLiteral(
        "Usage: trackmere-cli COMMAND [OPTIONS] [ARGUMENTS]\n"
        "\n"
        "Extracts audio CDs and disc images and converts audio files with the settings of\n"
        "Trackmere.\n"
        "\n"
        "Commands:\n");
    // A field width of -10 left-aligns each name in ten columns.
    for (const TCommand& command : Commands())
        text += QStringLiteral("  %1%2\n")
                    .arg(QLatin1String(command.Name), -10)
                    .arg(QLatin1String(command.Summary));
    text += QStringLiteral(
        "\n"
        "Options of every command:\n"
        "  -h, --help     describe the command\n"
        "  -q, --quiet    no progress, no summary; messages still go to standard error\n"
        "\n"
        "  --version      print the version\n"
        "\n"
        "Settings come from options.ini in the program folder; options override them for\n"
        "the run and the file is never written. Exit status: 0 when every item succeeded,\n"
        "1 when one failed, 2 for a bad command line, 130 after Ctrl+C.\n");
    return text;
}

} // namespace

int RunCli(const QStringList& args) {
    TCliTerminal& out = Out();
    // IsTty records whether standard error is a terminal.
    out.IsTty = ::isatty(STDERR_FILENO) == 1;
    if (args.isEmpty()) {
        out.Message(QStringLiteral("no command given; try 'trackmere-cli --help'"));
        return kUsage;
    }
    const QString name = args.first();
    // Program-wide help and version are recognised only as the first word, before any command,
    // settings or prompts are set up.
    if (name == QStringLiteral("--help") || name == QStringLiteral("-h") ||
        name == QStringLiteral("help")) {
        PrintOut(ProgramHelp());
        return 0;
    }
    const QString version =
        QStringLiteral("%1 %2\n").arg(QLatin1String(kCliName), QLatin1String(kProductVersion));
    if (name == QStringLiteral("--version")) {
        PrintOut(version);
        return 0;
    }
    const TCommand* command = nullptr;
    // There is no break, so the last match would win; the names in the table are distinct.
    for (const TCommand& c : Commands())
        if (name == QLatin1String(c.Name))
            command = &c;
    if (!command) {
        out.Message(QStringLiteral("'%1' is no command; try 'trackmere-cli --help'").arg(name));
        return kUsage;
    }
    // The copy gains help, quiet and version so that every command accepts them, and -h and -q
    // resolve against them.
    std::vector<TCliOption> options = command->Options;
    options.push_back({"help", false});
    options.push_back({"quiet", false});
    options.push_back({"version", false});
    QString error;
    const std::optional<TCliArgs> parsed = ParseCliArgs(args.mid(1), options, &error);
    if (!parsed)
        return UsageError(command->Name, error);
    // Per-command help and version return before LoadOptions runs or the prompts are installed.
    if (parsed->Has(QStringLiteral("help"))) {
        PrintOut(QString::fromUtf8(command->Help) +
                 QStringLiteral("  -q, --quiet        no progress and no summary\n"
                                "  -h, --help         this help\n"));
        return 0;
    }
    if (parsed->Has(QStringLiteral("version"))) {
        PrintOut(version);
        return 0;
    }
    // Quiet is set before the command runs, so it applies to all progress and summary lines of the
    // run.
    out.Quiet = parsed->Has(QStringLiteral("quiet"));

    // The settings are read, never written: overrides live in this process only.
    LoadOptions();
    TCliPrompts prompts;
    // The prompts are installed globally for the command's run and cleared again before prompts
    // goes out of scope.
    SetPrompts(&prompts);
    TCliInterrupt interrupt;
    TMp3EncodeProcess mp3;
    TWMAEncodeProcess wma;
    TCliContext context{prompts, interrupt, mp3, wma};
    const int status = command->Run(*parsed, context);
    std::fflush(stdout);
    // The encoder processes are killed after every command, whatever its status.
    mp3.Kill(0);
    wma.Kill(0);
    SetPrompts(nullptr);
    // A signal at any point overrides the command's own status: SIGINT, signal 2, gives 130.
    if (interrupt.Received() != 0)
        return 128 + interrupt.Received();
    return status;
}
