// The database login dialog: its error heading, focus and answers.
#include "DialogDriver.h"
#include "KVButton.h"
#include "Login.h"
#include "Prompter.h"

#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

using dialogdriver::WhenModal;

TEST(LoginFrm, HeadingByTheLastError)
{
    const QString start = QStringLiteral("Unable to connect the database.\r\n\r\n");
    const QString advice = QStringLiteral("Please, check your user name and password.");
    struct Case {
        const char* message;
        bool advice;  // the short advice, else "Message:" and the error
    } cases[] = {
        {"[unixODBC]invalid user name/password; logon denied", true},
        {"FATAL: password authentication failed for user \"sa\"", true},
        {"ORA-01012: not logged on", true},
        {"Password authentication failed", false},  // the words are matched by case
        {"could not connect to server: Connection refused", false},
        {"first line\r\nsecond line\r\nthird line", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const QString message = QString::fromLatin1(c.message);
        const QString heading = TLoginFrm::HeadingText(message);
        EXPECT_EQ(heading, c.advice ? start + advice : start + QStringLiteral("Message:\r\n\r\n") + message);
        TLoginFrm f(message);
        QString shown = heading;
        shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        EXPECT_EQ(f.Label5()->text(), shown);
        // The heading's text with 8 pixels around it stands above the
        // panel, which keeps the size it has without a heading; the box
        // grows by the heading.
        const TLoginFrm plain(QString{});
        const int h = f.Label5()->height() - 2 * f.Label5()->margin();
        EXPECT_TRUE(f.Label5()->isVisibleTo(&f));
        EXPECT_EQ(f.Label5()->margin(), 8);
        EXPECT_EQ(f.Panel1()->y(), h + 16);
        EXPECT_EQ(f.height(), plain.height() + h + 16);
        EXPECT_EQ(f.Panel1()->size(), plain.Panel1()->size());
        EXPECT_GE(f.Panel1()->height(), 183);
        // Blank line, heading line, blank line, then the advice or "Message:".
        EXPECT_GE(h, 3 * QFontMetrics(f.Label5()->font()).lineSpacing());
        EXPECT_GE(h, f.Label5()->heightForWidth(f.Label5()->width()) - 16);
    }
}

TEST(LoginFrm, EmptyMessageKeepsTheDefinedSize)
{
    TLoginFrm f(QString{});
    EXPECT_EQ(TLoginFrm::HeadingText(QString{}), QString{});
    EXPECT_TRUE(f.Label5()->text().isEmpty());
    EXPECT_EQ(f.size(), QSize(371, 183));
    EXPECT_EQ(f.Panel1()->pos(), QPoint(0, 0));
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Database Login"));
}

// A focused or default button paints its caption in bold: each button
// holds its whole caption so, inside the panel and apart from the others.
TEST(LoginFrm, EveryButtonHoldsItsCaptionInBold)
{
    TLoginFrm f(QString{});
    QList<TKVButton*> row = {f.OKBtn(), f.CancelBtn(), f.AbortBtn()};
    for (TKVButton* b : row) {
        QFont bold = b->font();
        bold.setBold(true);
        const int needed = QFontMetrics(bold).horizontalAdvance(QString(b->text()).remove(QLatin1Char('&')));
        EXPECT_GE(b->width(), needed + 8) << b->text().toStdString();
        EXPECT_GE(b->x(), 0);
        EXPECT_LE(b->x() + b->width(), f.Panel1()->width()) << b->text().toStdString();
    }
    EXPECT_LT(row[0]->x() + row[0]->width(), row[1]->x());
    EXPECT_LT(row[1]->x() + row[1]->width(), row[2]->x());
}

TEST(LoginFrm, SeveralLinesGrowTheDialogMoreThanOne)
{
    TLoginFrm one(QStringLiteral("Connection refused"));
    TLoginFrm several(QStringLiteral("Connection refused\r\nIs the server running on host \"db\"\r\n"
                                     "and accepting TCP/IP connections on port 5432?"));
    const int line = QFontMetrics(several.Label5()->font()).lineSpacing();
    EXPECT_GE(several.height() - one.height(), 2 * line);
    EXPECT_EQ(several.height() - several.Label5()->height(), one.height() - one.Label5()->height());
}

TEST(LoginFrm, ControlsAndButtons)
{
    TLoginFrm f(QString{});
    EXPECT_EQ(f.Edit2()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(f.OKBtn()->isDefault());
    struct Case {
        TKVButton* button;
        const char* caption;
        int result;
    } cases[] = {
        {f.OKBtn(), "OK", mrOk},
        {f.CancelBtn(), "Skip this database", mrCancel},
        {f.AbortBtn(), "Terminate process", mrAbort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        EXPECT_EQ(c.button->text(), QString::fromLatin1(c.caption));
        EXPECT_EQ(c.button->HiLightMode(), 3);  // the common look
        EXPECT_EQ(c.button->EdgeForm(), efRect);
        TLoginFrm dialog(QString{});
        dialog.show();
        dialog.findChild<TKVButton*>(c.button->objectName())->click();
        EXPECT_EQ(dialog.result(), c.result);
    }
}

TEST(LoginFrm, FocusGoesToThePasswordWhenAUserIsGiven)
{
    struct Case {
        const char* user;
        const char* focused;
    } cases[] = {{"scott", "Edit2"}, {"", "Edit1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        TLoginFrm f(QString{});
        f.Edit1()->setText(QString::fromLatin1(c.user));
        f.show();
        ASSERT_NE(f.focusWidget(), nullptr);
        EXPECT_EQ(f.focusWidget()->objectName(), QString::fromLatin1(c.focused));
    }
}

TEST(LoginFrm, KeysAndCloseBoxAnswer)
{
    struct Case {
        int key;  // 0 closes the window
        int result;
    } cases[] = {{Qt::Key_Escape, mrCancel}, {Qt::Key_Return, mrOk}, {Qt::Key_Enter, mrOk}, {0, mrCancel}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        TLoginFrm f(QStringLiteral("password authentication failed"));
        f.Edit1()->setText(QStringLiteral("scott"));
        f.show();
        if (c.key)
            QTest::keyClick(f.focusWidget(), Qt::Key(c.key));
        else
            f.close();
        EXPECT_FALSE(f.isVisible());
        EXPECT_EQ(f.result(), c.result);
    }
}

TEST(LoginDialog, OKGivesBackUserAndPassword)
{
    TLoginRequest request;
    request.DBCaption = QStringLiteral("db #3 (Sales)");
    request.UserName = QStringLiteral("scott");
    request.LoginMessage = QStringLiteral("ORA-01012: not logged on");
    QString caption, heading;
    WhenModal([&](QWidget* w) {
        auto* f = qobject_cast<TLoginFrm*>(w);
        ASSERT_NE(f, nullptr);
        caption = f->Label4()->text();
        heading = f->Label5()->text();
        QTest::keyClicks(f->focusWidget(), QStringLiteral("tiger"));
        QTest::keyClick(f->focusWidget(), Qt::Key_Return);
    });
    EXPECT_EQ(ShowLoginDialog(request), mrOk);
    EXPECT_EQ(caption, QStringLiteral("db #3 (Sales)"));
    EXPECT_TRUE(heading.endsWith(QStringLiteral("Please, check your user name and password.")));
    EXPECT_EQ(request.UserName, QStringLiteral("scott"));
    EXPECT_EQ(request.Password, QStringLiteral("tiger"));
}

TEST(LoginDialog, SkipAndTerminateLeaveTheRequestAsItWas)
{
    struct Case {
        int key;  // Esc skips; 0 clicks "Terminate process"
        int result;
    } cases[] = {{Qt::Key_Escape, mrCancel}, {0, mrAbort}};
    for (const Case& c : cases) {
        TLoginRequest request;
        request.UserName = QStringLiteral("scott");
        WhenModal([&](QWidget* w) {
            auto* f = qobject_cast<TLoginFrm*>(w);
            ASSERT_NE(f, nullptr);
            QTest::keyClicks(f->focusWidget(), QStringLiteral("typed"));
            if (c.key)
                QTest::keyClick(f->focusWidget(), Qt::Key(c.key));
            else
                f->AbortBtn()->click();
        });
        EXPECT_EQ(ShowLoginDialog(request), c.result);
        EXPECT_EQ(request.UserName, QStringLiteral("scott"));
        EXPECT_TRUE(request.Password.isEmpty());
    }
}
