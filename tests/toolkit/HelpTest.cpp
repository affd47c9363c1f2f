// Help topics through the help viewer seam.
#include "HtmlHlp.h"
#include "Shell.h"
#include "TestEnv.h"
#include "kvHelpUtils.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
struct THelpFixture : ::testing::Test {
    void SetUp() override
    {
        ResetHtmlHelp();
        SetHelpViewer(&viewer);
        QDir(dir.path()).mkdir(QStringLiteral("sarn"));
        for (const char* page : {"sarn/intro.htm", "sarn/options.htm", "sarn/index.htm"})
            testenv::WriteFile(dir.filePath(QString::fromLatin1(page)), "<html></html>");
        SetHelpFile(dir.filePath(QStringLiteral("sarn")));
    }
    void TearDown() override
    {
        SetHelpViewer(nullptr);
        SetOnHelp({});
        SetHelpFile(QString());
        ResetHtmlHelp();
    }
    QTemporaryDir dir;
    TRecordingHelpViewer viewer;
};
}  // namespace

TEST_F(THelpFixture, TopicLocationsAndThePagesTheyOpen)
{
    EXPECT_EQ(HelpFile(), dir.filePath(QStringLiteral("sarn.chm")));
    EXPECT_EQ(HelpTopicLocation(QStringLiteral("intro")), HelpFile() + QStringLiteral("::/intro.htm"));
    EXPECT_EQ(HelpTopicLocation(QStringLiteral("options|#top")), HelpFile() + QStringLiteral("::/options.htm#top"));

    int hooked = 0;
    SetOnHelp([&](int command, quintptr data) {
        EXPECT_EQ(command, 0);
        EXPECT_EQ(data, 0u);
        ++hooked;
        return false;
    });
    ShowHelpTopic(QStringLiteral("intro"));
    ShowHelpTopic(QStringLiteral("options|#top"));
    ShowHelpTopic(QString());              // the contents
    ShowHelpTopic(QStringLiteral("none"));  // a missing page shows nothing
    EXPECT_EQ(hooked, 4);
    EXPECT_EQ(viewer.Pages, (QStringList{dir.filePath(QStringLiteral("sarn/intro.htm")),
                                         dir.filePath(QStringLiteral("sarn/options.htm#top")),
                                         dir.filePath(QStringLiteral("sarn/index.htm"))}));
    CloseHelp();
    EXPECT_EQ(viewer.Closed, 1);
}

TEST_F(THelpFixture, CloseAllDoesNothingWhenHelpWasNeverUsed)
{
    CloseHelp();
    EXPECT_EQ(viewer.Closed, 0);
    EXPECT_EQ(HtmlHelp(nullptr, QString(), HH_CLOSE_ALL, 0), 0);
    SetHelpFile(dir.filePath(QStringLiteral("other.chm")));  // neither file nor pages exist
    ShowHelpTopic(QStringLiteral("intro"));
    CloseHelp();
    EXPECT_EQ(viewer.Closed, 0);
    EXPECT_TRUE(viewer.Pages.isEmpty());
}

TEST(HelpFile, ExtensionIsAddedOnlyWhenMissing)
{
    SetHelpFile(QStringLiteral("C:\\app\\sarn"));
    EXPECT_EQ(HelpFile(), QStringLiteral("C:\\app\\sarn.chm"));
    SetHelpFile(QStringLiteral("/app/help.html"));
    EXPECT_EQ(HelpFile(), QStringLiteral("/app/help.html"));
    SetHelpFile(QString());
}
