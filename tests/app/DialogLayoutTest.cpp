// Every dialog's form at its least size, at the size it opens with and with
// its texts made longer, as other languages make them: no label's or
// button's text is wider than the widget showing it, no two visible
// controls overlap and none runs past the dialog's edge.
#include "KVButton.h"
#include "Login.h"
#include "ParamDialog.h"
#include "PathDatabase.h"
#include "PathParam.h"
#include "PromptForm.h"
#include "Prompter.h"
#include "PathEntryEditor.h"
#include "PathHistoryWindow.h"
#include "TableListDialog.h"
#include "PathModel.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Builds a QString from UTF-8 bytes, so the accented test texts below keep their characters.
QString S(const char* s) { return QString::fromUtf8(s); }

// The text a control shows, its mnemonic marks taken out.
QString ShownText(const QWidget* w)
{
    QString text;
    if (const auto* l = qobject_cast<const QLabel*>(w))
        text = l->text();
    else if (const auto* b = qobject_cast<const QAbstractButton*>(w))
        text = b->text();
    else if (const auto* s = qobject_cast<const TkvSoftButton*>(w))
        text = s->Caption();
    // A QLabel without a buddy shows an ampersand as it is, so its text is left whole; buttons and
    // buddied labels treat a single ampersand as a mnemonic mark.
    const bool mnemonic = !qobject_cast<const QLabel*>(w) || qobject_cast<const QLabel*>(w)->buddy();
    if (mnemonic) {
        // "&&" stands for a literal ampersand, so it is parked as \x01 while the single marks are
        // removed: "Save && &Exit" becomes "Save & Exit".
        text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
        text.remove(QLatin1Char('&'));
        text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    }
    return text;
}

// The font a control paints its text in: a TKVButton paints it bold when it
// is the default button, which a focused button becomes.
QFont PaintedFont(const QWidget* w)
{
    // Every TKVButton is measured bold whether or not it is the default now, so the width check
    // holds for the wider face any of them can take on.
    QFont f = w->font();
    if (qobject_cast<const TKVButton*>(w)) f.setBold(true);
    return f;
}

// The room for the text inside the control.
QRect TextRoom(const QWidget* w)
{
    // The style's contents rectangle leaves out the check indicator and its spacing, so only the
    // room beside the box counts.
    if (const auto* c = qobject_cast<const QCheckBox*>(w)) {
        QStyleOptionButton o;
        o.initFrom(c);
        o.text = c->text();
        return c->style()->subElementRect(QStyle::SE_CheckBoxContents, &o, c);
    }
    if (const auto* r = qobject_cast<const QRadioButton*>(w)) {
        QStyleOptionButton o;
        o.initFrom(r);
        o.text = r->text();
        return r->style()->subElementRect(QStyle::SE_RadioButtonContents, &o, r);
    }
    if (const auto* l = qobject_cast<const QLabel*>(w)) {
        // The margin is taken off all four sides. A label's indent is added on the left only, and
        // only when positive; a negative indent leaves the room as it is.
        QRect room = l->contentsRect().adjusted(l->margin(), l->margin(), -l->margin(), -l->margin());
        if (l->indent() > 0) room.setLeft(room.left() + l->indent());
        return room;
    }
    if (qobject_cast<const TKVButton*>(w) || qobject_cast<const TkvSoftButton*>(w))
        return w->rect().adjusted(4, 2, -4, -2);  // the edge the face draws
    return w->contentsRect();
}

// Only these kinds are checked for fit and overlap; other widgets, such as frames and plain
// containers, just hold controls.
bool IsControl(const QWidget* w)
{
    return qobject_cast<const QLabel*>(w) || qobject_cast<const QAbstractButton*>(w) ||
           qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w) ||
           qobject_cast<const QAbstractScrollArea*>(w) || qobject_cast<const TkvSoftButton*>(w);
}

// The visible controls of the dialog, those inside another control (a
// combo box's edit, a view's scroll bars) left out.
QList<QWidget*> Controls(QWidget* dialog)
{
    QList<QWidget*> out;
    // findChildren searches the whole tree. Windows such as a combo box's popup are left out
    // because they are placed apart from the dialog.
    for (QWidget* w : dialog->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(dialog) || w->isWindow() || !IsControl(w)) continue;
        bool inner = false;
        // Any control among the ancestors up to the dialog makes this one inner. Its area is
        // already checked through the outer control, so it is not reported as overlapping that
        // control.
        for (QWidget* p = w->parentWidget(); p && p != dialog; p = p->parentWidget())
            if (IsControl(p)) inner = true;
        if (!inner) out << w;
    }
    return out;
}

