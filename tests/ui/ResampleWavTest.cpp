// The WAV to WAV tool: its chain, its output checked with sox, its refusals, failures and close.

#include "ToolSupport.h"

#include "audio/ACS_Converters.h"
#include "audio/ACS_Wave.h"
#include "core/Global.h"
#include "core/IniFile.h"
#include "support/ScriptedPrompts.h"
#include "support/TestSupport.h"
#include "ui/ResampleWav.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <iostream>
#include <vector>

namespace {

class ResampleWavTest : public ::testing::Test {
protected:
    // Resets the shared language option before each test, since the German test changes this
    // global and later dialogs read it when they are built.
    void SetUp() override { AppOptions.Options.Lan = QStringLiteral("English"); }
    // Finds a child widget by object name. A missing name records a failure that carries the name
    // but does not stop the test, so the caller still receives nullptr.
    template <typename T> T* Child(const char* name) {
        T* child = Form.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    // A tone made by sox: "-r rate -c channels -b bits [-e encoding]" and the synth's length.
    QString Source(const QString& name, int rate, int channels, int bits, double seconds = 1.0,
                   const QString& encoding = {}) {
        // The tone is written into the test's temporary folder, and its full path is returned for
        // use as a source.
        const QString path = Dir.File(name);
        // "-n" is sox's null input, so the only audio comes from the synth effect appended below.
        QStringList args = {QStringLiteral("-n"), QStringLiteral("-r"), QString::number(rate),
                            QStringLiteral("-c"), QString::number(channels)};
        // A given encoding replaces the "-b" option, so `bits` is ignored for ADPCM sources.
        if (!encoding.isEmpty())
            args << QStringLiteral("-e") << encoding;
        else
            args << QStringLiteral("-b") << QString::number(bits);
        // A 1000 Hz sine at half amplitude. For example, rate 22050 with 1.0 second gives 22050
        // frames per channel.
        args << path << QStringLiteral("synth") << QString::number(seconds)
             << QStringLiteral("sine") << QStringLiteral("1000") << QStringLiteral("vol")
             << QStringLiteral("0.5");
        Sox(args);
        return path;
    }
    // The prompt answer is queued before the click, because the click's file dialog consumes it.
    // Reversing the two lines leaves the prompt unanswered.
    void PickInput(const QString& path) {
        Prompts.AnswerFiles({path});
        Form.bInputFileClick();
    }
    void PickOutput(const QString& path) {
        Prompts.AnswerSaveFile(path);
        Form.bOutputFileClick();
    }
    // The rate goes in as edit text, not an index, so listed values, typed values such as "96000"
    // and invalid ones such as "44k" all reach the dialog exactly as typed. A true `adpcm` selects
    // index 1.
    void SetTargets(int channels, const QString& rate, int bits, bool adpcm) {
        Child<QSpinBox>("SpinEdit1")->setValue(channels);
        Child<QComboBox>("cbBitSamples")->setEditText(rate);
        Child<QSpinBox>("SpinEdit3")->setValue(bits);
        Child<QComboBox>("ComboBox1")->setCurrentIndex(adpcm ? 1 : 0);
    }
    // Converts and waits for the end; the messages shown meanwhile.
    QStringList Convert() {
        // Clearing first makes the returned list hold only the messages shown during this
        // conversion.
        Prompts.Clear();
        Form.bConvertClick();
        // The conversion finishes asynchronously, so the test polls Converting(). The 1 ms wait
        // afterwards lets events queued at the end run before the messages are read.
        EXPECT_TRUE(WaitUntil([&] { return !Form.Converting(); }));
        QTest::qWait(1);
        return Prompts.Messages();
    }

    // Gives the test its own program folder; the German test copies a language file into it.
    TScopedProgramFolder Program;
    TTempDir Dir;
    TScriptedPrompts Prompts;
    // The dialog shared by most tests. Tests that need a clean chain or a dialog they can destroy
    // build their own.
    TfrmResample Form;
};

TEST_F(ResampleWavTest, StartsWithTheDesignedChoicesAndTheRateList) {
    EXPECT_EQ(Form.windowTitle(), QStringLiteral("WAV to WAV"));
    auto* rates = Child<QComboBox>("cbBitSamples");
    QStringList items;
    for (int i = 0; i < rates->count(); ++i)
        items << rates->itemText(i);
    // The first entry keeps its two leading spaces, and the comparison is exact.
    EXPECT_EQ(
        items,
        (QStringList{QStringLiteral("  8000"), QStringLiteral("11025"), QStringLiteral("12000"),
                     QStringLiteral("16000"), QStringLiteral("22050"), QStringLiteral("24000"),
                     QStringLiteral("32000"), QStringLiteral("44100"), QStringLiteral("48000")}));
    EXPECT_TRUE(rates->isEditable());
    EXPECT_EQ(rates->currentText(), QStringLiteral("44100"));
    auto* channels = Child<QSpinBox>("SpinEdit1");
    EXPECT_EQ(channels->value(), 1);
    EXPECT_EQ(channels->minimum(), 1);
    EXPECT_EQ(channels->maximum(), 2);
    auto* bits = Child<QSpinBox>("SpinEdit3");
    EXPECT_EQ(bits->value(), 16);
    EXPECT_EQ(bits->minimum(), 8);
    EXPECT_EQ(bits->maximum(), 16);
    // A step of 8 between minimum 8 and maximum 16 leaves only 8 and 16 bits reachable with the
    // arrows.
    EXPECT_EQ(bits->singleStep(), 8);
    auto* encoding = Child<QComboBox>("ComboBox1");
    EXPECT_FALSE(encoding->isEditable());
    EXPECT_EQ(encoding->count(), 2);
    EXPECT_EQ(encoding->itemText(0), QStringLiteral("RAW PCM"));
    EXPECT_EQ(encoding->itemText(1), QStringLiteral("DVI IMA ADPCM"));
    EXPECT_EQ(encoding->currentIndex(), 0);
    EXPECT_EQ(Child<QProgressBar>("ProgressBar1")->maximum(), 100);
    // Checks the defaults of the writer's block size, the rate converter's kernel and window, and
    // the channel converter's mono-to-both mode.
    EXPECT_EQ(Form.WaveOut()->BlockSize(), 512);
    EXPECT_EQ(Form.RateConverter()->KernelWidth(), 30);
    EXPECT_EQ(Form.RateConverter()->FilterWindow(), fwBlackman);
    EXPECT_EQ(Form.ChannelConverter()->Mode(), msmMonoToBoth);
}

TEST_F(ResampleWavTest, TheSourceLabelsShowTheReadersFormatAndEncoding) {
    struct TCase {
        const char* File;
        int Channels, Rate;
        QString Encoding; // sox's -e, or "mp3" for an MPEG Layer-3 WAV made by ffmpeg
        const char* Bits;
        const char* Text;
    };
    const TCase cases[] = {
        {"pcm.wav", 2, 44100, {}, "16", "Raw PCM"},
        {"pcm8.wav", 1, 22050, {}, "8", "Raw PCM"},
        {"ima.wav", 1, 22050, QStringLiteral("ima-adpcm"), "16", "DVI IMA ADPCM"},
        {"ms.wav", 2, 11025, QStringLiteral("ms-adpcm"), "16", "Microsoft ADPCM"},
        {"mp3.wav", 2, 44100, QStringLiteral("mp3"), "16", "ACM"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File);
        QString path;
        // sox first makes a 16-bit PCM tone, and ffmpeg then re-encodes it with libmp3lame into a
        // WAV container. ASSERT ends the test if ffmpeg exits non-zero.
        if (c.Encoding == QStringLiteral("mp3")) {
            const QString pcm = Source(QStringLiteral("for-mp3.wav"), c.Rate, c.Channels, 16);
            path = Dir.File(QString::fromLatin1(c.File));
            ASSERT_EQ(RunPeer(QStringLiteral("ffmpeg"),
                              {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                               QStringLiteral("-i"), pcm, QStringLiteral("-c:a"),
                               QStringLiteral("libmp3lame"), QStringLiteral("-f"),
                               QStringLiteral("wav"), path}),
                      0);
        } else {
            // Bits is kept as text because it is also the expected label text, so it is parsed
            // here for sox.
            path = Source(QString::fromLatin1(c.File), c.Rate, c.Channels,
                          QString::fromLatin1(c.Bits).toInt(), 1.0, c.Encoding);
        }
        PickInput(path);
        // The label shows only the file name, while its tooltip holds the full path.
        EXPECT_EQ(Child<QLabel>("lInputFileName")->text(), QString::fromLatin1(c.File));
        EXPECT_EQ(Child<QLabel>("lInputFileName")->toolTip(), path);
        EXPECT_EQ(Child<QLabel>("Label6")->text(), QString::number(c.Channels));
        EXPECT_EQ(Child<QLabel>("Label7")->text(), QString::number(c.Rate));
        EXPECT_EQ(Child<QLabel>("Label8")->text(), QString::fromLatin1(c.Bits));
        EXPECT_EQ(Child<QLabel>("Label15")->text(), QString::fromLatin1(c.Text));
    }
    // A file the reader does not accept changes no label and says nothing.
    const QString bad = Dir.File(QStringLiteral("bad.wav"));
    // The explicit length of 16 keeps the embedded zero bytes, which would otherwise end the
    // literal early.
    WriteFileBytes(bad, QByteArray("RIFF\x04\0\0\0WAVEjunk", 16));
    Prompts.Clear();
    PickInput(bad);
    // The labels still show the last accepted file, the mp3 case from the loop above.
    EXPECT_EQ(Child<QLabel>("lInputFileName")->text(), QStringLiteral("mp3.wav"));
    EXPECT_EQ(Child<QLabel>("Label15")->text(), QStringLiteral("ACM"));
    EXPECT_TRUE(Prompts.Messages().isEmpty());
    // With it chosen, Convert does nothing.
    PickOutput(Dir.File(QStringLiteral("never.wav")));
    // With a rejected input, Convert shows no message and creates no target file.
    EXPECT_TRUE(Convert().isEmpty());
    EXPECT_FALSE(QFile::exists(Dir.File(QStringLiteral("never.wav"))));
}

TEST_F(ResampleWavTest, TheChainIsBuiltInItsFixedOrderAndSoxReadsWhatItWrote) {
    // The enum values double as indexes into `parts` below, so their order must match that array.
    enum TPart { In, Widen, Channels, Rate, Narrow };
    struct TCase {
        const char* Name;
        int Rate, Channels, Bits; // the source
        int TargetChannels;
        const char* RateText; // nullptr: choose the entry "  8000"
        int TargetBits;
        bool Adpcm;
        std::vector<TPart> Chain; // from the reader to the writer's input
        const char *SoxRate, *SoxChannels, *SoxBits, *SoxEncoding;
    };
    // Even "8 bit to 8 bit" passes through Widen and then Narrow. "  16000", with leading spaces
    // as in the list's first entry, is still read as 16000.
    const TCase cases[] = {
        {"no converter",
         44100,
         2,
         16,
         2,
         "44100",
         16,
         false,
         {In},
         "44100",
         "2",
         "16",
         "Signed Integer PCM"},
        {"widen, channels, rate",
         22050,
         1,
         8,
         2,
         "44100",
         16,
         false,
         {In, Widen, Channels, Rate},
         "44100",
         "2",
         "16",
         "Signed Integer PCM"},
        {"the 8000 entry",
         44100,
         2,
         16,
         2,
         nullptr,
         16,
         false,
         {In, Rate},
         "8000",
         "2",
         "16",
         "Signed Integer PCM"},
        {"a typed 96000",
         44100,
         1,
         16,
         1,
         "96000",
         16,
         false,
         {In, Rate},
         "96000",
         "1",
         "16",
         "Signed Integer PCM"},
        {"8 bit to 8 bit",
         22050,
         1,
         8,
         1,
         "22050",
         8,
         false,
         {In, Widen, Narrow},
         "22050",
         "1",
         "8",
         "Unsigned Integer PCM"},
        {"stereo to mono, narrowed",
         32000,
         2,
         16,
         1,
         "  16000",
         8,
         false,
         {In, Channels, Rate, Narrow},
         "16000",
         "1",
         "8",
         "Unsigned Integer PCM"},
        {"IMA ADPCM", 44100, 2, 16, 2, "44100", 16, true, {In}, "44100", "2", "4", "IMA ADPCM"},
    };
    // Numbers the source and target files so that no case reuses another case's output.
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case on a fresh dialog: a reused one keeps old links on converters not in use.
        TfrmResample form;
        // The typed null pointer argument only fixes T. The lambda returns whatever findChild
        // finds, without the fixture's EXPECT check.
        auto child = [&]<typename T>(T*, const char* name) {
            return form.findChild<T*>(QString::fromLatin1(name));
        };
        const QString source =
            Source(QStringLiteral("src%1.wav").arg(n), c.Rate, c.Channels, c.Bits, 1.0);
        const QString target = Dir.File(QStringLiteral("out%1.wav").arg(n++));
        Prompts.AnswerFiles({source});
        form.bInputFileClick();
        Prompts.AnswerSaveFile(target);
        form.bOutputFileClick();
        child((QSpinBox*)nullptr, "SpinEdit1")->setValue(c.TargetChannels);
        auto* rates = child((QComboBox*)nullptr, "cbBitSamples");
        if (c.RateText)
            rates->setEditText(QString::fromLatin1(c.RateText));
        else
            rates->setCurrentIndex(0);
        child((QSpinBox*)nullptr, "SpinEdit3")->setValue(c.TargetBits);
        child((QComboBox*)nullptr, "ComboBox1")->setCurrentIndex(c.Adpcm ? 1 : 0);
        Prompts.Clear();
        form.bConvertClick();
        // The button is already disabled when the click returns, so the conversion runs on after
        // bConvertClick and must be waited for.
        EXPECT_FALSE(child((QPushButton*)nullptr, "bConvert")->isEnabled());
        ASSERT_TRUE(WaitUntil([&] { return !form.Converting(); }));
        EXPECT_TRUE(Prompts.Messages().isEmpty()) << Prompts.Messages().join(u'|').toStdString();
        EXPECT_TRUE(child((QPushButton*)nullptr, "bConvert")->isEnabled());
        // After the end, the progress bar is back at 0.
        EXPECT_EQ(child((QProgressBar*)nullptr, "ProgressBar1")->value(), 0);

        // Indexed by TPart. WaveIn is the head of the chain and has no upstream link.
        const TACSInput* parts[] = {form.WaveIn(), form.SampleConverterIn(),
                                    form.ChannelConverter(), form.RateConverter(),
                                    form.SampleConverterOut()};
        // Returns the converter's current upstream link. For In, the default branch answers
        // nullptr.
        auto inputOf = [&](TPart p) -> const TACSInput* {
            switch (p) {
            case Widen:
                return form.SampleConverterIn()->Input();
            case Channels:
                return form.ChannelConverter()->Input();
            case Rate:
                return form.RateConverter()->Input();
            case Narrow:
                return form.SampleConverterOut()->Input();
            default:
                return nullptr;
            }
        };
        // Each chain entry's input must be the entry before it. For {In, Widen, Channels, Rate}:
        // Widen reads WaveIn, Channels reads SampleConverterIn, Rate reads ChannelConverter, and
        // WaveOut then reads RateConverter.
        for (size_t i = 1; i < c.Chain.size(); ++i)
            EXPECT_EQ(inputOf(c.Chain[i]), parts[c.Chain[i - 1]]) << "link " << i;
        EXPECT_EQ(form.WaveOut()->Input(), parts[c.Chain.back()]);
        // The parts not in the chain were never linked.
        for (TPart p : {Widen, Channels, Rate, Narrow})
            if (std::find(c.Chain.begin(), c.Chain.end(), p) == c.Chain.end()) {
                EXPECT_EQ(inputOf(p), nullptr) << "part " << p;
            }

        // soxi reads these values from the written header. For IMA ADPCM it reports 4 bits, not
        // the 16 that were chosen.
        EXPECT_EQ(Soxi(QStringLiteral("r"), target), QString::fromLatin1(c.SoxRate));
        EXPECT_EQ(Soxi(QStringLiteral("c"), target), QString::fromLatin1(c.SoxChannels));
        EXPECT_EQ(Soxi(QStringLiteral("b"), target), QString::fromLatin1(c.SoxBits));
        EXPECT_EQ(Soxi(QStringLiteral("e"), target), QString::fromLatin1(c.SoxEncoding));
        // The duration must stay within 20 ms of the one-second source, whatever the rate change.
        EXPECT_NEAR(Soxi(QStringLiteral("D"), target).toDouble(), 1.0, 0.02);
    }
}

TEST_F(ResampleWavTest, ATone8BitMonoBecomesTheSameToneIn16BitStereoImaAdpcm) {
    // 2 s at 22050 Hz is 44100 frames, so the 44100 Hz stereo output should hold about 88200
    // frames.
    const QString source = Source(QStringLiteral("tone.wav"), 22050, 1, 8, 2.0);
    const QString target = Dir.File(QStringLiteral("tone-ima.wav"));
    PickInput(source);
    PickOutput(target);
    SetTargets(2, QStringLiteral("44100"), 16, true);
    EXPECT_TRUE(Convert().isEmpty());
    ASSERT_EQ(Soxi(QStringLiteral("e"), target), QStringLiteral("IMA ADPCM"));

    const QString sourceRaw = Dir.File(QStringLiteral("tone-src.raw"));
    const QString targetRaw = Dir.File(QStringLiteral("tone-out.raw"));
    // Both files are decoded to signed 16-bit raw, so 8-bit PCM and ADPCM are compared in the same
    // units.
    Sox({source, QStringLiteral("-e"), QStringLiteral("signed"), QStringLiteral("-b"),
         QStringLiteral("16"), sourceRaw});
    Sox({target, QStringLiteral("-e"), QStringLiteral("signed"), QStringLiteral("-b"),
         QStringLiteral("16"), targetRaw});
    const auto in = RawSamples(sourceRaw);
    const auto out = RawSamples(targetRaw);
    // `out` interleaves two channels, so half its size is the frame count: at least 88000 of the
    // expected 88200.
    ASSERT_GE(out.size() / 2, size_t(88000));
    // The window 2205..41895 drops 0.1 s at each end of the 44100-frame source (2205/22050 = 0.1).
    const double inHz = ToneFrequency(in, 1, 0, 22050, 2205, 41895);
    const double inRms = ChannelRms(in, 1, 0, 2205, 41895);
    for (int channel = 0; channel < 2; ++channel) {
        SCOPED_TRACE(channel);
        // The same 0.1 s margins at 44100 Hz: 4410..83790. Both channels must carry the source's
        // pitch within 2 Hz.
        EXPECT_NEAR(ToneFrequency(out, 2, channel, 44100, 4410, 83790), inHz, 2.0);
        // The level ratio in dB must be within 0.3 dB, so the mono-to-both copy neither halves nor
        // doubles the tone.
        EXPECT_NEAR(20 * std::log10(ChannelRms(out, 2, channel, 4410, 83790) / inRms), 0.0, 0.3);
    }
    EXPECT_NEAR(inHz, 1000.0, 2.0);
}

TEST_F(ResampleWavTest, A48000HzToneConvertedTo44100HzStaysCleanAndInTune) {
    const QString source = Dir.File(QStringLiteral("48k.wav"));
    // Undithered, so the source's own noise is just the 16-bit rounding.
    Sox({QStringLiteral("-D"), QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"),
         QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"),
         source, QStringLiteral("synth"), QStringLiteral("3"), QStringLiteral("sine"),
         QStringLiteral("1000"), QStringLiteral("vol"), QStringLiteral("0.5")});
    const QString target = Dir.File(QStringLiteral("44k.wav"));
    PickInput(source);
    PickOutput(target);
    SetTargets(2, QStringLiteral("44100"), 16, false);
    EXPECT_TRUE(Convert().isEmpty());
    // Only the rate differs, so the chain is WaveIn to RateConverter to WaveOut.
    EXPECT_EQ(Form.WaveOut()->Input(), Form.RateConverter());
    EXPECT_EQ(Form.RateConverter()->Input(), Form.WaveIn());
    ASSERT_EQ(Soxi(QStringLiteral("r"), target), QStringLiteral("44100"));
    // 3 s × 44100 = 132300 samples per channel, which means no frames were lost or added by the
    // rate change.
    EXPECT_EQ(Soxi(QStringLiteral("s"), target), QStringLiteral("132300"));

    const QString raw = Dir.File(QStringLiteral("44k.raw"));
    // Raw output keeps the target's 16-bit signed samples for analysis.
    Sox({target, QStringLiteral("-t"), QStringLiteral("raw"), raw});
    const auto out = RawSamples(raw);
    for (int channel = 0; channel < 2; ++channel) {
        SCOPED_TRACE(channel);
        // The middle two seconds, away from the filter's edges.
        const double thdn = ThdPlusNoiseDb(out, 2, channel, 44100, 1000.0, 22050, 110250);
        std::cout << "THD+N channel " << channel << ": " << thdn << " dB\n";
        // Total harmonic distortion plus noise must stay at or below -80 dB relative to the tone.
        EXPECT_LE(thdn, -80.0);
        EXPECT_NEAR(ToneFrequency(out, 2, channel, 44100, 22050, 110250), 1000.0, 0.5);
        // A half-scale sine has an RMS of 0.5 × 32767 / √2, about 11585. The output must match it
        // within 0.1 dB.
        EXPECT_NEAR(20 * std::log10(ChannelRms(out, 2, channel, 22050, 110250) /
                                    (0.5 * 32767 / std::sqrt(2.0))),
                    0.0, 0.1);
    }
}

TEST_F(ResampleWavTest, WhatCannotBeDoneIsRefusedBeforeAnythingStarts) {
    const QString source = Source(QStringLiteral("src.wav"), 44100, 2, 16);
    struct TCase {
        const char* Name;
        QString Rate;
        int Bits;
        bool Adpcm;
        QString Target; // empty: the default target
        QString Message;
    };
    const QString target = Dir.File(QStringLiteral("out.wav"));
    const QString link = Dir.File(QStringLiteral("link.wav"));
    // A symbolic link to the source, used to show that the same-file check does not just compare
    // path strings.
    ASSERT_TRUE(QFile::link(source, link));
    const QString sameFile =
        QStringLiteral(" is the file being converted; it cannot be its own target.");
    const TCase cases[] = {
        {"not a number",
         QStringLiteral("44k"),
         16,
         false,
         {},
         QStringLiteral("'44k' is not a valid integer value")},
        {"too low",
         QStringLiteral("999"),
         16,
         false,
         {},
         QStringLiteral("The sample rate must be between 1000 and 192000 Hz.")},
        {"too high",
         QStringLiteral("192001"),
         16,
         false,
         {},
         QStringLiteral("The sample rate must be between 1000 and 192000 Hz.")},
        {"8-bit ADPCM",
         QStringLiteral("44100"),
         8,
         true,
         {},
         QStringLiteral("DVI IMA ADPCM needs 16 bits per sample.")},
        {"the source itself", QStringLiteral("44100"), 16, false, source, source + sameFile},
        {"a link to the source", QStringLiteral("22050"), 16, false, link, link + sameFile},
    };
    PickInput(source);
    // The source's bytes are kept to prove that no refused case wrote to it.
    const QByteArray original = ReadFileBytes(source);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        PickOutput(c.Target.isEmpty() ? target : c.Target);
        SetTargets(2, c.Rate, c.Bits, c.Adpcm);
        Prompts.Clear();
        Form.bConvertClick();
        // The refusal happens inside the click itself, before any conversion begins.
        EXPECT_FALSE(Form.Converting());
        // Exactly one message is shown, with this exact text.
        EXPECT_EQ(Prompts.Messages(), QStringList{c.Message});
        EXPECT_TRUE(Child<QPushButton>("bConvert")->isEnabled());
        EXPECT_FALSE(QFile::exists(target));
        EXPECT_EQ(ReadFileBytes(source), original);
    }
    // The limits themselves are accepted.
    for (const char* rate : {"1000", "192000"}) {
        PickOutput(target);
        SetTargets(2, QString::fromLatin1(rate), 16, false);
        EXPECT_TRUE(Convert().isEmpty()) << rate;
        EXPECT_EQ(Soxi(QStringLiteral("r"), target), QString::fromLatin1(rate));
    }
}

