#include "Prompter.h"
#include "Shell.h"

#include <gtest/gtest.h>

TEST(Prompter, ScriptedPrompterRecordsRequestsAndAnswersFromItsQueue)
{
    TScriptedPrompter script(mrNo);
    script.Queue({mrYes, mrOk});
    SetPrompter(&script);
    EXPECT_EQ(Prompt({pkConfirmation, QStringLiteral("Confirm"), QStringLiteral("Delete?"), {"Yes", "No"}, {}}), mrYes);
    EXPECT_EQ(Prompt({pkInformation, {}, QStringLiteral("Done"), {}, {}}), mrOk);
    EXPECT_EQ(Prompt({pkError, {}, QStringLiteral("Again"), {}, {}}), mrNo);
    SetPrompter(nullptr);
    ASSERT_EQ(script.Requests().size(), 3u);
    EXPECT_EQ(script.Requests()[0].Kind, pkConfirmation);
    EXPECT_EQ(script.Requests()[0].Text, QStringLiteral("Delete?"));
    EXPECT_EQ(script.Requests()[2].Kind, pkError);
    EXPECT_NE(&CurrentPrompter(), static_cast<TPrompter*>(&script));
}

TEST(Prompter, WithoutDisplayTheDefaultAnswersCancelAsTheCloseBoxWould)
{
    // The test programs run on the offscreen platform: no one could answer a box.
    testing::internal::CaptureStderr();
    int r = Prompt({pkWarning, QStringLiteral("Command line"), QStringLiteral("line1\r\nline2"), {"OK"}, {}});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, mrCancel);
    EXPECT_EQ(err, "Command line: line1\nline2\n");
}

TEST(Prompter, ModalResultsOfCaptions)
{
    EXPECT_EQ(mrNone, 0);
    EXPECT_EQ(mrOk, 1);
    EXPECT_EQ(mrCancel, 2);
    EXPECT_EQ(mrAbort, 3);
    EXPECT_EQ(mrRetry, 4);
    EXPECT_EQ(mrIgnore, 5);
    EXPECT_EQ(mrYes, 6);
    EXPECT_EQ(mrNo, 7);
    EXPECT_EQ(ModalResultOfCaption(QStringLiteral("&Yes")), mrYes);
    EXPECT_EQ(ModalResultOfCaption(QStringLiteral("Cancel")), mrCancel);
    EXPECT_EQ(ModalResultOfCaption(QStringLiteral("Skip")), mrNone);
}

TEST(Shell, SeamsCanBeReplacedAndRestored)
{
    TRecordingShellOpener opener;
    TRecordingBeeper beeper;
    TRecordingHelpViewer help;
    SetShellOpener(&opener);
    SetBeeper(&beeper);
    SetHelpViewer(&help);
    EXPECT_TRUE(ShellOpener().Open(QStringLiteral("out.xls")));
    Beeper().Beep();
    HelpViewer().ShowPage(QStringLiteral("help/options.htm"), QStringLiteral("top"));
    HelpViewer().CloseAll();
    SetShellOpener(nullptr);
    SetBeeper(nullptr);
    SetHelpViewer(nullptr);
    EXPECT_EQ(opener.Opened, QStringList{QStringLiteral("out.xls")});
    EXPECT_EQ(beeper.Count, 1);
    EXPECT_EQ(help.Pages, QStringList{QStringLiteral("help/options.htm#top")});
    EXPECT_EQ(help.Closed, 1);
    EXPECT_NE(&Beeper(), static_cast<TBeeper*>(&beeper));
}
