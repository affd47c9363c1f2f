// The program's message box behind ShowPrompt, and ReplaceButtons on forms
// with standard buttons and with owner-drawn ones.
#include "DialogDriver.h"
#include "KVButton.h"
#include "PromptForm.h"
#include "Prompter.h"
#include "ReplaceButtons.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

using dialogdriver::WhenModal;

namespace {

// The GUI prompter is installed for the test and the previous one restored.
class PromptFormTest : public ::testing::Test {
protected:
    // Installs the member prompter_ for each test; as a member it lives as long as the fixture, so
    // the address handed to SetPrompter stays valid until TearDown.
    void SetUp() override { SetPrompter(&prompter_); }
    // Clears the prompter with nullptr once the test ends, so later tests in the binary do not
    // reach this fixture's prompter_ after it is destroyed.
    void TearDown() override { SetPrompter(nullptr); }
    TPromptFormPrompter prompter_;
};

// Returns the first of the four icon labels that is not hidden, checked in the fixed order prompt,
// exclamation, information, error, or nullptr when all four are hidden.
QLabel* VisibleIcon(const TPromptFrm& f)
{
    for (QLabel* icon : {f.PromptImage(), f.ExclamImage(), f.InfImage(), f.ErrImage()})
        if (!icon->isHidden()) return icon;
    return nullptr;
}

// Uses the primary screen's available geometry; the tests below expect every box to stop 20 pixels
// short of this width.
int ScreenWidth()
{
    return QGuiApplication::primaryScreen()->availableGeometry().width();
}

}  // namespace

