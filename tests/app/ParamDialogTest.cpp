// The query parameter dialog: type and value lists, shortcut items, Null
// Value, key filtering, OK without a type and the place of every second one.
#include "DialogDriver.h"
#include "KVButton.h"
#include "ParamDialog.h"
#include "Params.h"
#include "PromptForm.h"
#include "Prompter.h"
#include "SharedRoutines.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using dialogdriver::WhenModal;

namespace {

const QDate kToday(2024, 3, 15);
const QDateTime kNow(kToday, QTime(10, 30, 0));

QString DateText(const QDate& d) { return QLocale::system().toString(d, QLocale::ShortFormat); }
QString DateTimeText(const QDateTime& d) { return QLocale::system().toString(d, QLocale::ShortFormat); }

QStringList Items(const QComboBox* combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    return items;
}

// The clock of the dialog and of the system values is fixed for each test.
class ParamFrmTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetTodayProvider([] { return kToday; });
        SetParamClock([] { return kNow; });
        SetPrompter(&prompter_);
    }
    void TearDown() override
    {
        SetTodayProvider(nullptr);
        SetParamClock(nullptr);
        SetPrompter(nullptr);
    }
    // Chooses a type as the user does.
    static void ChooseType(TParamFrm& f, int index)
    {
        f.TypeCombo()->setCurrentIndex(index);
        emit f.TypeCombo()->activated(index);
        f.ValueCombo()->hidePopup();
    }
    // Picks a value-list item as the user does.
    static void PickValue(TParamFrm& f, int index)
    {
        f.ValueCombo()->setCurrentIndex(index);
        emit f.ValueCombo()->activated(index);
    }
    TScriptedPrompter prompter_{mrOk};
};

}  // namespace

TEST_F(ParamFrmTest, TypeListAndButtons)
{
    TParamFrm f;
    EXPECT_EQ(Items(f.TypeCombo()),
              (QStringList{"Boolean", "Currency", "Date", "DateTime", "Float", "Integer", "SmallInt", "String", "Time",
                           "Word"}));
    EXPECT_EQ(f.TypeCombo()->currentIndex(), -1);
    EXPECT_FALSE(f.TypeCombo()->isEditable());
    EXPECT_TRUE(f.ValueCombo()->isEditable());
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Query parameter"));
    EXPECT_EQ(f.NullCheck()->text(), QStringLiteral("&Null Value"));
    // The standard buttons became owner-drawn ones with the common look.
    for (QPushButton* b : {f.OkBtn(), f.CancelBtn()}) {
        auto* kv = qobject_cast<TKVButton*>(b);
        ASSERT_NE(kv, nullptr);
        EXPECT_EQ(kv->HiLightMode(), 3);
    }
    EXPECT_EQ(f.OkBtn()->text(), QStringLiteral("OK"));
    EXPECT_EQ(f.CancelBtn()->text(), QStringLiteral("Cancel"));
}

TEST_F(ParamFrmTest, ValueListByType)
{
    const QStringList dates{DateText(QDate(2024, 3, 1)), DateText(QDate(2024, 3, 31)), DateText(QDate(2024, 2, 1)),
                            DateText(QDate(2024, 2, 29))};
    QStringList dateTimes;
    for (const QDate& d : {QDate(2024, 3, 1), QDate(2024, 3, 31), QDate(2024, 2, 1), QDate(2024, 2, 29)})
        dateTimes << DateTimeText(QDateTime(d, QTime(0, 0)));
    struct Case {
        int type;
        QStringList items;
    } cases[] = {
        {0, {"True", "False"}},
        {1, {}},
        {2, dates + QStringList{TParamFrm::TodayItem(), TParamFrm::YesterdayItem(), TParamFrm::TomorrowItem()}},
        {3, dateTimes + QStringList{TParamFrm::NowItem(), TParamFrm::YesterdayItem(), TParamFrm::TomorrowItem()}},
        {4, {}},
        {5, {}},
        {7, {}},
        {8, {TParamFrm::NowItem()}},
        {9, {}},
    };
    TParamFrm f;
    f.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ChooseType(f, c.type);
        EXPECT_EQ(Items(f.ValueCombo()), c.items);
        if (!c.items.isEmpty()) {
            EXPECT_EQ(f.focusWidget(), f.ValueCombo());
        }
    }
}