// Lets the process write files of at most `bytes` (a write past it fails with EFBIG).
class TFileSizeLimit {
public:
    // The old limit is saved for the destructor. SIGXFSZ is ignored so that an over-limit write
    // fails with EFBIG, instead of the signal's default action ending the process.
    explicit TFileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &Old_);
        OldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = Old_;
        // Only the soft limit is lowered, and the hard limit is kept, so the destructor can raise
        // it back.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Restores the limit and then the signal handler, which lets later writes in the test succeed
    // again.
    ~TFileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &Old_);
        std::signal(SIGXFSZ, OldHandler_);
    }

private:
    rlimit Old_{};
    void (*OldHandler_)(int) = nullptr;
};

TEST_F(ResampleWavTest, AFailedConversionSaysWhyRemovesItsTargetAndCanBeRunAgain) {
    const QString source = Source(QStringLiteral("src.wav"), 44100, 2, 16, 3.0);
    const QString target = Dir.File(QStringLiteral("out.wav"));
    PickInput(source);
    SetTargets(2, QStringLiteral("44100"), 16, false);

    // A target that cannot be created.
    PickOutput(Dir.File(QStringLiteral("no-such-folder/out.wav")));
    QStringList messages = Convert();
    EXPECT_EQ(messages.size(), 1);
    EXPECT_TRUE(Child<QPushButton>("bConvert")->isEnabled());

    // A write that fails half way: the disk is "full" at 64 KiB.
    PickOutput(target);
    {
        // The data is 3 s × 44100 × 2 channels × 2 bytes = 529200 bytes, so the write fails well
        // before the end, at 64 KiB.
        TFileSizeLimit limit(64 * 1024);
        messages = Convert();
    }
    ASSERT_EQ(messages.size(), 1);
    EXPECT_FALSE(messages[0].isEmpty());
    // A failure removes the partly written target.
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_TRUE(Child<QPushButton>("bConvert")->isEnabled());
    EXPECT_TRUE(Child<QPushButton>("bInputFile")->isEnabled());
    EXPECT_EQ(Child<QProgressBar>("ProgressBar1")->value(), 0);

    // The same choices work once there is room.
    EXPECT_TRUE(Convert().isEmpty());
    EXPECT_NEAR(Soxi(QStringLiteral("D"), target).toDouble(), 3.0, 0.001);

    // A failure on an existing file that it overwrote removes it too; one it never touched
    // stays.
    {
        // The target exists from the run before. The failing run overwrites it and must remove it.
        TFileSizeLimit limit(64 * 1024);
        EXPECT_EQ(Convert().size(), 1);
    }
    EXPECT_FALSE(QFile::exists(target));
}