// For each kind it checks the visible icon, which buttons show, the Yes caption and the starting
// focus, then presses Esc and reads the answer back through PromptAnswer. In the table, kinds 0 to
// 3 show only the first button with the caption OK, and kind 42 falls back to no icon with Yes and
// No.
TEST(PromptFrm, KindsGiveIconsButtonsFocusAndEscAnswer)
{
    struct Case {
        int kind;
        const char* icon;  // object name of the visible icon, "" none
        bool no, cancel;   // No and Cancel buttons visible
        const char* yesCaption;
        const char* focused;  // button with the focus when shown
        // The PromptAnswer value after Esc; going by ButtonsAndCloseBoxAnswer, 0 is the Yes
        // button's answer, 1 No's and 2 Cancel's.
        int escAnswer;
    } cases[] = {
        {0, "", false, false, "OK", "YesBtn", 0},
        {1, "InfImage", false, false, "OK", "YesBtn", 0},
        {2, "ErrImage", false, false, "OK", "YesBtn", 0},
        {3, "ExclamImage", false, false, "OK", "YesBtn", 0},
        {4, "ExclamImage", true, false, "&Yes", "YesBtn", 1},
        {5, "PromptImage", true, false, "&Yes", "YesBtn", 1},
        {6, "ExclamImage", true, false, "&Yes", "NoBtn", 1},
        // With a Cancel button Esc is Cancel, never No.
        {7, "PromptImage", true, true, "&Yes", "YesBtn", 2},
        {42, "", true, false, "&Yes", "YesBtn", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // A fresh form for each row, so hidden buttons or focus left by one kind cannot carry into
        // the next.
        TPromptFrm f;
        f.Prepare(TPromptBox(c.kind), QStringLiteral("Short message"), ApplicationTitle());
        f.show();
        QLabel* icon = VisibleIcon(f);
        // Compares object names, with an empty QString standing for no visible icon, so a "" row
        // fails if any icon shows.
        EXPECT_EQ(icon ? icon->objectName() : QString(), QString::fromLatin1(c.icon));
        EXPECT_FALSE(f.YesBtn()->isHidden());
        EXPECT_EQ(!f.NoBtn()->isHidden(), c.no);
        EXPECT_EQ(!f.CancelBtn()->isHidden(), c.cancel);
        // The caption is compared as written, so the "&" mnemonic marker in "&Yes" must be present
        // while "OK" has none.
        EXPECT_EQ(f.YesBtn()->text(), QString::fromLatin1(c.yesCaption));
        ASSERT_NE(f.focusWidget(), nullptr);
        EXPECT_EQ(f.focusWidget()->objectName(), QString::fromLatin1(c.focused));
        QTest::keyClick(&f, Qt::Key_Escape);
        // Esc must both close the box and leave a result that PromptAnswer maps to the expected
        // answer.
        EXPECT_FALSE(f.isVisible());
        EXPECT_EQ(TPromptFrm::PromptAnswer(f.result()), c.escAnswer);
    }
}

// Clicks a named button or, for an empty name, closes the window; closing answers 2 even for kind
// 0, whose box has no Cancel button.
TEST(PromptFrm, ButtonsAndCloseBoxAnswer)
{
    struct Case {
        int kind;
        const char* button;  // "" closes the window
        int answer;
    } cases[] = {
        {0, "YesBtn", 0}, {5, "YesBtn", 0},   {5, "NoBtn", 1}, {5, "", 2},
        {7, "CancelBtn", 2}, {7, "NoBtn", 1}, {7, "", 2},      {0, "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << " " << c.button);
        TPromptFrm f;
        f.Prepare(TPromptBox(c.kind), QStringLiteral("Go on?"), ApplicationTitle());
        f.show();
        // Tests only the first character, so the empty string in the table selects the close path.
        if (*c.button)
            f.findChild<TKVButton*>(QString::fromLatin1(c.button))->click();
        else
            f.close();
        EXPECT_FALSE(f.isVisible());
        EXPECT_EQ(TPromptFrm::PromptAnswer(f.result()), c.answer);
    }
}

// The key goes to the focused widget rather than to the form, so the answer shows which button had
// the focus: for pbExclamationNoYes that is No, answer 1.
TEST(PromptFrm, EnterClicksTheFocusedButton)
{
    TPromptFrm f;
    f.Prepare(pbExclamationNoYes, QStringLiteral("Overwrite the file?"), ApplicationTitle());
    f.show();
    QTest::keyClick(f.focusWidget(), Qt::Key_Return);
    EXPECT_EQ(TPromptFrm::PromptAnswer(f.result()), 1);  // No had the focus
}

TEST(PromptFrm, OneLineMessageIsCentredUnderOneOKButton)
{
    TPromptFrm f;
    f.Prepare(pbPlain, QStringLiteral("Done."), ApplicationTitle());
    // One line of text leaves the box at its starting size of 395 by 132.
    EXPECT_EQ(f.size(), QSize(395, 132));
    // Worked: 395 / 2 - 92 / 2 = 197 - 46 = 151, the x that centres a span 92 pixels wide in the
    // box.
    EXPECT_EQ(f.YesBtn()->x(), 395 / 2 - 92 / 2);
    EXPECT_FALSE(f.Label1()->isHidden());
    EXPECT_TRUE(f.Memo1()->isHidden());
    EXPECT_EQ(f.Label1()->text(), QStringLiteral("Done."));
    // The line height comes from the form's font; the label is expected to be exactly one line
    // high.
    const int h = QFontMetrics(f.font()).height();
    EXPECT_EQ(f.Label1()->height(), h);
    // The label is centred in the top 97 pixels; with h = 17 the expected y is 48 - 8 = 40.
    EXPECT_EQ(f.Label1()->y(), 97 / 2 - h / 2);
    // Centred horizontally, but never further left than 8 * 2 + 33 = 49 pixels.
    EXPECT_EQ(f.Label1()->x(), std::max(395 / 2 - f.Label1()->width() / 2, 8 * 2 + 33));
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Sarnith"));
}

// A line that fits the box stays one line, whatever its length, centred
// in the room above the buttons.
TEST(PromptFrm, OneLineMessagesOfAnyLengthStayOneLine)
{
    // Four messages of growing length, each prepared under four kinds, give sixteen boxes.
    for (const char* message : {"Done.", "Output file name required!",
                                "Please enter name for database path.",
                                "There is no enough information to connect databases."}) {
        SCOPED_TRACE(message);
        for (TPromptBox kind : {pbPlain, pbError, pbQuestionYesNo, pbQuestionYesNoCancel}) {
            SCOPED_TRACE(int(kind));
            TPromptFrm f;
            f.Prepare(kind, QString::fromLatin1(message), ApplicationTitle());
            f.show();
            // Metrics are taken from the label's own font, since the label's font can differ from
            // the form's (see ThreeBlanksInARowShowInCourierNew).
            const QFontMetrics fm(f.Label1()->font());
            EXPECT_EQ(f.Label1()->height(), fm.height());
            // The label must be at least as wide as the text's advance, so no wrap cut the line
            // short.
            EXPECT_GE(f.Label1()->width(), fm.horizontalAdvance(QString::fromLatin1(message)));
            // geometry().right() is inclusive in Qt, hence the extra 1 subtracted when measuring
            // the right margin.
            const int left = f.Label1()->x(), right = f.width() - f.Label1()->geometry().right() - 1;
            // Kinds with an icon shift the centre right by 33 + 10 = 43 pixels; pbPlain shifts it
            // by nothing.
            const int iconRoom = kind == pbPlain ? 0 : 33 + 10;
            // Allows one pixel for the rounding that integer halving introduces when centring.
            EXPECT_LE(std::abs((left - iconRoom) - right), 1);
            f.hide();
        }
    }
}

TEST(PromptFrm, LabelWidthFollowsTheIcon)
{
    struct Case {
        int kind;
        int left;  // the label's left; its width reaches 8 pixels short of the right
    } cases[] = {
        {42, 8},  // no icon: the label moves left
        {2, 51},  // error icon
        {5, 51},  // question icon
        {7, 51},  // with Cancel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        TPromptFrm f;
        // Wider than the screen: the box stops at the screen and the text wraps.
        const QFontMetrics fm(f.font());
        const QString word = QStringLiteral("word ");
        QString text;
        while (fm.horizontalAdvance(text) < ScreenWidth() * 3 / 2) text += word;
        text = text.trimmed();
        f.Prepare(TPromptBox(c.kind), text, ApplicationTitle());
        // Two wrapped lines still go in the label, not the memo.
        ASSERT_TRUE(f.Memo1()->isHidden());
        EXPECT_EQ(f.width(), ScreenWidth() - 20);
        // Room for the label: the box width less its left edge and an 8-pixel right margin.
        const int width = f.width() - c.left - 8;
        EXPECT_EQ(f.Label1()->x(), c.left);
        EXPECT_LE(f.Label1()->width(), width);
        // Wrapping at word boundaries may leave at most one word (plus 2 pixels) of that room
        // unused.
        EXPECT_GT(f.Label1()->width(), width - fm.horizontalAdvance(word) - 2);
        // Two lines are two line spacings less one leading, since leading falls only between
        // lines.
        EXPECT_EQ(f.Label1()->height(), 2 * fm.lineSpacing() - fm.leading());
    }
}

// With a caption of its own, even a short message goes to the memo and the box grows by 100
// pixels.
TEST(PromptFrm, OwnCaptionShowsEvenAShortMessageInTheMemo)
{
    TPromptFrm f;
    f.Prepare(pbInformation, QStringLiteral("File saved"), QStringLiteral("Export"));
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Export"));
    EXPECT_TRUE(f.Label1()->isHidden());
    EXPECT_FALSE(f.Memo1()->isHidden());
    EXPECT_TRUE(f.Memo1()->isReadOnly());
    EXPECT_EQ(f.Memo1()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(f.Memo1()->toPlainText(), QStringLiteral("File saved"));
    EXPECT_EQ(f.height(), 132 + 100);
    // The memo fills the room above the buttons: at least half the box's
    // first height and 100 pixels.
    EXPECT_GE(f.Memo1()->height(), 132 / 2 + 100);
    // The memo must end above the buttons.
    EXPECT_LT(f.Memo1()->geometry().bottom(), f.YesBtn()->y());
    EXPECT_EQ(f.Memo1()->x() + f.Memo1()->width(), 395 - 8);
    // The buttons move down by the same 100 pixels, from 97 to 197.
    EXPECT_EQ(f.YesBtn()->y(), 97 + 100);
}

TEST(PromptFrm, TallMessageGoesToTheMemoWithItsLineBreaks)
{
    QString text;
    for (int i = 1; i <= 12; ++i) text += QStringLiteral("line %1\r\n").arg(i);
    TPromptFrm f;
    f.Prepare(pbQuestionYesNoCancel, text, ApplicationTitle());
    EXPECT_TRUE(f.Label1()->isHidden());
    EXPECT_FALSE(f.Memo1()->isHidden());
    // Each CRLF becomes a single newline, so twelve lines give twelve newlines and no carriage
    // returns remain.
    EXPECT_EQ(f.Memo1()->toPlainText().count(QLatin1Char('\n')), 12);
    EXPECT_FALSE(f.Memo1()->toPlainText().contains(QLatin1Char('\r')));
    // Twelve lines give the same 232 = 132 + 100 height as the short memo in
    // OwnCaptionShowsEvenAShortMessageInTheMemo.
    EXPECT_EQ(f.height(), 232);
    for (TKVButton* b : {f.YesBtn(), f.NoBtn(), f.CancelBtn()}) EXPECT_EQ(b->y(), 197);
    // Text in the memo can be selected and copied.
    f.Memo1()->selectAll();
    EXPECT_TRUE(f.Memo1()->textCursor().hasSelection());
}

TEST(PromptFrm, ThreeBlanksInARowShowInCourierNew)
{
    struct Case {
        const char* text;
        bool courier;
    } cases[] = {{"Name   Size\r\na      1", true}, {"Name  Size", false}, {"a\t\tb", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TPromptFrm f;
        f.Prepare(pbPlain, QString::fromLatin1(c.text), ApplicationTitle());
        EXPECT_EQ(f.Label1()->font().family() == QStringLiteral("Courier New"), c.courier);
    }
}

TEST(PromptFrm, WideLineWidensTheBoxAndCentresTheButtons)
{
    struct Case {
        int kind;
    } cases[] = {{0}, {5}, {7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        TPromptFrm f;
        // A box with Cancel starts 92 pixels wider, the same widening ShowCancel shows.
        const int startWidth = c.kind == 7 ? 395 + 92 : 395;
        const QFontMetrics fm(f.font());
        QString text = QStringLiteral("x");
        while (fm.horizontalAdvance(text) < 520) text += QStringLiteral("x");
        // The width is measured in a 334 by 73 rectangle with tab expansion; an unbroken run of x
        // cannot wrap, so it comes out wider than the rectangle.
        const int measured = fm.boundingRect(QRect(0, 0, 334, 73), Qt::TextExpandTabs, text).width();
        f.Prepare(TPromptBox(c.kind), text, ApplicationTitle());
        // Worked: with measured = 520 on a 1920-pixel screen, max(520 + 63, 395) = 583, well under
        // 1900, so cw = 583.
        const int cw = std::min(ScreenWidth() - 20, std::max(measured + 12 + 51, startWidth));
        EXPECT_EQ(f.width(), cw);
        if (c.kind == 0) {
            // For cw = 583 the lone button sits at 291 - 46 = 245, centred.
            EXPECT_EQ(f.YesBtn()->x(), cw / 2 - 46);
        } else if (c.kind == 5) {
            // Two buttons stand 20 pixels either side of the centre.
            EXPECT_EQ(f.YesBtn()->x(), cw / 2 - 92 - 20);
            EXPECT_EQ(f.NoBtn()->x(), cw / 2 + 20);
        } else {
            // With three buttons No is centred and Yes and Cancel sit 40 pixels away on either
            // side.
            EXPECT_EQ(f.NoBtn()->x(), cw / 2 - 46);
            EXPECT_EQ(f.YesBtn()->x(), f.NoBtn()->x() - 92 - 40);
            EXPECT_EQ(f.CancelBtn()->x(), f.NoBtn()->x() + 92 + 40);
        }
    }
}

TEST(PromptFrm, LineWiderThanTheScreenStopsAtTheScreen)
{
    TPromptFrm f;
    // Two thousand letters with no blank form one unbreakable word.
    f.Prepare(pbPlain, QString(2000, QLatin1Char('m')), ApplicationTitle());
    EXPECT_EQ(f.width(), ScreenWidth() - 20);
    // One word that long cannot wrap in the label: the memo breaks it.
    EXPECT_TRUE(f.Label1()->isHidden());
    EXPECT_FALSE(f.Memo1()->isHidden());
}

TEST(PromptFrm, ShowCancelWidensByTheCancelButton)
{
    TPromptFrm f;
    // ShowCancel alone, without Prepare, widens the box by 92 pixels and shows Cancel.
    f.ShowCancel();
    EXPECT_EQ(f.width(), 395 + 92);
    EXPECT_FALSE(f.CancelBtn()->isHidden());
}

TEST(PromptFrm, ButtonsHaveTheCommonLook)
{
    TPromptFrm f;
    for (TKVButton* b : {f.YesBtn(), f.NoBtn(), f.CancelBtn()}) {
        EXPECT_EQ(b->EdgeForm(), efRect);
        EXPECT_FALSE(b->Flat());
        EXPECT_EQ(b->HiLightMode(), 3);
        EXPECT_TRUE(b->DoFocusText());
        EXPECT_EQ(b->FocusedTextColor(), TColor(0xFF0000));
        EXPECT_EQ(b->HiLightColor(), clBtnFace);
        EXPECT_TRUE(b->DrawFocus());
    }
}

// ShowPrompt itself, with the box as the prompter.
TEST_F(PromptFormTest, ShowPromptSplitsCaptionAndAnswers)
{
    struct Case {
        int kind;
        const char* text;
        const char* title;
        const char* shown;  // the message as shown
        int key;            // key pressed, 0 closes the box
        int answer;
    } cases[] = {
        {1, "File saved|Export", "Export", "File saved", Qt::Key_Escape, 0},
        {0, "a | b", "Sarnith", "a | b", Qt::Key_Return, 0},
        {5, "Delete the row?", "Sarnith", "Delete the row?", Qt::Key_Escape, 1},
        {5, "Delete the row?", "Sarnith", "Delete the row?", 0, 2},
        {7, "Save changes?|Query", "Query", "Save changes?", Qt::Key_Return, 0},
        {6, "Overwrite?", "Sarnith", "Overwrite?", Qt::Key_Return, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QString title, shown;
        // The handler is set up before ShowPrompt is called, since the lambda is what reads and
        // answers the box.
        WhenModal([&](QWidget* w) {
            auto* f = qobject_cast<TPromptFrm*>(w);
            // A fatal assertion inside the lambda only returns from the lambda; the outer EXPECTs
            // then fail on the empty title and message.
            ASSERT_NE(f, nullptr);
            title = f->windowTitle();
            // The message is read from whichever of label or memo shows; a message with its own
            // caption goes to the memo.
            shown = f->Label1()->isHidden() ? f->Memo1()->toPlainText() : f->Label1()->text();
            // A key of 0 in the table stands for closing the box instead of pressing a key.
            if (c.key)
                QTest::keyClick(f->focusWidget() ? f->focusWidget() : f, Qt::Key(c.key));
            else
                f->close();
        });
        // Text after "|" becomes the window title and is cut from the message, as "File
        // saved|Export" shows; "a | b" is shown whole under the program's title.
        EXPECT_EQ(ShowPrompt(TPromptBox(c.kind), QString::fromLatin1(c.text)), c.answer);
        EXPECT_EQ(title, QString::fromLatin1(c.title));
        EXPECT_EQ(shown, QString::fromLatin1(c.shown));
    }
}

TEST_F(PromptFormTest, OtherRequestsOfTheSeamUseTheBoxByTheirButtons)
{
    TPromptRequest error;
    error.Kind = pkError;
    error.Text = QStringLiteral("Something failed");
    error.Buttons = {QStringLiteral("OK")};
    bool errorIcon = false;
    WhenModal([&](QWidget* w) {
        auto* f = qobject_cast<TPromptFrm*>(w);
        ASSERT_NE(f, nullptr);
        errorIcon = !f->ErrImage()->isHidden();
        f->YesBtn()->click();
    });
    // The single OK button of an error request answers mrOk when the first button is clicked.
    EXPECT_EQ(Prompt(error), mrOk);
    EXPECT_TRUE(errorIcon);

    TPromptRequest question;
    question.Kind = pkConfirmation;
    question.Text = QStringLiteral("Go on?");
    question.Buttons = {QStringLiteral("Yes"), QStringLiteral("No")};
    // Esc on a Yes/No question answers mrNo, matching Esc giving No when no Cancel is shown.
    WhenModal([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
    EXPECT_EQ(Prompt(question), mrNo);

    // A dialog request is answered as closed, without a box.
    TPromptRequest dialog;
    dialog.Kind = pkDialog;
    dialog.Dialog = QStringLiteral("Login");
    // No WhenModal handler is set here, so the request must return mrCancel without a modal box
    // being answered.
    EXPECT_EQ(Prompt(dialog), mrCancel);
}

TEST(PromptFormInstall, NotOnTheOffscreenPlatform)
{
    EXPECT_FALSE(InstallPromptForm());
    // The dynamic_cast is taken on the address of the current prompter; nullptr means another
    // prompter stays current.
    EXPECT_EQ(dynamic_cast<TPromptFormPrompter*>(&CurrentPrompter()), nullptr);
}

// ---------------------------------------------------------------------------
// ReplaceButtons

namespace {

// A form with standard buttons and handlers bound by name.
class StandardForm : public TKVDialog {
    Q_OBJECT
public:
    // Four push buttons covering default, modal result, cancel, disabled and hidden states; the
    // tab order is set to put Cancel before OK, unlike their creation order, so a replacement that
    // rebuilt the chain in creation order would be caught.
    StandardForm()
    {
        auto* ok = new QPushButton(QStringLiteral("OK"), this);
        ok->setObjectName(QStringLiteral("OkBtn"));
        ok->setGeometry(10, 100, 75, 25);
        ok->setDefault(true);
        ok->setProperty(kModalResultProperty, int(mrOk));
        auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
        cancel->setObjectName(QStringLiteral("CancelBtn"));
        cancel->setGeometry(95, 100, 75, 25);
        cancel->setProperty(kModalResultProperty, int(mrCancel));
        cancel->setProperty(kCancelProperty, true);
        auto* small = new QPushButton(QStringLiteral("..."), this);
        small->setObjectName(QStringLiteral("SmallBtn"));
        small->setGeometry(180, 100, 20, 25);
        small->setEnabled(false);
        auto* hidden = new QPushButton(QStringLiteral("Help"), this);
        hidden->setObjectName(QStringLiteral("HelpBtn"));
        hidden->setGeometry(210, 100, 75, 25);
        hidden->setHidden(true);
        QWidget::setTabOrder(cancel, ok);
        QWidget::setTabOrder(ok, small);
        QWidget::setTabOrder(small, hidden);
        // Binds on_OkBtn_clicked by the object name "OkBtn", which is how the test can see that
        // the handler follows the replacement button.
        QMetaObject::connectSlotsByName(this);
        resize(300, 140);
    }
    // Counts OK handler calls; Esc below must leave it unchanged.
    int okClicks = 0;

private slots:
    void on_OkBtn_clicked() { ++okClicks; }
};

// Walks the focus chain from the form for at most 20 steps, stopping when it returns to the form,
// and keeps only push button names in order.
QStringList TabChain(QWidget* form)
{
    QStringList names;
    QWidget* w = form;
    for (int i = 0; i < 20; ++i) {
        w = w->nextInFocusChain();
        if (w == form) break;
        if (qobject_cast<QPushButton*>(w)) names << w->objectName();
    }
    return names;
}

}  // namespace

TEST(ReplaceButtons, StandardButtonsBecomeKVButtonsWithTheirProperties)
{
    StandardForm form;
    // The chain is recorded before replacement so it can be compared afterwards.
    const QStringList chainBefore = TabChain(&form);
    ReplaceButtons(&form);
    // qobject_cast to TKVButton succeeds for every remaining push button, so no plain one is left.
    for (QPushButton* b : form.findChildren<QPushButton*>()) EXPECT_NE(qobject_cast<TKVButton*>(b), nullptr);
    // Still four buttons: the originals are replaced, not joined by copies.
    EXPECT_EQ(form.findChildren<QPushButton*>().size(), 4);

    struct Case {
        const char* name;
        QRect geometry;
        const char* caption;
        bool isDefault, enabled, hidden;
        int modalResult;
        // Only the 20-pixel-wide SmallBtn is expected without focus drawing.
        bool cancel, drawFocus;
    } cases[] = {
        {"OkBtn", QRect(10, 100, 75, 25), "OK", true, true, false, mrOk, false, true},
        {"CancelBtn", QRect(95, 100, 75, 25), "Cancel", false, true, false, mrCancel, true, true},
        {"SmallBtn", QRect(180, 100, 20, 25), "...", false, false, false, mrNone, false, false},
        {"HelpBtn", QRect(210, 100, 75, 25), "Help", false, true, true, mrNone, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* b = form.findChild<TKVButton*>(QString::fromLatin1(c.name));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->parentWidget(), &form);
        EXPECT_EQ(b->geometry(), c.geometry);
        EXPECT_EQ(b->text(), QString::fromLatin1(c.caption));
        EXPECT_EQ(b->isDefault(), c.isDefault);
        EXPECT_EQ(b->isEnabled(), c.enabled);
        EXPECT_EQ(b->isHidden(), c.hidden);
        EXPECT_EQ(b->property(kModalResultProperty).toInt(), c.modalResult);
        EXPECT_EQ(b->property(kCancelProperty).toBool(), c.cancel);
        EXPECT_EQ(b->EdgeForm(), efRect);
        EXPECT_FALSE(b->Flat());
        EXPECT_EQ(b->HiLightMode(), 3);
        EXPECT_TRUE(b->DoFocusText());
        EXPECT_EQ(b->FocusedTextColor(), clBlue);
        EXPECT_EQ(b->HiLightColor(), clBtnFace);
        EXPECT_EQ(b->DrawFocus(), c.drawFocus);
    }
    // The tab chain lists the same names in the same order as before.
    EXPECT_EQ(TabChain(&form), chainBefore);

    // The handler bound by name follows the new button; its modal result closes.
    form.show();
    form.findChild<TKVButton*>(QStringLiteral("OkBtn"))->click();
    EXPECT_EQ(form.okClicks, 1);
    // The modal result property on the new OK button closes the form with mrOk.
    EXPECT_EQ(form.result(), mrOk);
    form.show();
    // Esc closes through the cancel property with mrCancel, without calling the OK handler.
    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_EQ(form.result(), mrCancel);
    EXPECT_EQ(form.okClicks, 1);
}

TEST(ReplaceButtons, KVButtonsAreKeptAndOnlyGetTheCommonLook)
{
    QWidget form;
    auto* round = new TKVButton(QStringLiteral("Round"), &form);
    round->setObjectName(QStringLiteral("RoundBtn"));
    round->setGeometry(0, 0, 80, 25);
    round->SetEdgeForm(efEllipse);
    round->SetFlat(true);
    round->SetHiLightMode(0);
    round->SetFocusedTextColor(clRed);
    auto* narrow = new TKVButton(QStringLiteral("x"), &form);
    narrow->setGeometry(90, 0, 27, 25);
    ReplaceButtons(&form);
    // An existing TKVButton is kept as the same object, and no extra button is created.
    EXPECT_EQ(form.findChild<TKVButton*>(QStringLiteral("RoundBtn")), round);
    EXPECT_EQ(form.findChildren<TKVButton*>().size(), 2);
    EXPECT_EQ(round->EdgeForm(), efRect);
    EXPECT_FALSE(round->Flat());
    EXPECT_EQ(round->HiLightMode(), 3);
    EXPECT_EQ(round->FocusedTextColor(), clBlue);
    EXPECT_TRUE(round->DrawFocus());
    // The 27-pixel-wide button gets no focus drawing, like the 20-pixel one above.
    EXPECT_FALSE(narrow->DrawFocus());
}

TEST(ReplaceButtons, ButtonInALayoutKeepsItsPlace)
{
    QWidget form;
    auto* layout = new QHBoxLayout(&form);
    auto* first = new QPushButton(QStringLiteral("A"), &form);
    auto* second = new QPushButton(QStringLiteral("B"), &form);
    second->setObjectName(QStringLiteral("B"));
    layout->addWidget(first);
    layout->addWidget(second);
    ReplaceButtons(&form);
    ASSERT_EQ(layout->count(), 2);
    // The named button keeps its layout index 1, and the unnamed one at index 0 is replaced as
    // well.
    EXPECT_EQ(layout->itemAt(1)->widget(), form.findChild<TKVButton*>(QStringLiteral("B")));
    EXPECT_NE(qobject_cast<TKVButton*>(layout->itemAt(0)->widget()), nullptr);
}

#include "PromptFormTest.moc"

// A box that shows its text in the memo still opens with its first button
// focused, so Enter answers it; Tab reaches the memo after the buttons.
TEST(PromptFrm, TheMemoComesAfterTheButtonsInTheTabOrder)
{
    struct Case {
        TPromptBox kind;
        const char* first;
    } cases[] = {{pbInformation, "YesBtn"}, {pbQuestionYesNoCancel, "YesBtn"}, {pbExclamationNoYes, "NoBtn"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        TPromptFrm f;
        f.Prepare(c.kind, QStringLiteral("Run summary text"), QStringLiteral("Command line"));
        f.show();
        // Pending events are processed so focus is settled before it is read.
        QApplication::processEvents();
        ASSERT_FALSE(f.Memo1()->isHidden());
        ASSERT_NE(f.focusWidget(), nullptr);
        EXPECT_EQ(f.focusWidget()->objectName(), QString::fromLatin1(c.first));
        QStringList order;
        QWidget* w = f.focusWidget();
        // Tabs forward until a name repeats, or six steps at most, so the last distinct widget
        // reached must be Memo1.
        for (int i = 0; i < 6 && !order.contains(w->objectName()); ++i) {
            order << w->objectName();
            QTest::keyClick(w, Qt::Key_Tab);
            w = f.focusWidget();
        }
        EXPECT_EQ(order.last(), QStringLiteral("Memo1")) << order.join(QLatin1Char(' ')).toStdString();
        f.hide();
    }
}