QString Name(const QWidget* w)
{
    return w->objectName() + QStringLiteral(" (\"") + ShownText(w) + QStringLiteral("\")");
}

// Every finding on the dialog as it stands now.
QStringList Faults(QWidget* dialog)
{
    QStringList faults;
    const QList<QWidget*> controls = Controls(dialog);
    for (QWidget* w : controls) {
        const QString text = ShownText(w);
        // mapTo gives the control's place in dialog coordinates through any nested container, so
        // the edge and overlap tests compare like with like.
        const QRect place(w->mapTo(dialog, QPoint(0, 0)), w->size());
        if (!dialog->rect().contains(place))
            faults << Name(w) + QStringLiteral(" runs past the dialog's edge");
        // A control without text still gets the edge and overlap checks.
        if (text.isEmpty()) continue;
        // A label showing a pixmap does not paint its text, so its text is not measured.
        if (const auto* l = qobject_cast<const QLabel*>(w); l && !l->pixmap().isNull()) continue;
        const QFontMetrics fm(PaintedFont(w));
        const QRect room = TextRoom(w);
        const auto* label = qobject_cast<const QLabel*>(w);
        if (label && label->wordWrap()) {
            // Wrapped: no word is wider than the room, and the lines fit.
            for (const QString& word : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
                if (fm.horizontalAdvance(word) > room.width())
                    faults << Name(w) + QStringLiteral(": the word \"%1\" is wider than %2 pixels")
                                            .arg(word)
                                            .arg(room.width());
            // The height passed in is 1<<20, so the bounding rectangle is not cut off and gives
            // the full height the wrapped lines need at the room's width.
            const QRect needed = fm.boundingRect(QRect(0, 0, room.width(), 1 << 20),
                                                 Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
            if (needed.height() > room.height())
                faults << Name(w) + QStringLiteral(": %1 pixels of lines in %2").arg(needed.height()).arg(room.height());
            continue;
        }
        // Unwrapped text is measured line by line, and only its widest line can fail. The height
        // is the first line plus a line spacing for each further line: with 3 lines, a height of
        // 16 and a spacing of 18 it is 16 + 2*18 = 52. This is compared with the whole widget, not
        // the room.
        const QStringList lines = text.split(QLatin1Char('\n'));
        for (const QString& line : lines)
            if (fm.horizontalAdvance(line) > room.width())
                faults << Name(w) + QStringLiteral(": %1 pixels of text in %2")
                                        .arg(fm.horizontalAdvance(line))
                                        .arg(room.width());
        const int height = fm.height() + int(lines.size() - 1) * fm.lineSpacing();
        if (height > w->height())
            faults << Name(w) + QStringLiteral(": text %1 pixels high in %2").arg(height).arg(w->height());
    }
    // Each pair is tested once. QRect::intersects is false for rectangles that only touch, so
    // controls laid edge to edge pass.
    for (qsizetype i = 0; i < controls.size(); ++i)
        for (qsizetype j = i + 1; j < controls.size(); ++j) {
            const QRect a(controls[i]->mapTo(dialog, QPoint(0, 0)), controls[i]->size());
            const QRect b(controls[j]->mapTo(dialog, QPoint(0, 0)), controls[j]->size());
            if (a.intersects(b)) faults << Name(controls[i]) + QStringLiteral(" overlaps ") + Name(controls[j]);
        }
    return faults;
}

// Texts as a longer language gives them: half as long again.
void Lengthen(QWidget* dialog)
{
    // The first half of the text, rounded up, is appended in capitals. Its ampersands are removed
    // so that no second mnemonic appears, and A becomes Ä, so the extra part is wider and taller:
    // "Cancel" becomes "Cancel CÄN". Blank texts stay as they are.
    for (QWidget* w : dialog->findChildren<QWidget*>()) {
        auto longer = [](const QString& t) {
            if (t.trimmed().isEmpty()) return t;
            QString extra = t.left((t.size() + 1) / 2);
            extra.remove(QLatin1Char('&'));
            return t + QStringLiteral(" ") + extra.toUpper().replace(QLatin1Char('A'), QChar(0x00C4));
        };
        // A label with a pixmap falls through to the button cast, which fails, so it is left
        // unchanged.
        if (auto* l = qobject_cast<QLabel*>(w); l && l->pixmap().isNull())
            l->setText(longer(l->text()));
        else if (auto* b = qobject_cast<QAbstractButton*>(w))
            b->setText(longer(b->text()));
    }
}

// One dialog under test. make builds a fresh dialog each time it is called, so the two tests never
// share one.
struct DialogCase {
    const char* name;
    std::function<std::unique_ptr<QDialog>()> make;
    bool lengthen = true;  // the form's texts can be made longer
};

// The list is static, so it is filled on the first call only and later calls reuse the same entry.
TDBInfoList& History()
{
    static TDBInfoList history;
    if (history.Count() == 0) {
        TDBInfo* i = history.Add();
        i->SetDescription(S("Branches"));
        i->SetName(S("/srv/data/branches.dbf"));
        i->SetTableName(S("paths"));
        i->SetBaseType(dbtADO);
        history.SetItemIndex(0);
    }
    return history;
}

std::vector<DialogCase> Dialogs()
{
    return {
        {"login", [] { return std::make_unique<TLoginFrm>(QString{}); }},
        {"login with a heading",
         [] {
             // The heading is a connection error with \r\n line breaks, and the label holds a long
             // database name, to test multi-line and long texts at the least size.
             auto d = std::make_unique<TLoginFrm>(S("could not connect to server: Connection refused\r\n"
                                                    "Is the server running on host \"db\" and accepting\r\n"
                                                    "TCP/IP connections on port 5432?"));
             d->Label4()->setText(S("db #12 (Branch office of the northern region, second floor)"));
             return d;
         }},
        {"query parameter",
         [] {
             auto d = std::make_unique<TParamFrm>();
             d->setWindowTitle(S("Query parameter (1): customer_name"));
             return d;
         }},
        {"path parameters",
         [] {
             auto d = std::make_unique<TPathParamFrm>(nullptr);
             // The longest field name tests that the combo boxes are wide enough for it.
             d->FillFieldCombos({S("DBNUM"), S("DBNAME"), S("DIRNAME"), S("CONNECTION_STRING_OF_THE_DATABASE")});
             TPathParams p;
             p.FileName = S("/home/someone/Examples/a rather long folder name/DBFPath.dbf");
             p.TableName = S("DBFPath");
             d->SetParams(p, false);
             return d;
         }},
        {"path entry", [] { return std::make_unique<TEditPathFrm>(); }},
        {"table list",
         [] {
             auto d = std::make_unique<TListFrm>();
             d->ListBox1()->addItems({S("branches"), S("people")});
             return d;
         }},
        {"path history",
         [] {
             auto d = std::make_unique<TGridFrm>(History());
             d->SetupHistory();
             return d;
         },
         false},  // its soft buttons take their captions' widths when made
        {"prompt, a question with Cancel",
         [] {
             auto d = std::make_unique<TPromptFrm>();
             d->Prepare(pbQuestionYesNoCancel, S("Process only the selected records?"), ApplicationTitle());
             return d;
         },
         false},  // its texts are the message it is given: below, long ones
        {"prompt, an error",
         [] {
             auto d = std::make_unique<TPromptFrm>();
             d->Prepare(pbError, S("There is no enough information to connect databases."), ApplicationTitle());
             return d;
         },
         false},
        {"prompt, a long question",
         [] {
             auto d = std::make_unique<TPromptFrm>();
             d->Prepare(pbExclamationNoYes,
                        S("Die Ausgabedatei \"/home/jemand/Ausgaben/Filialen der nördlichen Region.xls\" "
                          "besteht bereits. Soll sie überschrieben werden? Die bisherigen Zeilen gehen dabei "
                          "verloren."),
                        ApplicationTitle());
             return d;
         },
         false},
        {"prompt, a path wider than the screen",
         [] {
             auto d = std::make_unique<TPromptFrm>();
             // The path has no spaces, so it is one word of sixty folder names. If it sits in a
             // wrapped label, it must still fit that label's room.
             d->Prepare(pbError, S("Unable to write ") + QStringLiteral("/very_long_folder_name").repeated(60),
                        ApplicationTitle());
             return d;
         },
         false},
        {"prompt, one long line",
         [] {
             auto d = std::make_unique<TPromptFrm>();
             d->Prepare(pbInformation, S("Datei: ") + QString(60, QLatin1Char('W')), ApplicationTitle());
             return d;
         },
         false},
        {"prompt, a summary in the memo",
         [] {
             auto d = std::make_unique<TPromptFrm>();
             QString text;
             for (int i = 1; i <= 30; ++i) text += S("db #%1: 12 record(s)\r\n").arg(i);
             d->Prepare(pbInformation, text, S("Run summary"));
             return d;
         },
         false},
    };
}

// A single pass can post further layout and resize events, so the events are processed three times
// before anything is measured.
void Settle() { for (int i = 0; i < 3; ++i) QApplication::processEvents(); }

// The dialog shown at its least size and at the size it opens with.
void Check(QDialog* d, const char* name, const char* variant)
{
    d->show();
    Settle();
    // The size it opens with is kept before shrinking, to compare with the minimum width
    // afterwards.
    const QSize opened = d->size();
    EXPECT_TRUE(Faults(d).isEmpty()) << name << ", " << variant << ", as it opens:\n"
                                     << Faults(d).join(QLatin1Char('\n')).toStdString();
    d->resize(d->minimumSize());
    Settle();
    // A zero minimum is compared as 1x1. The test checks that resize reached exactly the minimum
    // size and was not held back by the layout.
    EXPECT_EQ(d->size(), d->minimumSize().expandedTo(QSize(1, 1))) << name;
    // The dialog must not open narrower than its own minimum.
    EXPECT_LE(d->minimumWidth(), opened.width()) << name;
    EXPECT_TRUE(Faults(d).isEmpty()) << name << ", " << variant << ", at its least size "
                                     << d->width() << "x" << d->height() << ":\n"
                                     << Faults(d).join(QLatin1Char('\n')).toStdString();
    d->hide();
}

}  // namespace

TEST(DialogLayout, TextsFitAndControlsStandApartAtTheLeastSize)
{
    // Each case's dialog is destroyed at the end of its turn, so the next case starts from
    // nothing.
    for (const DialogCase& c : Dialogs()) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QDialog> d = c.make();
        Check(d.get(), c.name, "its own texts");
    }
}

