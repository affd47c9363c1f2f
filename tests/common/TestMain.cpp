// Entry point of every test program: a QApplication on the offscreen
// platform, so widgets and dialogs can be made without a display, with the
// desktop services the window program installs.
#include "Desktop.h"

#include <QApplication>
#include <gtest/gtest.h>
#include <cstdlib>

#ifdef SARN_TEST_SQLITE
#include "SqliteMemory.h"
#endif

int main(int argc, char** argv)
{
#ifdef SARN_TEST_SQLITE
    // Tests make their SQLite fixtures themselves, often before an engine
    // of the program has started the library: set it up first, as the
    // program's engines do. SARN_TEST_SQLITE_AS_STARTED leaves that to the
    // engines, for the tests that check they do.
    if (!std::getenv("SARN_TEST_SQLITE_AS_STARTED")) dbengine::SetUpSqlite();
#endif
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    InstallDesktopServices();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