TEST_F(ParamFrmTest, ShortcutItemIsReplacedByItsValueAfterTheTimer)
{
    const QLocale locale = QLocale::system();
    struct Case {
        int type, item;
        QString value;  // empty: the item stays
    } cases[] = {
        {2, 4, DateText(kToday)},
        {2, 5, DateText(kToday.addDays(-1))},
        {2, 6, DateText(kToday.addDays(1))},
        {3, 4, DateTimeText(kNow)},
        {3, 5, DateTimeText(kNow.addDays(-1))},
        {3, 6, DateTimeText(kNow.addDays(1))},
        {8, 0, locale.toString(kNow.time(), QLocale::ShortFormat)},
        {2, 0, {}},  // a month boundary is a value already
        {3, 3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.item);
        TParamFrm f;
        f.show();
        ChooseType(f, c.type);
        const QString item = f.ValueCombo()->itemText(c.item);
        PickValue(f, c.item);
        // Until the timer fires the picked item stands in the box.
        EXPECT_EQ(f.ValueCombo()->currentText(), item);
        EXPECT_TRUE(f.ShortcutTimer().isActive());
        EXPECT_TRUE(f.ShortcutTimer().isSingleShot());
        EXPECT_EQ(f.ShortcutTimer().interval(), 90);
        QDeadlineTimer deadline(5000);
        while (f.ShortcutTimer().isActive() && !deadline.hasExpired()) QTest::qWait(10);
        ASSERT_FALSE(f.ShortcutTimer().isActive());
        if (c.value.isEmpty()) {
            EXPECT_EQ(f.ValueCombo()->currentText(), item);
        } else {
            EXPECT_EQ(f.ValueCombo()->currentText(), c.value);
            EXPECT_EQ(f.ValueCombo()->currentIndex(), -1);
            EXPECT_EQ(f.ValueCombo()->lineEdit()->selectedText(), c.value);
        }
    }
}

TEST_F(ParamFrmTest, NullValueDisablesTheValueBox)
{
    TParamFrm f;
    f.show();
    const QColor parentColour = f.palette().color(QPalette::Window);
    f.NullCheck()->click();
    EXPECT_TRUE(f.NullCheck()->isChecked());
    EXPECT_FALSE(f.ValueCombo()->isEnabled());
    EXPECT_EQ(f.ValueCombo()->palette().color(QPalette::Base), parentColour);
    f.NullCheck()->click();
    EXPECT_TRUE(f.ValueCombo()->isEnabled());
    EXPECT_EQ(f.ValueCombo()->palette().color(QPalette::Base), ToQColor(clWindow));
    EXPECT_EQ(f.focusWidget(), f.ValueCombo());
}

