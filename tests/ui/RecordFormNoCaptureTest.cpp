// Without a sound driver to record from, New says so at once and offers nothing to press.

#include "ui/RecordForm.h"

#include "core/Global.h"
#include "core/Messages.h"
#include "support/ScriptedPrompts.h"
#include "support/TestSupport.h"
#include "ui/NewRecordFileForm.h"

#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

TEST(RecordFormNoCapture, NewShowsTheDeviceError) {
    // Before SDL is first brought up in this process: a driver SDL does not have.
    qputenv("SDL_AUDIODRIVER", "none");
    TScopedProgramFolder folder;
    TScriptedPrompts prompts;
    LoadOptions();
    TfrmRecord form(nullptr, {});
    form.show();
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<TfrmNewRecordFile*>(QApplication::activeModalWidget())) {
            answer.stop();
            dialog->accept();
        }
    });
    answer.start(10);
    form.miNewClick();
    EXPECT_EQ(prompts.Messages(), QStringList{GetMessageText(RES_MCI_Init_Fail)});
    EXPECT_EQ(prompts.Records().back().Icon, TMsgIcon::Error);
    for (auto b : {TfrmRecord::btPlay, TfrmRecord::btStop, TfrmRecord::btRecord})
        EXPECT_FALSE(form.IsButtonEnabled(b)) << b;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Record(NoName)"));
    form.close();
    EXPECT_FALSE(form.isVisible());
}