TEST_F(ResampleWavTest, ClosingDuringAConversionStopsItAndLeavesNoTarget) {
    // 20 s of audio, long enough to still be converting when the dialog goes away.
    const QString source = Source(QStringLiteral("src.wav"), 22050, 1, 16, 20.0);
    struct TCase {
        const char* Name;
        bool Destroy; // the dialog freed instead of closed
    };
    for (const TCase c : {TCase{"Close", false}, TCase{"freed", true}}) {
        SCOPED_TRACE(c.Name);
        const QString target = Dir.File(QStringLiteral("out-%1.wav").arg(c.Destroy));
        auto form = std::make_unique<TfrmResample>();
        Prompts.AnswerFiles({source});
        form->bInputFileClick();
        Prompts.AnswerSaveFile(target);
        form->bOutputFileClick();
        form->findChild<QSpinBox*>(QStringLiteral("SpinEdit1"))->setValue(2);
        // Slow steps keep the conversion under way while the dialog goes.
        form->WaveOut()->SetStepDelay(50);
        auto* progress = form->findChild<QProgressBar*>(QStringLiteral("ProgressBar1"));
        // A zero timer fires inside exec()'s event loop, so the conversion starts while the dialog
        // is modal.
        QTimer::singleShot(0, form.get(), [&] {
            form->bConvertClick();
            ASSERT_TRUE(form->Converting());
            // The first progress means the target has been opened, which the next line confirms.
            WaitUntil([&] { return progress->value() > 0; });
            EXPECT_TRUE(QFile::exists(target));
            if (c.Destroy) {
                form.reset();
                QTimer::singleShot(0, [] {});
            } else {
                form->findChild<QPushButton*>(QStringLiteral("bClose"))->click();
            }
        });
        if (!c.Destroy) {
            // Closing during a conversion ends exec() with Rejected, stops the conversion and
            // leaves the writer idle.
            EXPECT_EQ(form->exec(), QDialog::Rejected);
            EXPECT_FALSE(form->Converting());
            EXPECT_EQ(form->WaveOut()->Status(), osIdle);
        } else {
            // In the freed case, `form` becomes null once the timer callback has reset it.
            WaitUntil([&] { return !form; });
        }
        EXPECT_FALSE(QFile::exists(target));
        form.reset();
        QTest::qWait(20); // the stopped pass's own end arrives at nothing
        // Checked again after the wait, so that a late end does not recreate the target.
        EXPECT_FALSE(QFile::exists(target));
    }
}