TEST(DialogLayout, LongerTextsWidenTheDialogInsteadOfBeingCut)
{
    for (const DialogCase& c : Dialogs()) {
        // Cases marked not to lengthen have texts set from the message they are given or widths
        // fixed when made, so longer texts would not test their layout.
        if (!c.lengthen) continue;
        SCOPED_TRACE(c.name);
        std::unique_ptr<QDialog> d = c.make();
        // The texts are changed before the dialog is first shown, so the layout sizes it from the
        // longer texts.
        Lengthen(d.get());
        Check(d.get(), c.name, "texts half as long again");
    }
}

// The faults the check finds are real ones: a label narrowed under its
// text, and two controls put on one another, are both reported.
TEST(DialogLayout, TheCheckSeesACutTextAndAnOverlap)
{
    TEditPathFrm d;
    d.show();
    Settle();
    EXPECT_TRUE(Faults(&d).isEmpty()) << Faults(&d).join(QLatin1Char('\n')).toStdString();
    QWidget* label = d.findChild<QLabel*>(QStringLiteral("ConStrLabel"));
    ASSERT_NE(label, nullptr);
    // Moving the label directly onto the dialog takes it out of its place in the layout and hides
    // it, which is why it is shown again below.
    label->setParent(&d);
    // At 30 pixels, "Connection string:" cannot fit, and at 2,2 the label lies over the dialog's
    // top controls.
    label->setGeometry(2, 2, 30, 20);
    label->show();
    const QStringList faults = Faults(&d);
    // Text-width findings are the only ones formed as the name followed by ": ", so exactly one
    // such finding is expected for the narrowed label.
    EXPECT_TRUE(faults.filter(QStringLiteral("ConStrLabel (\"Connection string:\"): ")).size() == 1)
        << faults.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(faults.filter(QStringLiteral("overlaps")).isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}
