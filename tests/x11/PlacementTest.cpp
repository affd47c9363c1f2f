// The main window's placement under a window manager: what is stored is the
// outer frame (title bar and borders), a stored frame comes back where it
// was and as large as it was, and a frame stored above the screen comes back
// with its title bar on the screen.
#include "MainWindow.h"

#include "Prompter.h"
#include "SettingsStore.h"
#include "kvODBCUtils.h"

#include <QApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

QString S(const char* s) { return QString::fromUtf8(s); }

struct Stored {
    int left, top, right, bottom;
};

// Starts the window from a stored frame; returns it shown, with the
// manager's frame around it.
std::unique_ptr<TForm1> Start(const QTemporaryDir& dir, TSettingsStore& store, Stored s)
{
    store.WriteInteger(S("Placement"), S("Left"), s.left);
    store.WriteInteger(S("Placement"), S("Top"), s.top);
    store.WriteInteger(S("Placement"), S("Right"), s.right);
    store.WriteInteger(S("Placement"), S("Bottom"), s.bottom);
    auto form = std::make_unique<TForm1>(QStringList{}, dir.path(), &store);
    form->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    // The manager names its frame a moment after the window maps.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->frameGeometry().top() < form->geometry().top(); }, 5000))
        << "no title bar: is a window manager running?";
    QTest::qWait(200);
    return form;
}

class PlacementOnX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), S("xcb"));
        QString error;
        ASSERT_TRUE(StartODBC(&error)) << error.toStdString();
        ASSERT_TRUE(dir.isValid());
        SetPrompter(&prompts);
        store = std::make_unique<TSettingsStore>(QDir(dir.path()).filePath(S("settings.ini")));
    }
    void TearDown() override
    {
        SetPrompter(nullptr);
        EXPECT_TRUE(prompts.Requests().empty()) << "a box came up: " << prompts.Requests()[0].Text.toStdString();
    }
    QTemporaryDir dir;
    TScriptedPrompter prompts;
    std::unique_ptr<TSettingsStore> store;
};

TEST_F(PlacementOnX11, AStoredFrameComesBackWhereItWasAndAsLarge)
{
    auto form = Start(dir, *store, {100, 80, 900, 680});
    // However long the manager took to frame it, the frame ends up as stored.
    (void)QTest::qWaitFor([&] { return form->frameGeometry() == QRect(100, 80, 800, 600); }, 3000);
    const QRect frame = form->frameGeometry();
    EXPECT_EQ(frame.topLeft(), QPoint(100, 80));
    EXPECT_EQ(frame.size(), QSize(800, 600));
    // Closed and opened again, it has neither moved nor grown.
    form->FormClose();
    EXPECT_EQ(store->ReadInteger(S("Placement"), S("Left"), -1), 100);
    EXPECT_EQ(store->ReadInteger(S("Placement"), S("Top"), -1), 80);
    EXPECT_EQ(store->ReadInteger(S("Placement"), S("Right"), -1), 900);
    EXPECT_EQ(store->ReadInteger(S("Placement"), S("Bottom"), -1), 680);
}

TEST_F(PlacementOnX11, AFrameStoredAboveTheScreenHasItsTitleBarOnIt)
{
    auto form = Start(dir, *store, {5000, -120, 5700, 480});
    const QRect avail = form->screen()->availableGeometry();
    const QRect frame = form->frameGeometry();
    EXPECT_GE(frame.top(), avail.top());
    EXPECT_GE(frame.left(), avail.left());
    EXPECT_LE(frame.right(), avail.right());
    EXPECT_LE(frame.bottom(), avail.bottom());
    form->FormClose();
}

}  // namespace