TEST_F(ResampleWavTest, TheLanguageFilesHoldEveryTextAndGermanIsShown) {
    const TIniFile english(SourceDir() + QStringLiteral("/lang/CLan_English.ini"));
    const TIniFile german(SourceDir() + QStringLiteral("/lang/CLan_German.ini"));
    // Each dialog's keys live in a section named after its object name.
    const QString section = Form.objectName();
    // English must match the shown text exactly, and the "<missing>" default makes an absent key
    // fail visibly. German only has to be non-empty.
    auto check = [&](const QString& key, const QString& text) {
        EXPECT_EQ(english.ReadString(section, key, QStringLiteral("<missing>")), text)
            << key.toStdString();
        EXPECT_FALSE(german.ReadString(section, key, {}).isEmpty()) << key.toStdString();
    };
    check(section, Form.windowTitle());
    // Labels without text are skipped, because they have no fixed caption to translate.
    for (QLabel* w : Form.findChildren<QLabel*>())
        if (!w->text().isEmpty())
            check(w->objectName(), w->text());
    for (QPushButton* w : Form.findChildren<QPushButton*>())
        check(w->objectName(), w->text());
    for (QGroupBox* w : Form.findChildren<QGroupBox*>())
        check(w->objectName(), w->title());
    auto* encoding = Child<QComboBox>("ComboBox1");
    // The encoding items are keyed "ComboBox1_Item0" and "ComboBox1_Item1".
    for (int i = 0; i < encoding->count(); ++i)
        check(QStringLiteral("ComboBox1_Item%1").arg(i), encoding->itemText(i));
    // The two resource strings must exist in both languages.
    for (const char* key : {"RES_Resample_Rate", "RES_Resample_Adpcm"}) {
        EXPECT_FALSE(
            english.ReadString(QStringLiteral("ResourceString"), QString::fromLatin1(key), {})
                .isEmpty());
        EXPECT_FALSE(
            german.ReadString(QStringLiteral("ResourceString"), QString::fromLatin1(key), {})
                .isEmpty());
    }

    // The German file is placed in the program folder, and the option is set before the dialog
    // below is constructed, so that dialog loads German.
    CopyLanguageFile(QStringLiteral("German"), Program.Path());
    AppOptions.Options.Lan = QStringLiteral("German");
    TfrmResample form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("WAV zu WAV"));
    EXPECT_EQ(form.findChild<QPushButton*>(QStringLiteral("bConvert"))->text(),
              QStringLiteral("Umwandeln"));
    // The rate list is not translated: its entries are numbers.
    EXPECT_EQ(form.findChild<QComboBox*>(QStringLiteral("cbBitSamples"))->currentText(),
              QStringLiteral("44100"));
}

} // namespace
