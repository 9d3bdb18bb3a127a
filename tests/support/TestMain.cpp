// Shared main of every test executable: a private program folder, output folder, home and SDL
// audio files for this process, then the Qt application object and the tests.

#include "support/TestSupport.h"

#include <gmock/gmock.h>

#ifdef TRACKMERE_TEST_GUI
#include <QApplication>
using TTestApplication = QApplication;
#else
#include <QCoreApplication>
using TTestApplication = QCoreApplication;
#endif

int main(int argc, char** argv) {
    TTestProcessFolders folders;
    testing::InitGoogleMock(&argc, argv);
    TTestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
