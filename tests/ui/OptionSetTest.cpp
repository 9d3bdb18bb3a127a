/*
 * Tests the options dialog over a main window that reads two cue images as drives. The fixture
 * builds the main window, then opens a fresh dialog for each look, so every control is loaded anew
 * from AppOptions. Controls are found by object name and driven directly, and the results are
 * compared with the settings, with the options file after SaveOptions, and with the main window's
 * drive, tracks and status. Messages come through scripted prompts, and TModalDialogStep steps in
 * when a main-window command opens the dialog modally.
 */
#include "ui/OptionSet.h"

#include "core/Global.h"
#include "core/IniFile.h"
#include "core/Paths.h"
#include "fixtures/CdImages.h"
#include "jobs/WMAEncodeThread.h"
#include "support/ScriptedPrompts.h"
#include "support/TestSupport.h"
#include "tags/id3.h"
#include "ui/MainForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

int32_t Seconds(int32_t s) {
    // Track lengths for the images are given in seconds and turned into CD sectors here.
    return s * kCDSectorsPerSecond;
}

// Runs once the dialog opened by a main-window command is the modal window, then closes it
// with Cancel if the step left it open, so no test waits for a person.
class TModalDialogStep {
public:
    // The 10 ms timer polls from inside whatever modal loop the command starts. It stops at the
    // first options dialog it sees, so the step runs once, and Shown counts that.
    explicit TModalDialogStep(std::function<void(TOptionSetForm&)> step) : Step_(std::move(step)) {
        QObject::connect(&Timer_, &QTimer::timeout, [this] {
            auto* form = qobject_cast<TOptionSetForm*>(QApplication::activeModalWidget());
            if (!form)
                return;
            Timer_.stop();
            ++Shown;
            Step_(*form);
            // The step may already have closed the dialog with OK. Otherwise Cancel ends the modal
            // loop so the command returns.
            if (form->isVisible())
                form->findChild<QPushButton*>(QStringLiteral("btCancel"))->click();
        });
        Timer_.start(10);
    }
    int Shown = 0;

private:
    std::function<void(TOptionSetForm&)> Step_;
    QTimer Timer_;
};

class OptionSetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Two disc images with three and two audio tracks. The main window takes the first one,
        // and the second serves as another drive.
        First = MakeSparseCueImage(Images.Path(), QStringLiteral("first"),
                                   AudioLayout({Seconds(10), Seconds(12), Seconds(14)}));
        Second = MakeSparseCueImage(Images.Path(), QStringLiteral("second"),
                                    AudioLayout({Seconds(20), Seconds(5)}));
        SetImageDrives({First.Cue, Second.Cue});
        ASSERT_TRUE(QDir().mkpath(Output.Path()));
    }

    void TearDown() override {
        // The dialog is freed before the main window. The dialog is the window's child, so freeing
        // the parent first would destroy it under the unique_ptr.
        Dialog.reset();
        Main.reset();
        qunsetenv("TRACKMERE_CD_IMAGES");
    }

    void StartUp() {
        Main = std::make_unique<TMainForm>();
        Main->show();
        Main->activateWindow();
        // The main window must be active before the dialog opens over it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(Main.get()));
        QTest::qWait(20);
        // Settings the tests can tell apart from the defaults.
        AppOptions.CommonOptions.OutputFolder = Output.Path();
    }

    // A fresh dialog over the main window, shown as the command shows it.
    TOptionSetForm& Open() {
        // The previous dialog is destroyed before a new one is built, so every control is loaded
        // from AppOptions as it now stands.
        Dialog.reset();
        Dialog = std::make_unique<TOptionSetForm>(Main.get());
        Dialog->show();
        Dialog->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(Dialog.get()));
        return *Dialog;
    }

    // A missing child fails with its name, but the test goes on with the null pointer.
    template <typename T> T* Get(const char* name) const {
        T* child = Dialog->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    QComboBox* Combo(const char* name) const { return Get<QComboBox>(name); }
    QCheckBox* Check(const char* name) const { return Get<QCheckBox>(name); }
    QLineEdit* Edit(const char* name) const { return Get<QLineEdit>(name); }
    QPushButton* Button(const char* name) const { return Get<QPushButton>(name); }
    QTabWidget* Pages() const { return Get<QTabWidget>("PageControl1"); }
    void ShowPage(const char* name) const { Pages()->setCurrentWidget(Get<QWidget>(name)); }
    void Ok() const { Button("btOk")->click(); }

    static QStringList Items(const QComboBox* combo) {
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        return items;
    }

    // Everything OK may store: the settings as options.ini holds them, and the tag texts.
    QByteArray Snapshot() const {
        // SaveOptions writes the current settings, so two snapshots are equal only if nothing in
        // AppOptions changed, tag texts included.
        SaveOptions();
        const TCDInfo& d = AppOptions.DiscInfo;
        return ReadFileBytes(OptionsFilePath()) +
               (QStringList{d.Artist, d.Album, d.Year, QString::number(d.Genre), d.Comment}
                    .join(u'|')
                    .toUtf8());
    }

    TScopedProgramFolder Program;
    TTempDir Images;
    TTempDir Output;
    TTestImage First;
    TTestImage Second;
    TScriptedPrompts Prompts;
    std::unique_ptr<TMainForm> Main;
    std::unique_ptr<TOptionSetForm> Dialog;
};

