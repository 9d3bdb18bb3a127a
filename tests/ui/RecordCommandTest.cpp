// The main window's Record command opens the recorder modally; the recorder asks nothing when
// closed untouched.

#include "ui/MainForm.h"

#include "core/Global.h"
#include "fixtures/CdImages.h"
#include "support/ScriptedPrompts.h"
#include "support/TestSupport.h"
#include "ui/RecordForm.h"

#include <QAction>
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

TEST(RecordCommand, CtrlROpensTheRecorder) {
    TScopedProgramFolder program;
    TTempDir images;
    TScriptedPrompts prompts;
    // A one-track image of 75 frames gives the main window a disc to open on.
    SetImageDrives({MakeCueImage(images.Path(), QStringLiteral("disc"), AudioLayout({75})).Cue});
    TMainForm form;
    form.show();
    form.activateWindow();
    // The window must be active for the Ctrl+R key click to reach its shortcut.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));

    auto* action = form.findChild<QAction*>(QStringLiteral("ActionRecord"));
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->shortcut(), QKeySequence(QStringLiteral("Ctrl+R")));
    auto* button = form.findChild<QToolButton*>(QStringLiteral("tbRecord"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("Record"));

    QString caption;
    bool modal = false;
    QTimer watch;
    // The key click blocks inside the recorder's modal loop. This timer fires there, notes the
    // caption and modality, and closes the recorder.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* recorder = qobject_cast<TfrmRecord*>(QApplication::activeModalWidget())) {
            caption = recorder->windowTitle();
            modal = recorder->isModal();
            recorder->close();
        }
    });
    watch.start(10);
    QTest::keyClick(&form, Qt::Key_R, Qt::ControlModifier);
    watch.stop();
    EXPECT_EQ(caption, QStringLiteral("Record"));
    EXPECT_TRUE(modal);
    // Closing the recorder untouched must raise no prompt.
    EXPECT_TRUE(prompts.Messages().isEmpty());
    // Clears the image-drive environment setting for later tests.
    qunsetenv("TRACKMERE_CD_IMAGES");
}