TEST_F(ParamFrmTest, KeysAreFilteredForNumbers)
{
    struct Case {
        int type;
        const char* typed;
        const char* text;
    } cases[] = {
        {5, "1.5", "15"},       {5, "-1-2", "-12"},   {6, "a1b2", "12"},     {9, "-7", "7"},
        {4, "1.5.2", "1.52"},   {4, "-2.5e3", "-2.53"}, {1, "1.5x", "1.5x"}, {7, "1.5x", "1.5x"},
        {2, "1.5x", "1.5x"},    {5, "ab-1.5-x", "-15"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        TParamFrm f;
        f.show();
        ChooseType(f, c.type);
        // The keys go where a person's keys go: to the focused combo box,
        // which hands them to its line edit.
        f.ValueCombo()->setFocus();
        QTest::keyClicks(f.ValueCombo(), QString::fromLatin1(c.typed));
        EXPECT_EQ(f.ValueCombo()->currentText(), QString::fromLatin1(c.text));
    }
}

TEST_F(ParamFrmTest, BackspaceStillEditsANumber)
{
    TParamFrm f;
    f.show();
    ChooseType(f, 5);
    QTest::keyClicks(f.ValueCombo(), QStringLiteral("123"));
    QTest::keyClick(f.ValueCombo(), Qt::Key_Backspace);
    EXPECT_EQ(f.ValueCombo()->currentText(), QStringLiteral("12"));
}

TEST_F(ParamFrmTest, OKWithoutTypeShowsTheErrorAndStaysOpen)
{
    TParamFrm f;
    f.show();
    f.OkBtn()->click();
    EXPECT_TRUE(f.isVisible());
    ASSERT_EQ(prompter_.Requests().size(), 1u);
    EXPECT_EQ(prompter_.Requests()[0].Kind, pkError);
    EXPECT_EQ(prompter_.Requests()[0].Text, TParamFrm::NoTypeMessage());
    EXPECT_EQ(f.focusWidget(), f.TypeCombo());
    ChooseType(f, 7);
    f.OkBtn()->click();
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(f.result(), mrOk);
    EXPECT_EQ(prompter_.Requests().size(), 1u);
}

TEST_F(ParamFrmTest, EscAndCloseBoxCancel)
{
    for (bool esc : {true, false}) {
        TParamFrm f;
        f.show();
        if (esc)
            QTest::keyClick(f.focusWidget() ? f.focusWidget() : &f, Qt::Key_Escape);
        else
            f.close();
        EXPECT_EQ(f.result(), mrCancel);
    }
}

TEST_F(ParamFrmTest, ShowParamFrmFillsAndReturnsTheRequest)
{
    TParamDialogRequest request;
    request.Caption = QStringLiteral("Query parameter (1): FROMDATE");
    request.TypeIndex = 2;
    request.Value = QStringLiteral("2024-01-05");
    QString title;
    QStringList items;
    QString shownValue;
    bool valueFocused = false;
    WhenModal([&](QWidget* w) {
        auto* f = qobject_cast<TParamFrm*>(w);
        ASSERT_NE(f, nullptr);
        title = f->windowTitle();
        items = Items(f->ValueCombo());
        shownValue = f->ValueCombo()->currentText();
        valueFocused = f->focusWidget() == f->ValueCombo();
        QTest::keyClick(f->ValueCombo()->lineEdit(), Qt::Key_End);
        QTest::keyClicks(f->ValueCombo()->lineEdit(), QStringLiteral("!"));
        QTest::keyClick(f->ValueCombo()->lineEdit(), Qt::Key_Return);
    });
    EXPECT_EQ(ShowParamFrm(request), mrOk);
    EXPECT_EQ(title, QStringLiteral("Query parameter (1): FROMDATE"));
    // Opened with a type: the list is filled and the typed text kept.
    EXPECT_EQ(items.size(), 7);
    EXPECT_EQ(shownValue, QStringLiteral("2024-01-05"));
    EXPECT_TRUE(valueFocused);
    EXPECT_EQ(request.TypeIndex, 2);
    EXPECT_EQ(request.Value, QStringLiteral("2024-01-05!"));
    EXPECT_FALSE(request.Null);

    WhenModal([](QWidget* w) {
        auto* f = qobject_cast<TParamFrm*>(w);
        f->NullCheck()->click();
        f->OkBtn()->click();
    });
    EXPECT_EQ(ShowParamFrm(request), mrOk);
    EXPECT_TRUE(request.Null);

    TParamDialogRequest cancelled;
    cancelled.Value = QStringLiteral("kept");
    WhenModal([](QWidget* w) {
        auto* f = qobject_cast<TParamFrm*>(w);
        f->TypeCombo()->setCurrentIndex(5);
        f->CancelBtn()->click();
    });
    EXPECT_EQ(ShowParamFrm(cancelled), mrCancel);
    EXPECT_EQ(cancelled.TypeIndex, -1);
    EXPECT_EQ(cancelled.Value, QStringLiteral("kept"));
}

TEST_F(ParamFrmTest, EverySecondDialogStandsTwentyPixelsFurther)
{
    // Three parameters in a row, as the run asks them.
    QList<QPoint> places;
    for (int number = 1; number <= 3; ++number) {
        TParamDialogRequest request;
        request.Number = number;
        request.Offset = number % 2 == 0 ? 20 : 0;
        request.TypeIndex = 7;
        WhenModal([&](QWidget* w) {
            places << w->pos();
            w->findChild<QPushButton*>(QStringLiteral("OkBtn"))->click();
        });
        EXPECT_EQ(ShowParamFrm(request), mrOk);
    }
    ASSERT_EQ(places.size(), 3);
    EXPECT_EQ(places[1], places[0] + QPoint(20, 20));
    EXPECT_EQ(places[2], places[0]);
}

TEST_F(ParamFrmTest, InstalledAsTheRunsParameterDialog)
{
    InstallParamDialog();
    TParamDialogRequest request;
    request.TypeIndex = 5;
    WhenModal([](QWidget* w) {
        auto* f = qobject_cast<TParamFrm*>(w);
        ASSERT_NE(f, nullptr);
        QTest::keyClicks(f->ValueCombo()->lineEdit(), QStringLiteral("4.2"));
        f->OkBtn()->click();
    });
    EXPECT_EQ(ShowParamDialog(request), mrOk);
    EXPECT_EQ(request.Value, QStringLiteral("42"));
    SetParamDialog(nullptr);
}