TEST_F(OptionSetTest, SixPagesInOrderTheFirstActiveWithTheirListsAndLimits) {
    StartUp();
    Open();
    EXPECT_EQ(Dialog->windowTitle(), QStringLiteral("Options"));
    QStringList pages;
    for (int i = 0; i < Pages()->count(); ++i)
        pages << Pages()->tabText(i);
    // The six tabs in order, with Output showing first.
    EXPECT_EQ(pages, (QStringList{"Output", "LAME", "OGG", "WMA", "ID3 Tag", "CD-ROM"}));
    EXPECT_EQ(Pages()->currentIndex(), 0);

    EXPECT_EQ(Items(Combo("cbOutputFormat")), (QStringList{"MP3 file(*.MP3)", "WAV file(*.WAV)",
                                                           "OGG file(*.OGG)", "WMA file(*.WMA)"}));
    const QStringList mp3 = {" 32 kbit/s", " 40 kbit/s", " 48 kbit/s", " 56 kbit/s", " 64 kbit/s",
                             " 80 kbit/s", " 96 kbit/s", "112 kbit/s", "128 kbit/s", "160 kbit/s",
                             "192 kbit/s", "224 kbit/s", "256 kbit/s", "320 kbit/s"};
    EXPECT_EQ(Items(Combo("cbBitRate")), mp3);
    EXPECT_EQ(Items(Combo("cbMaxBitRate")), mp3);
    EXPECT_EQ(Items(Combo("cbVBRQuality")),
              (QStringList{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
    EXPECT_EQ(Items(Combo("cbMpegQuality")), (QStringList{"Default", "Faster encode/Lower quality",
                                                          "Slower encode/Higher quality"}));
    EXPECT_EQ(
        Items(Combo("cbStereoMode")),
        (QStringList{"Stereo", "Joint Stereo", "Forced Joint Stereo", "Dual Channels", "Mono"}));
    const QStringList vorbis = {" Default",   " 45 kbit/s", " 48 kbit/s", " 56 kbit/s",
                                " 64 kbit/s", " 80 kbit/s", " 96 kbit/s", "112 kbit/s",
                                "128 kbit/s", "144 kbit/s", "160 kbit/s", "192 kbit/s",
                                "224 kbit/s", "256 kbit/s", "320 kbit/s"};
    for (const char* name : {"cbOggNomBit", "cbOggMaxBit", "cbOggMinBit"})
        EXPECT_EQ(Items(Combo(name)), vorbis) << name;

    const QStringList genres = Items(Combo("ID3genre"));
    // The genre list has 149 entries with an empty one first, and must equal GenreList.
    ASSERT_EQ(genres.size(), 149);
    EXPECT_EQ(genres[0], QString());
    EXPECT_EQ(genres[1], QStringLiteral("A Cappella"));
    EXPECT_EQ(genres[148], QStringLiteral("Vocal"));
    EXPECT_EQ(genres, GenreList());

    // Editable where the user may type; the format, genre and drive lists are pick-only.
    for (const char* name :
         {"cbBitRate", "cbMaxBitRate", "cbVBRQuality", "cbMpegQuality", "cbStereoMode",
          "cbOggNomBit", "cbOggMaxBit", "cbOggMinBit", "cbWMABitrate"})
        EXPECT_TRUE(Combo(name)->isEditable()) << name;
    for (const char* name : {"cbOutputFormat", "ID3genre", "cbCDList"})
        EXPECT_FALSE(Combo(name)->isEditable()) << name;

    auto* spin = Get<QSpinBox>("SpinEdit1");
    EXPECT_EQ(spin->minimum(), 0);
    EXPECT_EQ(spin->maximum(), 100);
    // The spin box's text is read-only, so the value changes only by its arrows.
    EXPECT_TRUE(spin->findChild<QLineEdit*>()->isReadOnly());
    auto* quality = Get<QSlider>("tbCompression");
    EXPECT_EQ(quality->minimum(), 30);
    EXPECT_EQ(quality->maximum(), 100);
    EXPECT_EQ(quality->tickPosition(), QSlider::NoTicks);
    EXPECT_EQ(Edit("ID3artist")->maxLength(), 30);
    EXPECT_EQ(Edit("ID3album")->maxLength(), 30);
    EXPECT_EQ(Edit("ID3year")->maxLength(), 4);
    EXPECT_EQ(Edit("ID3comment")->maxLength(), 30);

    // Label texts end in a full-width colon, U+FF1A, not an ASCII one.
    EXPECT_EQ(Get<QLabel>("Label1")->text(), QStringLiteral("Format\uFF1A"));
    EXPECT_EQ(Get<QLabel>("Label20")->text(), QStringLiteral("Device\uFF1A"));
    // The CD-DB box exists but stays hidden. The drive tests still set it from code.
    EXPECT_FALSE(Check("ckbCDDb")->isVisibleTo(Dialog.get()));
    EXPECT_TRUE(Button("btOk")->isDefault());
}

// Each WMA text names the rate, bit rate and channels of the encoder profile at its index.
TEST_F(OptionSetTest, TheWmaListMatchesTheEncoderProfiles) {
    const QStringList texts = TOptionSetForm::WmaProfileTexts();
    ASSERT_EQ(texts.size(), kWmaProfileCount);
    // The WMA default profile reads 44.1 kHz, 64 kbit/s, stereo. Its index is the one the WMA
    // default button stores, 8.
    EXPECT_EQ(texts[kDefaultWmaProfile], QStringLiteral("44.100 kHz,  64 kbit/s, Stereo"));
    EXPECT_EQ(texts[6], QStringLiteral("44.100 kHz,  96 kbit/s, Stereo"));
    EXPECT_EQ(texts[32], QStringLiteral(" 8.000 kHz,   5 kbit/s, Mono"));
    for (int i = 0; i < kWmaProfileCount; ++i) {
        // Each profile string splits on '_' into bit rate, sample rate and channel count. A
        // channel field of '2' means Stereo, anything else Mono.
        const QStringList profile = QString::fromLatin1(WmaProfiles[size_t(i)]).split(u'_');
        const QStringList parts = texts[i].split(u',');
        ASSERT_EQ(parts.size(), 3) << i;
        EXPECT_EQ(parts[1].trimmed(), profile[0] + QStringLiteral(" kbit/s")) << i;
        // Only the whole part of the kHz text is compared: "44.100" is read as 44.1 and cut to 44.
        EXPECT_EQ(int(parts[0].trimmed().split(u' ')[0].toDouble()), profile[1].toInt()) << i;
        EXPECT_EQ(parts[2].trimmed(),
                  profile[2] == u'2' ? QStringLiteral("Stereo") : QStringLiteral("Mono"))
            << i;
    }
}

TEST_F(OptionSetTest, ShowingLoadsEveryControlFromItsField) {
    StartUp();
    TOptionsSetting& o = AppOptions;
    // The keep-WAV setting shows inverted: true here leaves the box unticked, since the box asks
    // for the WAV to be deleted.
    o.CommonOptions.IsKeepWav = true;
    o.CommonOptions.OutputFormat = 2;
    o.CommonOptions.IsNormalize = false;
    o.CommonOptions.NormalizePercent = 87;
    o.CommonOptions.EnableRipTime = false;
    o.CommonOptions.RipTime = 45;
    // In order these are VBR off, VBR header on, 64 and 256 kbit/s, MPEG quality 2, VBR quality 7
    // and stereo mode 3, as the checks below read them back.
    o.Mp3Options = {false, true, 64, 256, 2, 7, 3};
    // Compression off at position 55, then list indexes 14 for the maximum, 8 for the nominal and
    // 3 for the minimum, which show 320, 128 and 56 kbit/s.
    o.OggOptions = {false, 55, 14, 8, 3};
    // The WMA field holds an index into the profile list, not a rate: 20 selects the 22.050 kHz,
    // 20 kbit/s mono entry.
    o.WMAOptions.BitRate = 20;
    o.ID3.Use = true;
    o.DiscInfo.Artist = QStringLiteral("Ensemble");
    o.DiscInfo.Album = QStringLiteral("Strings");
    o.DiscInfo.Year = QStringLiteral("1999");
    // A genre of -1 selects nothing in the genre list.
    o.DiscInfo.Genre = -1;
    o.DiscInfo.Comment = QStringLiteral("live");
    Open();

    EXPECT_EQ(Edit("editOutputDir")->text(), Output.Path());
    EXPECT_FALSE(Check("ckbKeepWav")->isChecked());
    EXPECT_EQ(Combo("cbOutputFormat")->currentText(), QStringLiteral("OGG file(*.OGG)"));
    EXPECT_FALSE(Check("ckNormalize")->isChecked());
    EXPECT_EQ(Get<QSpinBox>("SpinEdit1")->value(), 87);
    EXPECT_FALSE(Get<QSpinBox>("SpinEdit1")->isEnabled());
    EXPECT_FALSE(Check("cbRipTime")->isChecked());
    EXPECT_EQ(Edit("eRipTime")->text(), QStringLiteral("45"));
    EXPECT_FALSE(Edit("eRipTime")->isEnabled());

    EXPECT_FALSE(Check("ckbSelectVBR")->isChecked());
    EXPECT_TRUE(Check("ckbVBRHead")->isChecked());
    EXPECT_EQ(Combo("cbBitRate")->currentText(), QStringLiteral(" 64 kbit/s"));
    // 64 kbit/s is the fifth entry, index 4, counting from 32.
    EXPECT_EQ(Combo("cbBitRate")->currentIndex(), 4);
    EXPECT_EQ(Combo("cbMaxBitRate")->currentText(), QStringLiteral("256 kbit/s"));
    EXPECT_EQ(Combo("cbMpegQuality")->currentIndex(), 2);
    EXPECT_EQ(Combo("cbVBRQuality")->currentText(), QStringLiteral("7"));
    EXPECT_EQ(Combo("cbStereoMode")->currentText(), QStringLiteral("Dual Channels"));
    EXPECT_FALSE(Check("ckbVBRHead")->isEnabled());
    EXPECT_FALSE(Combo("cbMaxBitRate")->isEnabled());
    EXPECT_FALSE(Combo("cbVBRQuality")->isEnabled());
    EXPECT_TRUE(Combo("cbBitRate")->isEnabled());

    EXPECT_FALSE(Check("cbUseCompress")->isChecked());
    EXPECT_EQ(Get<QSlider>("tbCompression")->value(), 55);
    EXPECT_EQ(Combo("cbOggNomBit")->currentText(), QStringLiteral("128 kbit/s"));
    EXPECT_EQ(Combo("cbOggMaxBit")->currentText(), QStringLiteral("320 kbit/s"));
    EXPECT_EQ(Combo("cbOggMinBit")->currentText(), QStringLiteral(" 56 kbit/s"));
    EXPECT_EQ(Combo("cbWMABitrate")->currentText(), QStringLiteral("22.050 kHz,  20 kbit/s, Mono"));

    EXPECT_TRUE(Check("cbUseID3")->isChecked());
    EXPECT_EQ(Edit("ID3artist")->text(), QStringLiteral("Ensemble"));
    EXPECT_EQ(Edit("ID3album")->text(), QStringLiteral("Strings"));
    EXPECT_EQ(Edit("ID3year")->text(), QStringLiteral("1999"));
    EXPECT_EQ(Combo("ID3genre")->currentIndex(), -1);
    EXPECT_EQ(Edit("ID3comment")->text(), QStringLiteral("live"));

    // The opposite states enable what depends on them.
    o.CommonOptions.IsNormalize = true;
    o.CommonOptions.EnableRipTime = true;
    o.Mp3Options.IsSelectVBR = true;
    // Genre 18 is the list index of "Blues".
    o.DiscInfo.Genre = 18;
    Open();
    EXPECT_TRUE(Get<QSpinBox>("SpinEdit1")->isEnabled());
    EXPECT_TRUE(Edit("eRipTime")->isEnabled());
    for (const char* name : {"ckbVBRHead", "cbMaxBitRate", "cbVBRQuality"})
        EXPECT_TRUE(Get<QWidget>(name)->isEnabled()) << name;
    EXPECT_EQ(Combo("ID3genre")->currentText(), QStringLiteral("Blues"));
}

TEST_F(OptionSetTest, TheBoxesEnableTheirControlsWhenClicked) {
    StartUp();
    AppOptions.CommonOptions.IsNormalize = false;
    AppOptions.CommonOptions.EnableRipTime = false;
    AppOptions.Mp3Options.IsSelectVBR = false;
    Open();
    struct TRule {
        const char* Box;
        const char* Page;
        std::vector<const char*> Followers;
    };
    const TRule rules[] = {
        {"ckNormalize", "TabSheet1", {"SpinEdit1"}},
        {"cbRipTime", "TabSheet1", {"eRipTime"}},
        {"ckbSelectVBR", "TabSheet2", {"ckbVBRHead", "cbMaxBitRate", "cbVBRQuality"}},
    };
    for (const TRule& r : rules) {
        ShowPage(r.Page);
        for (bool ticked : {true, false}) {
            // A real click toggles the box and must switch its followers with it. The second click
            // returns everything to disabled.
            Check(r.Box)->click();
            EXPECT_EQ(Check(r.Box)->isChecked(), ticked) << r.Box;
            for (const char* f : r.Followers)
                EXPECT_EQ(Get<QWidget>(f)->isEnabled(), ticked) << r.Box << " " << f;
        }
    }
}

TEST_F(OptionSetTest, OkStoresEveryControlAndCancelNothing) {
    StartUp();
    Open();
    const QByteArray before = Snapshot();
    // Unticking the delete box stores IsKeepWav as true, as checked after OK below.
    Check("ckbKeepWav")->setChecked(false);
    Combo("cbOutputFormat")->setCurrentIndex(3);
    Check("ckNormalize")->setChecked(true);
    Get<QSpinBox>("SpinEdit1")->setValue(80);
    Check("cbRipTime")->setChecked(true);
    Edit("eRipTime")->setText(QStringLiteral("75"));
    Check("ckbSelectVBR")->setChecked(true);
    Check("ckbVBRHead")->setChecked(true);
    Combo("cbBitRate")->setCurrentIndex(1);         // " 40 kbit/s"
    // Typed text that is not a list entry. Its leading number is what gets stored.
    Combo("cbMaxBitRate")->setEditText("224 kbps"); // typed
    Combo("cbVBRQuality")->setCurrentIndex(2);
    Combo("cbMpegQuality")->setCurrentIndex(1);
    Combo("cbStereoMode")->setCurrentIndex(4);
    Check("cbUseCompress")->setChecked(false);
    Get<QSlider>("tbCompression")->setValue(64);
    Combo("cbOggNomBit")->setCurrentIndex(9);
    Combo("cbOggMaxBit")->setCurrentIndex(12);
    Combo("cbOggMinBit")->setCurrentIndex(1);
    Combo("cbWMABitrate")->setCurrentIndex(0);
    Check("cbUseID3")->setChecked(true);
    Edit("ID3artist")->setText(QStringLiteral("Quartett"));
    Edit("ID3album")->setText(QStringLiteral("Abend"));
    Edit("ID3year")->setText(QStringLiteral("2024"));
    Combo("ID3genre")->setCurrentIndex(96);
    Edit("ID3comment")->setText(QStringLiteral("remastered"));

    // Cancel and Escape store nothing.
    Button("btCancel")->click();
    EXPECT_EQ(Dialog->result(), QDialog::Rejected);
    EXPECT_EQ(Snapshot(), before);

    Open();
    Edit("ID3artist")->setText(QStringLiteral("Quartett"));
    QTest::keyClick(Dialog.get(), Qt::Key_Escape);
    EXPECT_FALSE(Dialog->isVisible());
    EXPECT_EQ(Snapshot(), before);
    EXPECT_NE(AppOptions.DiscInfo.Artist, QStringLiteral("Quartett"));

    Open();
    Combo("cbMaxBitRate")->setEditText("224 kbps");
    // A typed text that matches an entry stores that entry's index, 2.
    Combo("cbVBRQuality")->setEditText("2");        // typed, matches an item
    // A typed text that matches no entry stores index -1.
    Combo("cbStereoMode")->setEditText("Surround"); // typed, matches none
    Check("ckbKeepWav")->setChecked(false);
    Combo("cbOutputFormat")->setCurrentIndex(3);
    Edit("eRipTime")->setText(QStringLiteral("75"));
    Get<QSlider>("tbCompression")->setValue(64);
    Combo("cbOggNomBit")->setCurrentIndex(9);
    Combo("cbWMABitrate")->setCurrentIndex(0);
    Edit("ID3artist")->setText(QStringLiteral("Quartett"));
    Combo("ID3genre")->setCurrentIndex(96);
    // Only the fields changed in this third opening are compared, since the first two openings
    // stored nothing.
    Ok();
    EXPECT_EQ(Dialog->result(), QDialog::Accepted);
    EXPECT_FALSE(Dialog->isVisible());
    const TOptionsSetting& o = AppOptions;
    EXPECT_TRUE(o.CommonOptions.IsKeepWav);
    EXPECT_EQ(o.CommonOptions.OutputFormat, 3);
    EXPECT_EQ(o.CommonOptions.RipTime, 75);
    // "224 kbps" is read as 224, though the list never offered that text.
    EXPECT_EQ(o.Mp3Options.MaxBitRate, 224);
    EXPECT_EQ(o.Mp3Options.VBRQuality, 2);
    EXPECT_EQ(o.Mp3Options.StereoMode, -1);
    EXPECT_EQ(o.OggOptions.CompressPosition, 64);
    EXPECT_EQ(o.OggOptions.NomalBitRate, 9);
    // Profile index 0 from the WMA list.
    EXPECT_EQ(o.WMAOptions.BitRate, 0);
    EXPECT_EQ(o.DiscInfo.Artist, QStringLiteral("Quartett"));
    EXPECT_EQ(o.DiscInfo.Genre, 96);
    EXPECT_TRUE(Prompts.Messages().isEmpty());
}

TEST_F(OptionSetTest, EveryFieldReachesItsSettingOnOk) {
    StartUp();
    Open();
    Check("ckNormalize")->setChecked(true);
    Get<QSpinBox>("SpinEdit1")->setValue(80);
    Check("ckbSelectVBR")->setChecked(true);
    Check("ckbVBRHead")->setChecked(true);
    Combo("cbBitRate")->setCurrentIndex(1);
    Combo("cbMpegQuality")->setCurrentIndex(1);
    Check("cbUseCompress")->setChecked(false);
    Combo("cbOggMaxBit")->setCurrentIndex(12);
    Combo("cbOggMinBit")->setCurrentIndex(1);
    Check("cbUseID3")->setChecked(true);
    Edit("ID3album")->setText(QStringLiteral("Abend"));
    Edit("ID3year")->setText(QStringLiteral("2024"));
    Edit("ID3comment")->setText(QStringLiteral("remastered"));
    Ok();
    const TOptionsSetting& o = AppOptions;
    EXPECT_TRUE(o.CommonOptions.IsNormalize);
    EXPECT_EQ(o.CommonOptions.NormalizePercent, 80);
    EXPECT_TRUE(o.Mp3Options.IsSelectVBR);
    EXPECT_TRUE(o.Mp3Options.IsVBRHead);
    // Index 1 of the bit-rate list is " 40 kbit/s", stored as the number 40.
    EXPECT_EQ(o.Mp3Options.BitRate, 40);
    EXPECT_EQ(o.Mp3Options.MpegQuality, 1);
    EXPECT_FALSE(o.OggOptions.IsUseCompress);
    EXPECT_EQ(o.OggOptions.MaxBitRate, 12);
    EXPECT_EQ(o.OggOptions.MinBitRate, 1);
    EXPECT_TRUE(o.ID3.Use);
    EXPECT_EQ(o.DiscInfo.Album, QStringLiteral("Abend"));
    EXPECT_EQ(o.DiscInfo.Year, QStringLiteral("2024"));
    EXPECT_EQ(o.DiscInfo.Comment, QStringLiteral("remastered"));
    // The output folder was not touched, so it keeps what StartUp set.
    EXPECT_EQ(o.CommonOptions.OutputFolder, Output.Path());
}

// A fresh user's first OK keeps the proposed output folder: it is made, not refused. Any other
// missing folder is still refused (above).
TEST_F(OptionSetTest, TheProposedOutputFolderIsMadeWhenTaken) {
    StartUp();
    // The default folder must not exist yet, or the test would not show that OK makes it.
    const QString proposed = DefaultOutputFolder();
    ASSERT_FALSE(QFileInfo::exists(proposed));
    AppOptions.CommonOptions.OutputFolder = proposed;
    Open();
    Prompts.Clear();
    Ok();
    EXPECT_TRUE(Prompts.Messages().isEmpty());
    EXPECT_FALSE(Dialog->isVisible());
    // OK created the folder and kept the path as proposed.
    EXPECT_TRUE(QFileInfo(proposed).isDir());
    EXPECT_EQ(AppOptions.CommonOptions.OutputFolder, proposed);
}

// The encoders box shows the setting, keeps to 1..16 and is stored with the others.
TEST_F(OptionSetTest, TheEncodersBoxShowsKeepsToItsRangeAndIsSavedAndLoaded) {
    StartUp();
    AppOptions.CommonOptions.Encoders = 5;
    Open();
    auto* box = Get<QSpinBox>("seEncoders");
    EXPECT_EQ(box->value(), 5);
    EXPECT_EQ(box->minimum(), 1);
    EXPECT_EQ(box->maximum(), kMaxEncoders);
    // Values outside 1..kMaxEncoders are clamped: 0 becomes 1 and 99 becomes the maximum.
    box->setValue(0);
    EXPECT_EQ(box->value(), 1);
    box->setValue(99);
    EXPECT_EQ(box->value(), kMaxEncoders);
    box->setValue(3);
    Button("btCancel")->click();
    // Cancel leaves the earlier 5 in place even though the box showed 3.
    EXPECT_EQ(AppOptions.CommonOptions.Encoders, 5);

    Open();
    Get<QSpinBox>("seEncoders")->setValue(3);
    Ok();
    EXPECT_EQ(AppOptions.CommonOptions.Encoders, 3);
    SaveOptions();
    // A different value is set before loading, so the 3 read back comes from the file.
    AppOptions.CommonOptions.Encoders = 9;
    LoadOptions();
    EXPECT_EQ(AppOptions.CommonOptions.Encoders, 3);
    Open();
    EXPECT_EQ(Get<QSpinBox>("seEncoders")->value(), 3);
    Button("btCancel")->click();
}

TEST_F(OptionSetTest, AMissingFolderIsNamedAsTypedAndNothingIsStored) {
    StartUp();
    const QString stored = Output.Path();
    const QString typed = Output.Path() + QStringLiteral("/not here");
    // The check runs with the Output page showing and with another page showing, to test where
    // focus lands.
    for (const char* page : {"TabSheet1", "TabSheet6"}) {
        Open();
        const QByteArray before = Snapshot();
        Edit("editOutputDir")->setText(typed);
        Edit("ID3artist")->setText(QStringLiteral("Changed"));
        // Focus is taken from the field first, so landing on it afterwards shows the dialog put it
        // there.
        Edit("editOutputDir")->clearFocus();
        ShowPage(page);
        Prompts.Clear();
        Ok();
        // The message names the folder exactly as typed, a comma, then the reason.
        ASSERT_EQ(Prompts.Messages(),
                  QStringList{typed + QStringLiteral(",The output directory does not exist.")});
        EXPECT_EQ(Prompts.Records().back().Icon, TMsgIcon::Error);
        EXPECT_TRUE(Dialog->isVisible());
        // The artist typed on another page is not stored either. The refusal comes before anything
        // is written.
        EXPECT_EQ(Snapshot(), before);
        EXPECT_EQ(AppOptions.CommonOptions.OutputFolder, stored);
        // The field is focused only when its page is the one showing.
        EXPECT_EQ(Dialog->focusWidget() == Edit("editOutputDir"), QByteArray(page) == "TabSheet1")
            << page;
    }
}

TEST_F(OptionSetTest, TheSongLengthMustBeADecimalNumberOtherThanMinus100) {
    StartUp();
    struct TCase {
        const char* Text;
        bool Accepted;
        int32_t Stored;
    };
    // Only a plain decimal integer is accepted, negatives included, with -100 refused. Empty text,
    // fractions, hex and a number too large for 32 bits are refused too.
    const TCase cases[] = {
        {"30", true, 30},   {"0", true, 0},     {"-5", true, -5},
        {"-100", false, 0}, {"abc", false, 0},  {"", false, 0},
        {"12.5", false, 0}, {"0x1F", false, 0}, {"99999999999", false, 0},
    };
    for (const TCase& c : cases) {
        // Each case starts from 7, so a refusal can be seen to leave the setting untouched.
        AppOptions.CommonOptions.RipTime = 7;
        Open();
        Prompts.Clear();
        Edit("eRipTime")->setText(QString::fromLatin1(c.Text));
        Ok();
        if (c.Accepted) {
            EXPECT_TRUE(Prompts.Messages().isEmpty()) << c.Text;
            EXPECT_EQ(AppOptions.CommonOptions.RipTime, c.Stored) << c.Text;
        } else {
            EXPECT_EQ(Prompts.Messages(),
                      QStringList{QStringLiteral("Please check the song length to extract.")})
                << c.Text;
            EXPECT_EQ(Prompts.Records().back().Icon, TMsgIcon::Error);
            EXPECT_TRUE(Dialog->isVisible()) << c.Text;
            EXPECT_EQ(AppOptions.CommonOptions.RipTime, 7) << c.Text;
        }
    }
}

TEST_F(OptionSetTest, ALengthTypedWithTheBoxUntickedIsStoredButNotEnabled) {
    StartUp();
    AppOptions.CommonOptions.EnableRipTime = true;
    Open();
    Check("cbRipTime")->setChecked(false);
    Edit("eRipTime")->setText(QStringLiteral("30"));
    // The number is stored even though the box stays unticked, and the enable flag follows the
    // box.
    Ok();
    EXPECT_EQ(AppOptions.CommonOptions.RipTime, 30);
    EXPECT_FALSE(AppOptions.CommonOptions.EnableRipTime);
}

// A bit-rate text that does not start with a number stops OK before anything is stored.
TEST_F(OptionSetTest, ABadBitRateIsNamedAndNothingIsStored) {
    StartUp();
    struct TCase {
        const char* Box;
        const char* Text;
        const char* Message;
    };
    // The first three characters of the text, trimmed, are read as an integer, and the message
    // quotes them. For example, " k128" gives "k1" and "9x9 kbit/s" gives "9x9".
    const TCase cases[] = {
        {"cbBitRate", "abc kbit/s", "'abc' is not a valid integer value"},
        {"cbBitRate", "", "'' is not a valid integer value"},
        {"cbMaxBitRate", "9x9 kbit/s", "'9x9' is not a valid integer value"},
        {"cbMaxBitRate", " k128", "'k1' is not a valid integer value"},
    };
    for (const TCase& c : cases) {
        Open();
        const QByteArray before = Snapshot();
        // Fields before and after the bit rates, all changed.
        Edit("editOutputDir")->setText(Images.Path());
        Check("ckNormalize")->toggle();
        Check("ckbSelectVBR")->setChecked(true);
        Combo("cbStereoMode")->setCurrentIndex(4);
        Edit("ID3artist")->setText(QStringLiteral("Changed"));
        ShowPage("TabSheet2");
        Combo(c.Box)->setEditText(QString::fromLatin1(c.Text));
        Prompts.Clear();
        Ok();
        EXPECT_EQ(Prompts.Messages(), QStringList{QString::fromLatin1(c.Message)}) << c.Text;
        EXPECT_EQ(Prompts.Records().back().Icon, TMsgIcon::Error);
        EXPECT_TRUE(Dialog->isVisible());
        EXPECT_EQ(Snapshot(), before) << c.Text;
        // Focus goes to the box that holds the bad text.
        EXPECT_EQ(Dialog->focusWidget(), Combo(c.Box)) << c.Text;
    }
    // A number in the first three characters is enough.
    Open();
    Combo("cbBitRate")->setEditText(QStringLiteral("96"));
    // "  8 kbit/s" gives "  8" in its first three characters, trimmed to 8.
    Combo("cbMaxBitRate")->setEditText(QStringLiteral("  8 kbit/s"));
    Ok();
    EXPECT_EQ(AppOptions.Mp3Options.BitRate, 96);
    EXPECT_EQ(AppOptions.Mp3Options.MaxBitRate, 8);
}

// What the bit-rate boxes show is read back unchanged, whatever number the settings held.
TEST_F(OptionSetTest, StoredBitRatesComeBackUnchangedThroughOk) {
    StartUp();
    // Values not in the list are kept as well, among them 999, 0 and -5. Each one is shown and
    // then read back by OK with no message.
    for (int32_t kbps : {8, 64, 128, 320, 999, 0, -5}) {
        AppOptions.Mp3Options.BitRate = kbps;
        AppOptions.Mp3Options.MaxBitRate = kbps;
        Open();
        Prompts.Clear();
        Ok();
        EXPECT_TRUE(Prompts.Messages().isEmpty()) << kbps;
        EXPECT_EQ(AppOptions.Mp3Options.BitRate, kbps);
        EXPECT_EQ(AppOptions.Mp3Options.MaxBitRate, kbps);
    }
}

TEST_F(OptionSetTest, TheDefaultButtonsSetTheLameAndWmaDefaults) {
    StartUp();
    AppOptions.Mp3Options = {true, true, 40, 160, 2, 9, 4};
    AppOptions.WMAOptions.BitRate = 30;
    Open();
    ShowPage("TabSheet2");
    Button("bDefault")->click();
    EXPECT_FALSE(Check("ckbSelectVBR")->isChecked());
    EXPECT_FALSE(Check("ckbVBRHead")->isChecked());
    EXPECT_FALSE(Combo("cbMaxBitRate")->isEnabled());
    EXPECT_FALSE(Combo("cbVBRQuality")->isEnabled());
    EXPECT_EQ(Combo("cbBitRate")->currentText(), QStringLiteral("128 kbit/s"));
    // The maximum box is disabled with VBR off, yet its text is still reset to 320 kbit/s.
    EXPECT_EQ(Combo("cbMaxBitRate")->currentText(), QStringLiteral("320 kbit/s"));
    EXPECT_EQ(Combo("cbMpegQuality")->currentText(), QStringLiteral("Default"));
    EXPECT_EQ(Combo("cbStereoMode")->currentText(), QStringLiteral("Joint Stereo"));
    ShowPage("TabSheet5");
    Button("bWMADefault")->click();
    EXPECT_EQ(Combo("cbWMABitrate")->currentText(),
              QStringLiteral("44.100 kHz,  64 kbit/s, Stereo"));
    // Nothing is stored until OK.
    EXPECT_EQ(AppOptions.Mp3Options.BitRate, 40);
    EXPECT_EQ(AppOptions.WMAOptions.BitRate, 30);

    Ok();
    const TMp3Options& mp3 = AppOptions.Mp3Options;
    EXPECT_FALSE(mp3.IsSelectVBR);
    EXPECT_FALSE(mp3.IsVBRHead);
    EXPECT_EQ(mp3.BitRate, 128);
    EXPECT_EQ(mp3.MaxBitRate, 320);
    // The default stores VBR quality 4, MPEG quality index 0 and stereo mode index 1, which is
    // Joint Stereo.
    EXPECT_EQ(mp3.VBRQuality, 4);
    EXPECT_EQ(mp3.MpegQuality, 0);
    EXPECT_EQ(mp3.StereoMode, 1);
    // The WMA default selects profile index 8.
    EXPECT_EQ(AppOptions.WMAOptions.BitRate, 8);
}

TEST_F(OptionSetTest, BrowseStartsInTheTypedFolderOrTheProgramFolder) {
    StartUp();
    Open();
    const QString title = QStringLiteral("Please select the directory to save mp3 and wav file");
    struct TCase {
        QString Typed;
        QString Start;
        // The starting folder is the typed one if it exists. A missing or empty one starts in the
        // program folder.
        QString Answer; // empty: the user cancels
        QString After;
    };
    const QString missing = Output.Path() + QStringLiteral("/missing");
    const TCase cases[] = {
        {Output.Path(), Output.Path(), Images.Path(), Images.Path()},
        {missing, Program.Path(), {}, missing},
        {{}, Program.Path(), Output.Path(), Output.Path()},
    };
    for (const TCase& c : cases) {
        Edit("editOutputDir")->setText(c.Typed);
        Prompts.Clear();
        Prompts.AnswerFolder(c.Answer);
        Button("btBrowser")->click();
        ASSERT_EQ(Prompts.Records().size(), 1u);
        EXPECT_EQ(Prompts.Records()[0].Kind, TScriptedPrompts::TKind::PickFolder);
        EXPECT_EQ(Prompts.Records()[0].Text, title);
        EXPECT_EQ(Prompts.Records()[0].Folder, c.Start);
        EXPECT_EQ(Edit("editOutputDir")->text(), c.After);
    }
    // Browsing only fills the field. Nothing reaches the settings without OK.
    EXPECT_EQ(AppOptions.CommonOptions.OutputFolder, Output.Path());
}

TEST_F(OptionSetTest, TheDrivePageListsEveryDriveEachTimeItIsShown) {
    StartUp();
    AppOptions.CDOptions.Index = 1;
    Open();
    // The drive list is filled only when its page is first shown, so it is still empty here.
    EXPECT_EQ(Combo("cbCDList")->count(), 0); // not filled before the page shows
    ShowPage("TabSheet3");
    EXPECT_EQ(Items(Combo("cbCDList")), (QStringList{QStringLiteral("IMAGE   first.cue"),
                                                     QStringLiteral("IMAGE   second.cue")}));
    // The remembered index 1 selects the second image.
    EXPECT_EQ(Combo("cbCDList")->currentIndex(), 1);

    // Shown again after the drives changed: listed anew.
    ShowPage("TabSheet1");
    const TTestImage third = MakeSparseCueImage(
        Images.Path(), QStringLiteral("a-very-long-image-name"), AudioLayout({Seconds(3)}));
    SetImageDrives({third.Cue});
    ShowPage("TabSheet3");
    // Each entry is "IMAGE   " followed by the image name cut to 16 characters, so
    // "a-very-long-image-name.cue" becomes "a-very-long-imag".
    EXPECT_EQ(Items(Combo("cbCDList")), QStringList{QStringLiteral("IMAGE   a-very-long-imag")});
    // The remembered index is beyond the list: the first drive is offered.
    EXPECT_EQ(Combo("cbCDList")->currentIndex(), 0);
}

TEST_F(OptionSetTest, OkWithoutTheDrivePageKeepsTheDriveAndStoresIndexMinusOne) {
    StartUp();
    AppOptions.CDOptions.Index = 1;
    const HCDROM handle = Main->CDHandle();
    ASSERT_NE(handle, 0);
    ASSERT_EQ(Main->TrackCount(), 3);
    Main->SetStatusText(QStringLiteral("untouched"));
    Open();
    Ok();
    // The drive list was never filled, so its current index -1 is what OK stores. The main window
    // keeps its drive, tracks and status.
    EXPECT_EQ(AppOptions.CDOptions.Index, -1);
    EXPECT_EQ(Main->CDHandle(), handle);
    EXPECT_EQ(Main->TrackCount(), 3);
    EXPECT_EQ(Main->StatusText(), QStringLiteral("untouched"));
}

TEST_F(OptionSetTest, TheSameDriveClosesWithoutTouchingTheMainWindow) {
    StartUp();
    // Stored -1 and stored 0 both show the first drive, the one already open.
    for (int32_t stored : {-1, 0}) {
        AppOptions.CDOptions.Index = stored;
        const HCDROM handle = Main->CDHandle();
        const QString idle = Main->IdleStatusText();
        Main->SetStatusText(QStringLiteral("untouched"));
        // A renamed track title that survives OK shows the tracks were not reloaded.
        Main->SetTrackTitle(0, QStringLiteral("Renamed"));
        Open();
        ShowPage("TabSheet3");
        EXPECT_EQ(Combo("cbCDList")->currentIndex(), 0);
        Ok();
        EXPECT_EQ(Dialog->result(), QDialog::Accepted);
        EXPECT_EQ(AppOptions.CDOptions.Index, 0);
        EXPECT_EQ(Main->CDHandle(), handle);
        EXPECT_EQ(Main->StatusText(), QStringLiteral("untouched"));
        EXPECT_EQ(Main->IdleStatusText(), idle);
        EXPECT_EQ(Main->TrackTitle(0), QStringLiteral("Renamed"));
    }
}

TEST_F(OptionSetTest, AnotherDriveLoadsItsTracksAndTheOldHandleIsClosed) {
    StartUp();
    const HCDROM previous = Main->CDHandle();
    ASSERT_NE(previous, 0);
    ASSERT_EQ(Main->TrackCount(), 3);
    Open();
    ShowPage("TabSheet3");
    Combo("cbCDList")->setCurrentIndex(1);
    Ok();
    EXPECT_FALSE(Dialog->isVisible());
    EXPECT_EQ(AppOptions.CDOptions.Index, 1);
    const HCDROM current = Main->CDHandle();
    EXPECT_NE(current, 0);
    EXPECT_NE(current, previous);
    ASSERT_EQ(Main->TrackCount(), 2);
    EXPECT_EQ(Main->TrackTitle(0), QStringLiteral("Track01"));
    EXPECT_EQ(Main->StatusText(), QStringLiteral("IMAGE   second.cue"));
    EXPECT_EQ(Main->IdleStatusText(), Main->StatusText());
    // The old drive was given back, and the new handle reads the second disc.
    EXPECT_FALSE(CloseCDHandle(previous));
    // A fresh handle on image drive 1 must give the same disc id as the main window's new handle.
    EXPECT_EQ(Main->GetDiscId(), [&] {
        TCDHandle h(OpenImageDrive(1));
        return GetDiscId(h);
    }());

    // Back to the first drive; the CD-DB flag alone also reopens the drive.
    Open();
    ShowPage("TabSheet3");
    EXPECT_EQ(Combo("cbCDList")->currentIndex(), 1);
    Combo("cbCDList")->setCurrentIndex(0);
    Ok();
    EXPECT_EQ(Main->TrackCount(), 3);
    EXPECT_FALSE(CloseCDHandle(current));

    // Ticking the CD-DB box alone also reopens the drive, so the handle changes even though the
    // drive stays the same.
    const HCDROM beforeFlag = Main->CDHandle();
    Open();
    ShowPage("TabSheet3");
    Check("ckbCDDb")->setChecked(true);
    Ok();
    EXPECT_TRUE(AppOptions.CDOptions.CDDb);
    EXPECT_NE(Main->CDHandle(), beforeFlag);
    EXPECT_NE(Main->CDHandle(), 0);
    EXPECT_FALSE(CloseCDHandle(beforeFlag));
    EXPECT_EQ(Main->TrackCount(), 3);
    EXPECT_TRUE(Prompts.Messages().isEmpty());
}

TEST_F(OptionSetTest, PlaybackOfTheOldDiscStopsWhenAnotherDriveIsChosen) {
    StartUp();
    // The first track is selected so the play command has something to play.
    Main->findChild<QTreeWidget*>(QStringLiteral("ListView1"))
        ->setCurrentItem(
            Main->findChild<QTreeWidget*>(QStringLiteral("ListView1"))->topLevelItem(0));
    Main->aPlayExecute();
    ASSERT_TRUE(Main->IsPlaying());
    Open();
    ShowPage("TabSheet3");
    Combo("cbCDList")->setCurrentIndex(1);
    Ok();
    EXPECT_FALSE(Main->IsPlaying());
    EXPECT_EQ(Main->TrackCount(), 2);
    EXPECT_EQ(Main->StatusText(), QStringLiteral("IMAGE   second.cue"));
    // The status is read again after 100 ms, so nothing left from the stopped playback overwrites
    // it.
    QTest::qWait(100);
    EXPECT_EQ(Main->StatusText(), QStringLiteral("IMAGE   second.cue"));
    EXPECT_TRUE(Prompts.Messages().isEmpty());
}

TEST_F(OptionSetTest, ADriveThatCannotBeOpenedLeavesTheWindowWithoutAHandle) {
    StartUp();
    const HCDROM previous = Main->CDHandle();
    Open();
    ShowPage("TabSheet3");
    Combo("cbCDList")->setCurrentIndex(1);
    // The drive disappears between the listing and OK.
    SetImageDrives({First.Cue});
    Ok();
    // The old handle is closed and no new one is opened. The main window is left with 0 and an
    // error in its status text.
    EXPECT_EQ(Main->CDHandle(), 0);
    EXPECT_EQ(Main->StatusText(),
              QStringLiteral("CD device information error in your configration!"));
    EXPECT_FALSE(CloseCDHandle(previous));
}

TEST_F(OptionSetTest, TheCommandOpensTheDialogFromItsShortcutAndToolbarButton) {
    StartUp();
    // Way 0 is Ctrl+O. Ways 1 and 2 use the toolbar button. Only way 2 presses OK, so its comment
    // alone is stored.
    for (int way = 0; way < 3; ++way) {
        TModalDialogStep step([&](TOptionSetForm& form) {
            // Opened by the command, the dialog is modal and parented to the main window.
            EXPECT_EQ(form.parentWidget(), Main.get());
            EXPECT_TRUE(form.isModal());
            form.findChild<QLineEdit*>(QStringLiteral("ID3comment"))
                ->setText(QStringLiteral("via ") + QString::number(way));
            if (way == 2)
                form.findChild<QPushButton*>(QStringLiteral("btOk"))->click();
        });
        if (way == 0)
            QTest::keyClick(Main.get(), Qt::Key_O, Qt::ControlModifier);
        else
            Main->findChild<QToolButton*>(QStringLiteral("tbOptions"))->click();
        EXPECT_EQ(step.Shown, 1) << way;
    }
    EXPECT_EQ(AppOptions.DiscInfo.Comment, QStringLiteral("via 2"));
    // Every dialog was closed, by OK or by the step's Cancel, before the loop ended.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// What OK stores lives in memory until the main window closes, then comes back at the next
// start; the tag texts go to the disc's section of the catalogue.
TEST_F(OptionSetTest, SettingsReachTheFilesAtShutdownAndComeBack) {
    StartUp();
    const QString id = Main->GetDiscId();
    ASSERT_FALSE(id.isEmpty());
    Open();
    Edit("editOutputDir")->setText(Output.Path());
    Combo("cbOutputFormat")->setCurrentIndex(2);
    Check("ckNormalize")->setChecked(true);
    Get<QSpinBox>("SpinEdit1")->setValue(90);
    Combo("cbBitRate")->setCurrentIndex(10);
    Combo("cbWMABitrate")->setCurrentIndex(3);
    Get<QSlider>("tbCompression")->setValue(77);
    Edit("ID3artist")->setText(QStringLiteral("Ensemble"));
    Edit("ID3year")->setText(QStringLiteral("2001"));
    Combo("ID3genre")->setCurrentIndex(118);
    ShowPage("TabSheet3");
    Ok();
    // OK stores only in memory, so the options file is not yet written.
    EXPECT_FALSE(QFileInfo::exists(OptionsFilePath()));

    Dialog.reset();
    Main->close();
    Main.reset();
    const TIniFile options(OptionsFilePath());
    EXPECT_EQ(options.ReadString("CommonOptions", "OutputFolder", {}), Output.Path());
    EXPECT_EQ(options.ReadInteger("CommonOptions", "OutputFormat", -9), 2);
    EXPECT_EQ(options.ReadInteger("Mp3Options", "BitRate", -9), 192);
    EXPECT_EQ(options.ReadInteger("WMAOptions", "BitRate", -9), 3);
    // The drive page was shown with the first drive current, so index 0 is stored.
    EXPECT_EQ(options.ReadInteger("CDOptions", "Index", -9), 0);
    const TIniFile catalogue(DiscInfoFilePath());
    EXPECT_EQ(catalogue.ReadString(id, "Artist", {}), QStringLiteral("Ensemble"));
    EXPECT_EQ(catalogue.ReadString(id, "Year", {}), QStringLiteral("2001"));
    EXPECT_EQ(catalogue.ReadInteger(id, "Genre", -9), 118);

    // The settings are reset to defaults, so everything shown afterwards must come from the files.
    AppOptions = TOptionsSetting();
    StartUp();
    Open();
    EXPECT_EQ(Combo("cbOutputFormat")->currentIndex(), 2);
    EXPECT_TRUE(Check("ckNormalize")->isChecked());
    EXPECT_EQ(Get<QSpinBox>("SpinEdit1")->value(), 90);
    // Bit-rate index 10 was stored as 192 and shows as that entry again.
    EXPECT_EQ(Combo("cbBitRate")->currentText(), QStringLiteral("192 kbit/s"));
    EXPECT_EQ(Combo("cbWMABitrate")->currentIndex(), 3);
    EXPECT_EQ(Get<QSlider>("tbCompression")->value(), 77);
    EXPECT_EQ(Edit("ID3artist")->text(), QStringLiteral("Ensemble"));
    // Genre index 118 is "Rock".
    EXPECT_EQ(Combo("ID3genre")->currentText(), QStringLiteral("Rock"));
}

// Every text of the dialog stands in the English file as shown, and the German file has one
// for each; a German dialog is translated when shown, with the settings loaded after.
TEST_F(OptionSetTest, TheDialogShowsItsTextsInTheCurrentLanguage) {
    StartUp();
    const TIniFile english(SourceDir() + QStringLiteral("/lang/CLan_English.ini"));
    const TIniFile german(SourceDir() + QStringLiteral("/lang/CLan_German.ini"));
    const QString section = QStringLiteral("OptionSetForm");
    Open();
    QStringList keys;
    QStringList texts;
    auto add = [&](const QString& key, const QString& text) {
        keys << key;
        texts << text;
    };
    add(section, Dialog->windowTitle());
    // Tab titles use keys of the form "PageControl1_PageN", numbered from 0.
    for (int i = 0; i < Pages()->count(); ++i)
        add(QStringLiteral("PageControl1_Page") + QString::number(i), Pages()->tabText(i));
    for (QLabel* w : Dialog->findChildren<QLabel*>())
        add(w->objectName(), w->text());
    for (QCheckBox* w : Dialog->findChildren<QCheckBox*>())
        add(w->objectName(), w->text());
    for (QPushButton* w : Dialog->findChildren<QPushButton*>())
        add(w->objectName(), w->text());
    for (QGroupBox* w : Dialog->findChildren<QGroupBox*>())
        add(w->objectName(), w->title());
    for (const char* name : {"cbOutputFormat", "cbMpegQuality", "cbStereoMode", "cbOggNomBit",
                             "cbOggMaxBit", "cbOggMinBit"}) {
        QComboBox* combo = Combo(name);
        // Of the Ogg lists only the first entry, " Default", has its own key. The other entries
        // are bit rates that read the same in every language.
        const int count = QByteArray(name).startsWith("cbOgg") ? 1 : combo->count();
        for (int i = 0; i < count; ++i)
            add(QString::fromLatin1(name) + QStringLiteral("_Item") + QString::number(i),
                combo->itemText(i));
    }
    // 1 title, 6 tabs, 22 labels, 8 check boxes, 5 buttons and 3 group boxes. Then 4 format, 3
    // quality and 5 stereo entries, and one Default entry for each of the 3 Ogg lists.
    EXPECT_EQ(keys.size(), 1 + 6 + 22 + 8 + 5 + 3 + (4 + 3 + 5 + 3));
    for (int i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(english.ReadString(section, keys[i], QStringLiteral("<missing>")), texts[i])
            << keys[i].toStdString();
        EXPECT_FALSE(german.ReadString(section, keys[i], {}).isEmpty()) << keys[i].toStdString();
    }

    CopyLanguageFile(QStringLiteral("German"), Program.Path());
    AppOptions.Options.Lan = QStringLiteral("German");
    // These are set before the German dialog opens, so the checks below show that loading the
    // settings comes after the translation.
    AppOptions.Mp3Options.BitRate = 160;
    AppOptions.Mp3Options.StereoMode = 1;
    AppOptions.OggOptions.NomalBitRate = 0;
    Open();
    EXPECT_EQ(Dialog->windowTitle(), QStringLiteral("Optionen"));
    EXPECT_EQ(Pages()->tabText(0), QStringLiteral("Ausgabe"));
    EXPECT_EQ(Check("ckbKeepWav")->text(),
              QStringLiteral("WAV-Datei nach der Verarbeitung löschen"));
    EXPECT_EQ(Button("btCancel")->text(), QStringLiteral("Abbrechen"));
    EXPECT_EQ(Combo("cbBitRate")->currentText(), QStringLiteral("160 kbit/s"));
    EXPECT_EQ(Combo("cbStereoMode")->currentText(), QStringLiteral("Joint Stereo"));
    EXPECT_EQ(Combo("cbOggNomBit")->currentText(), QStringLiteral(" Standard"));
    EXPECT_EQ(Combo("ID3genre")->count(), 149);

    Combo("cbBitRate")->setEditText(QStringLiteral("abc"));
    Ok();
    // The message for a bad bit rate is translated as well.
    EXPECT_EQ(Prompts.Messages(),
              QStringList{QStringLiteral("'abc' ist kein gültiger Ganzzahlwert")});
}

// Tab walks each page from top to bottom, then to OK and Cancel.
TEST_F(OptionSetTest, TheTabOrderFollowsEachPageDownToTheButtons) {
    StartUp();
    Open();
    const QStringList expected = {
        "PageControl1",  "editOutputDir", "btBrowser",   "ckbKeepWav",    "cbOutputFormat",
        "ckNormalize",   "SpinEdit1",     "cbRipTime",   "eRipTime",      "seEncoders",
        "ckbSelectVBR",  "ckbVBRHead",    "cbBitRate",   "cbMaxBitRate",  "cbVBRQuality",
        "cbMpegQuality", "cbStereoMode",  "bDefault",    "cbUseCompress", "tbCompression",
        "cbOggNomBit",   "cbOggMaxBit",   "cbOggMinBit", "cbWMABitrate",  "bWMADefault",
        "cbUseID3",      "ID3artist",     "ID3album",    "ID3year",       "ID3genre",
        "ID3comment",    "cbCDList",      "ckbCDDb",     "btOk",          "btCancel"};
    QStringList chain;
    QWidget* w = Pages();
    // The walk starts at the tab widget and follows the focus chain until it comes back. It keeps
    // the first time each expected name appears and skips inner widgets such as a spin box's line
    // edit.
    do {
        if (expected.contains(w->objectName()) && !chain.contains(w->objectName()))
            chain << w->objectName();
        w = w->nextInFocusChain();
    } while (w != Pages());
    EXPECT_EQ(chain, expected);
}

// Translated texts on pages not yet shown are part of the dialog's size from the start.
TEST_F(OptionSetTest, TheDialogKeepsOneSizeOnEveryPage) {
    StartUp();
    // The German file is copied once. Each language then gets a dialog of its own.
    CopyLanguageFile(QStringLiteral("German"), Program.Path());
    for (const char* lan : {"English", "German"}) {
        AppOptions.Options.Lan = QString::fromLatin1(lan);
        Open();
        QTest::qWait(20);
        // The size is taken on the first page and must stay the same on every other page.
        const QSize size = Dialog->size();
        for (int i = 0; i < Pages()->count(); ++i) {
            Pages()->setCurrentIndex(i);
            QTest::qWait(20);
            EXPECT_EQ(Dialog->size(), size) << lan << " " << i;
        }
    }
}
} // namespace
