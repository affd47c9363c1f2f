// The SQL editor as a widget on the offscreen platform: CR LF text and
// positions, the commenting and indenting commands, the context pick list
// driven by typed keys and its timers, and colours that match the run's
// reading of the same text.
#include "kvSQLSynEdit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMimeData>
#include <QWindow>

namespace {

// Each test gets a fresh editor that is shown, focused and emptied before its body runs. The
// helpers send events straight to the widget and read back the pick list, the timers and the
// styles, so every check sees the editor's state right after the call.
class SQLEditWidget : public ::testing::Test {
protected:
    void SetUp() override
    {
        edit.resize(600, 400);
        // The widget must be shown and its window activated before it can take the focus that the
        // typing tests rely on.
        edit.show();
        edit.activateWindow();
        edit.setFocus();
        // Delivers the pending show, activation and focus events so that hasFocus() already holds
        // when a test starts.
        QCoreApplication::processEvents();
        // Cleared only after the focus events are handled, because focusing an empty editor can
        // fill it with "SELECT " (see FocusFillsAnEmptyEditor).
        edit.SetText(QString());
    }

    // Types each character as one key press with its text.
    void Type(const QString& text)
    {
        for (QChar ch : text) {
            // For ASCII letters and punctuation the upper-case character code equals the Qt::Key
            // value, so 's' is sent as Qt::Key_S and still carries the text "s".
            int key = ch.toUpper().unicode();
            // CR, 8 and 27 have no key code equal to their character, so they are mapped to
            // Return, Backspace and Escape; a test writes "\b" to mean Backspace.
            if (ch == QLatin1Char('\r')) key = Qt::Key_Return;
            else if (ch.unicode() == 8) key = Qt::Key_Backspace;
            else if (ch.unicode() == 27) key = Qt::Key_Escape;
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(ch));
            // sendEvent delivers synchronously, so any timer the key starts is already waiting
            // when Type returns.
            QApplication::sendEvent(&edit, &press);
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(&edit, &release);
        }
    }

    // Sends only a press with no text, for navigation and list keys where the editor must not
    // insert anything.
    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(&edit, &press);
    }

    QStringList Items() const
    {
        QStringList items;
        // The pick list may not exist before any list was first shown; an empty list is returned
        // then.
        if (!edit.PickList()) return items;
        for (int i = 0; i < edit.PickList()->count(); ++i) items << edit.PickList()->item(i)->text();
        return items;
    }

    QString Selected() const
    {
        // Empty both when no list exists and when the list has no selected row, as right after a
        // dot.
        if (!edit.PickList() || edit.PickList()->selectedItems().isEmpty()) return QString();
        return edit.PickList()->selectedItems().front()->text();
    }

    // The single waiting timer, or 0.
    int ActiveTimer() const
    {
        int found = 0;
        // Timer ids 1 to 9 are scanned. When a second waiting timer is found, found becomes -1 and
        // stays -1, so a test asking for one id fails if two timers wait: with 2 and 3 waiting it
        // yields -1.
        for (int id = 1; id <= 9; ++id)
            if (edit.TimerActive(id)) found = found ? -1 : id;
        return found;
    }

    // The attribute name of the style the editor shows at (column, line).
    QString StyleNameAt(int x, int y)
    {
        // The editor's text always uses CR LF (see TextIsAlwaysCRLF), so splitting at "\r\n" gives
        // the editor's lines.
        const QStringList lines = edit.Text().split(QStringLiteral("\r\n"));
        int offset = x - 1;
        for (int i = 0; i < y - 1; ++i) offset += static_cast<int>(lines[i].size()) + 2;
        // SCI_GETSTYLEAT takes a document position, not a QString offset, so the offset is
        // converted first; the style number is then named by the lexer's description.
        const long style = edit.SendScintilla(QsciScintillaBase::SCI_GETSTYLEAT, edit.PositionOfOffset(offset));
        return edit.Lexer()->description(static_cast<int>(style));
    }

    // One editor per test; the fixture is rebuilt for the next test, so settings such as the
    // dialect do not carry over.
    Tsqledit edit;
};

TEST_F(SQLEditWidget, HasFocusOffscreen)
{
    // The later tests send keys to the widget and expect it to keep the focus, so this checks the
    // offscreen platform grants it at all.
    EXPECT_TRUE(edit.hasFocus());
}

// Every way text comes in ends up with CR LF breaks; positions count them as 2.
TEST_F(SQLEditWidget, TextIsAlwaysCRLF)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // Each of LF, CR LF and lone CR is one break, so "a\n\r\nb\r\rc" has four breaks and becomes
    // five lines.
    const Case cases[] = {
        {"select a\nfrom t", "select a\r\nfrom t"},
        {"select a\rfrom t", "select a\r\nfrom t"},
        {"select a\r\nfrom t\n", "select a\r\nfrom t\r\n"},
        {"a\n\r\nb\r\rc", "a\r\n\r\nb\r\n\r\nc"},
        {"no break", "no break"},
    };
    for (const Case& c : cases) {
        edit.SetText(QString::fromUtf8(c.in));
        EXPECT_EQ(edit.Text(), QString::fromUtf8(c.out)) << c.in;
    }

    // Column 2 is just after the "x", so the inserted text goes at the end of the line.
    edit.SetText(QStringLiteral("x"));
    edit.SetCaretXY(QPoint(2, 1));
    edit.insert(QStringLiteral("\ny\n"));
    EXPECT_EQ(edit.Text(), QStringLiteral("x\r\ny\r\n"));
    edit.append(QStringLiteral("z\nw"));
    EXPECT_EQ(edit.Text(), QStringLiteral("x\r\ny\r\nz\r\nw"));
    edit.SelectAll();
    edit.SetSelText(QStringLiteral("p\nq"));
    EXPECT_EQ(edit.Text(), QStringLiteral("p\r\nq"));
    // SelStart is 1-based: "p", the break and "q" are 4 characters, so the caret after them is 5.
    EXPECT_EQ(edit.SelStart(), 5);  // the caret after the new text; the break counts 2

    // Paste, from a clipboard holding LF and lone CR breaks.
    edit.SetText(QStringLiteral("ab"));
    edit.SetCaretXY(QPoint(2, 1));
    QApplication::clipboard()->setText(QStringLiteral("1\n2\r3"));
    edit.paste();
    // The pasted text goes in at the caret, between "a" and "b", with both breaks turned into CR
    // LF.
    EXPECT_EQ(edit.Text(), QStringLiteral("a1\r\n2\r\n3b"));
    EXPECT_EQ(edit.CaretXY(), QPoint(2, 3));
    // "a1", break, "2", break, "3" are 1+1+2+1+2+1 = 8 characters, so the caret after them is 9.
    EXPECT_EQ(edit.SelStart(), 9);
}

TEST_F(SQLEditWidget, SelectionOffsets)
{
    // Non-ASCII characters count once (as QString characters), breaks twice.
    edit.SetText(QStringLiteral("select \u00e9t\u00e9\r\nfrom t"));
    edit.SetSelStart(8);
    EXPECT_EQ(edit.CaretXY(), QPoint(8, 1));
    edit.SetSelEnd(16);
    // SelEnd is one past the last selected character: offsets 8 to 15 cover "été", the break (12
    // and 13) and "fro".
    EXPECT_EQ(edit.SelText(), QStringLiteral("\u00e9t\u00e9\r\nfro"));
    EXPECT_EQ(edit.SelStart(), 8);
    EXPECT_EQ(edit.SelEnd(), 16);
    EXPECT_EQ(edit.BlockBegin(), QPoint(8, 1));
    EXPECT_EQ(edit.BlockEnd(), QPoint(4, 2));
    EXPECT_EQ(edit.CaretXY(), QPoint(4, 2));
    EXPECT_EQ(edit.LineText(), QStringLiteral("from t"));
    // Nothing selected: both are the caret.
    edit.SetCaretXY(QPoint(3, 2));
    EXPECT_EQ(edit.SelStart(), 15);
    EXPECT_EQ(edit.SelEnd(), 15);
    EXPECT_EQ(edit.PrevWordPos(), QPoint(1, 2));
    EXPECT_EQ(edit.PrevWordPosEx(QPoint(1, 2)), QPoint(8, 1));
}

// The colour of every character is the attribute the run's scan names there.
TEST_F(SQLEditWidget, ColoursMatchGetTokenAttrAt)
{
    const QString text = QStringLiteral(
        "-- header\r\n"
        "select a, 'it''s', \"q\" /* open\r\n"
        "still comment */ from t1 where x = :p and y = 12.5\r\n"
        "  and z = 'two\r\n"
        "line' \u00e9t\u00e9 <<M>> [br\r\n"
        "ack] ^ /**/ -- end");
    edit.SetText(text);
    // Styles every position of the document before any is read; a position not yet styled would
    // give a wrong answer.
    edit.SendScintilla(QsciScintillaBase::SCI_COLOURISE, 0, -1);
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    int checked = 0;
    for (int y = 1; y <= lines.size(); ++y) {
        for (int x = 1; x <= lines[y - 1].size(); ++x) {
            // indexOf gives each line's start because each line's text first occurs at its own
            // start in this script.
            const int offset = static_cast<int>(text.indexOf(lines[y - 1])) + x - 1;
            const int position = edit.PositionOfOffset(offset);
            const int style = static_cast<int>(edit.SendScintilla(QsciScintillaBase::SCI_GETSTYLEAT, position));
            const QString expected = GetTokenAttrAt(QPoint(x, y), text);
            ASSERT_EQ(edit.Lexer()->description(style), expected) << "line " << y << " column " << x;
            // The style number is also used as the token kind, so each style and its highlighter
            // attribute must share the same number.
            const auto& attr = edit.Highlighter().Attribute(static_cast<TSQLTokenKind>(style));
            const QColor colour = edit.Lexer()->color(style);
            // rgb() carries the alpha in its top byte; masking leaves 0xRRGGBB, the form
            // Foreground() is compared in.
            EXPECT_EQ(colour.rgb() & 0xFFFFFF, attr.Foreground());
            EXPECT_EQ(edit.Lexer()->font(style).bold(), attr.Bold());
            QString token, name;
            ASSERT_TRUE(edit.GetHighlighterAttriAt(QPoint(x, y), token, name));
            EXPECT_EQ(name, expected);
            ++checked;
        }
    }
    // Guards against an empty loop that would pass without checking anything; the script has far
    // more than 100 characters.
    EXPECT_GT(checked, 100);
    EXPECT_EQ(GetTokenAttrAt(QPoint(3, 3), text), QStringLiteral("Comment"));
    EXPECT_EQ(GetTokenAttrAt(QPoint(2, 5), text), QStringLiteral("String"));

    // Opening a comment at the start of the second line recolours what
    // follows up to its end on the third.
    EXPECT_EQ(StyleNameAt(3, 2), QStringLiteral("Reserved word"));
    edit.SetCaretXY(QPoint(1, 2));
    edit.insert(QStringLiteral("/*"));
    edit.SendScintilla(QsciScintillaBase::SCI_COLOURISE, 0, -1);
    for (const QPoint& p : {QPoint(3, 2), QPoint(30, 2), QPoint(5, 3)}) {
        EXPECT_EQ(StyleNameAt(p.x(), p.y()), QStringLiteral("Comment")) << p.x() << "," << p.y();
        EXPECT_EQ(GetTokenAttrAt(p, edit.Text()), QStringLiteral("Comment"));
    }
    EXPECT_EQ(StyleNameAt(20, 3), QStringLiteral("Reserved word"));
}

TEST_F(SQLEditWidget, DialectAndTableNames)
{
    // A new editor starts in the standard dialect.
    EXPECT_EQ(edit.DBKind(), dbkStandard);
    edit.SetSQLDialect(sqlMSSQL2K);
    EXPECT_EQ(edit.DBKind(), dbkSQLServer);
    edit.SetSQLDialect(sqlOracle);
    EXPECT_EQ(edit.DBKind(), dbkOracle);
    // Names are given in upper case while the text has "emp"; the match ignores case.
    edit.SetTableNames({QStringLiteral("EMP")});
    edit.SetText(QStringLiteral("select * from emp"));
    QString token, name;
    // Column 15 is the "e" of "emp", the first character after "from ".
    ASSERT_TRUE(edit.GetHighlighterAttriAt(QPoint(15, 1), token, name));
    EXPECT_EQ(token, QStringLiteral("emp"));
    EXPECT_EQ(name, QStringLiteral("Table name"));
    // Column 18 is past the 17-character line: the call fails and also clears the name it was
    // given.
    EXPECT_FALSE(edit.GetHighlighterAttriAt(QPoint(18, 1), token, name));
    EXPECT_EQ(name, QString());
}

// One row of a selection-command test: the text, the selection as 1-based start and one-past-end
// offsets, and the text the selection must hold after the command.
struct CommentCase {
    const char* text;
    // selEnd is one past the last character, so 1 and 16 select all 15 characters of "select a
    // from t".
    int selStart, selEnd;  // 1-based offsets
    const char* result;
};

TEST_F(SQLEditWidget, CommentSelection)
{
    const CommentCase cases[] = {
        // Commenting wraps the selection.
        {"select a from t", 1, 16, "/*select a from t*/"},
        {"select a\r\nfrom t", 1, 17, "/*select a\r\nfrom t*/"},
        {"x select a y", 3, 11, "/*select a*/"},
        // A selection that already ends with its first "*/" gets only the opener.
        {"a */", 1, 5, "/*a */"},
        {"a */ b */", 1, 10, "/*a */ b */*/"},
        // Uncommenting strips every comment's delimiters.
        {"/*select a from t*/", 1, 20, "select a from t"},
        {"/*select a*/ from t -- note", 1, 28, "select a from t  note"},
        {"/*a*/ b /*c*/\r\n", 1, 16, "a b c\r\n"},
        {"/**/x", 1, 6, "x"},
        // A comment inside a comment comes out too, in a further pass.
        {"/*a -- b*/", 1, 11, "a  b"},
        // Strings are not comments.
        {"/*a*/ '/*s*/'", 1, 14, "a '/*s*/'"},
    };
    for (const CommentCase& c : cases) {
        edit.SetText(QString::fromUtf8(c.text));
        edit.SetSelStart(c.selStart);
        edit.SetSelEnd(c.selEnd);
        edit.CommentSelection();
        const QString expected = QString::fromUtf8(c.result);
        const QString full = edit.Text();
        // Checks the command's result where the selection started, without depending on the text
        // outside the selection.
        EXPECT_EQ(full.mid(c.selStart - 1, expected.size()), expected) << c.text;
        EXPECT_EQ(edit.SelText(), expected) << c.text;
        // The selection must begin where it did and cover exactly the new text, so the command can
        // be run again to undo itself.
        EXPECT_EQ(edit.SelStart(), c.selStart) << c.text;
    }
}

TEST_F(SQLEditWidget, UncommentFollowsTheDialect)
{
    edit.SetSQLDialect(sqlMySQL);
    // "#b" is a line comment in MySQL but ordinary text in the standard dialect, so the same text
    // gives two results.
    edit.SetText(QStringLiteral("/*a*/ #b"));
    edit.SelectAll();
    edit.CommentSelection();
    EXPECT_EQ(edit.Text(), QStringLiteral("a b"));
    edit.SetSQLDialect(sqlStandard);
    edit.SetText(QStringLiteral("/*a*/ #b"));
    edit.SelectAll();
    edit.CommentSelection();
    EXPECT_EQ(edit.Text(), QStringLiteral("a #b"));
}

TEST_F(SQLEditWidget, CommentAndBackKeepsTheText)
{
    for (const char* text : {"select a, b\r\nfrom t\r\nwhere a = 'x'", "update t set a = 1", "select 1 -- one"}) {
        edit.SetText(QString::fromUtf8(text));
        edit.SelectAll();
        edit.CommentSelection();
        EXPECT_TRUE(edit.Text().startsWith(QStringLiteral("/*")));
        EXPECT_EQ(GetTokenAttrAt(QPoint(3, 1), edit.Text()), QStringLiteral("Comment"));
        edit.CommentSelection();
        // The "--" line comment also loses its delimiter on the way back, leaving two blanks
        // between "1" and "one".
        if (QByteArray(text).contains("--"))
            EXPECT_EQ(edit.Text(), QStringLiteral("select 1  one"));
        else
            EXPECT_EQ(edit.Text(), QString::fromUtf8(text));
        // The whole text stays selected.
        EXPECT_EQ(edit.SelText(), edit.Text());
    }
}

TEST_F(SQLEditWidget, CommentSelectionKeepsCaretAtBlockBegin)
{
    edit.SetText(QStringLiteral("select a from t"));
    // Selected from right to left: the caret stands at the start.
    edit.SendScintilla(QsciScintillaBase::SCI_SETSEL, 15, 7);
    edit.CommentSelection();
    EXPECT_EQ(edit.Text(), QStringLiteral("select /*a from t*/"));
    EXPECT_EQ(edit.CaretXY(), QPoint(8, 1));
    EXPECT_EQ(edit.SelText(), QStringLiteral("/*a from t*/"));
    // Nothing selected: nothing happens.
    edit.SetCaretXY(QPoint(1, 1));
    // With an empty selection the text must stay unchanged.
    edit.CommentSelection();
    EXPECT_EQ(edit.Text(), QStringLiteral("select /*a from t*/"));
}

TEST_F(SQLEditWidget, RemoveComments)
{
    const CommentCase cases[] = {
        {"select a /* x */ from t", 1, 24, "select a from t"},
        {"select a --x\r\nfrom t", 1, 21, "select a\r\nfrom t"},
        // A selection of whole lines keeps its last line break.
        {"select a -- c\r\nfrom t", 1, 16, "select a\r\n"},
        {"select 'a -- b' from t", 1, 23, "select 'a -- b' from t"},
    };
    for (const CommentCase& c : cases) {
        edit.SetText(QString::fromUtf8(c.text));
        edit.SetSelStart(c.selStart);
        edit.SetSelEnd(c.selEnd);
        // Only the selected text is changed; the last row below checks that the rest of the text
        // is kept.
        edit.RemoveComments();
        EXPECT_EQ(edit.SelText(), QString::fromUtf8(c.result)) << c.text;
    }
    edit.SetText(QStringLiteral("select a -- c\r\nfrom t"));
    edit.SetSelStart(1);
    edit.SetSelEnd(16);
    edit.RemoveComments();
    // The second line, outside the selection, is unchanged after the comment on the first line is
    // removed.
    EXPECT_EQ(edit.Text(), QStringLiteral("select a\r\nfrom t"));
}

TEST_F(SQLEditWidget, BlockIndentAndUnindent)
{
    // One indent test: the text, the selection in 1-based offsets, indent or unindent, the whole
    // text after the command, and what stays selected.
    struct Case {
        const char* text;
        int selStart, selEnd;
        bool indent;
        const char* result;
        const char* selected;
    };
    const Case cases[] = {
        {"a\r\nb\r\nc", 1, 8, true, "  a\r\n  b\r\n  c", "  a\r\n  b\r\n  c"},
        // A selection ending at a line start leaves that line alone.
        {"a\r\nb\r\nc", 1, 7, true, "  a\r\n  b\r\nc", "  a\r\n  b\r\n"},
        // Partly selected lines are indented whole; the selection follows the text.
        {"ab\r\ncd", 2, 6, true, "  ab\r\n  cd", "b\r\n  c"},
        {"   a\r\n b\r\nc\r\n\tx", 1, 18, false, " a\r\nb\r\nc\r\nx", " a\r\nb\r\nc\r\nx"},
        // Empty lines get no blanks.
        {"a\r\n\r\nb", 1, 7, true, "  a\r\n\r\n  b", "  a\r\n\r\n  b"},
    };
    for (const Case& c : cases) {
        edit.SetText(QString::fromUtf8(c.text));
        edit.SetSelStart(c.selStart);
        edit.SetSelEnd(c.selEnd);
        edit.BlockIndent(c.indent);
        EXPECT_EQ(edit.Text(), QString::fromUtf8(c.result)) << c.text;
        EXPECT_EQ(edit.SelText(), QString::fromUtf8(c.selected)) << c.text;
    }
    // Indent then unindent gives the text back, and one undo takes a command back.
    edit.SetText(QStringLiteral("select a\r\nfrom t"));
    edit.SelectAll();
    // Each step indents by two blanks, so two commands give four.
    edit.ExecuteCommand(ecBlockIndent);
    edit.ExecuteCommand(ecBlockIndent);
    EXPECT_EQ(edit.Text(), QStringLiteral("    select a\r\n    from t"));
    edit.ExecuteCommand(ecBlockUnindent);
    EXPECT_EQ(edit.Text(), QStringLiteral("  select a\r\n  from t"));
    // Undo takes back only the unindent, so each command is a single undo step.
    edit.undo();
    EXPECT_EQ(edit.Text(), QStringLiteral("    select a\r\n    from t"));
}

// Typing the first word of the script offers the statements 400 ms later.
TEST_F(SQLEditWidget, FirstKeyList)
{
    // The statements offered for the first word of the script, in the order the list shows them.
    const QStringList all = {"alter", "create", "delete", "drop", "execute", "extract",
                             "grant", "insert", "revoke", "select", "update"};
    struct Case {
        const char* before;
        const char* typed;
        QStringList items;
        const char* selected;
    };
    const Case cases[] = {
        {"", "sel", {"select"}, "select"},
        {"", "SEL", {"SELECT"}, "SELECT"},
        {"", "s", all, "select"},
        {"", "up", all, "update"},
        {"", "Ins", {"INSERT"}, "INSERT"},
        {"-- note\r\n", "del", {"delete"}, "delete"},
        {"/* a\r\nb */ ", "cr", all, "create"},
        // The whole word typed: nothing left to offer.
        {"", "select", {}, ""},
    };
    for (const Case& c : cases) {
        edit.SetText(QString::fromUtf8(c.before));
        edit.SetCompletionSuppressed(false);  // the Esc of the case before
        // Column 1000 is past the end of every line used here, so typing appends at the end of the
        // last line.
        edit.SetCaretXY(QPoint(1000, edit.lines()));
        Type(QString::fromUtf8(c.typed));
        // Timer 3 is the one for the first word; the test fires it directly rather than waiting
        // for it.
        ASSERT_EQ(ActiveTimer(), 3) << c.typed;
        EXPECT_EQ(edit.TimerInterval(3), 400);
        edit.TimerExpired(3);
        EXPECT_EQ(edit.ListVisible(), !c.items.isEmpty()) << c.typed;
        if (c.items.isEmpty()) {
            EXPECT_EQ(edit.ActiveList(), nullptr);
            continue;
        }
        EXPECT_EQ(Items(), c.items) << c.typed;
        EXPECT_EQ(Selected(), QString::fromUtf8(c.selected)) << c.typed;
        EXPECT_TRUE(edit.PickList()->isVisible());
        // Up to 8 rows high, below the caret.
        const int rows = static_cast<int>(qMin<qsizetype>(c.items.size(), 8));
        // Eleven items give 8 rows; the extra 4 pixels are added to the rows' height.
        EXPECT_EQ(edit.PickList()->height(), rows * edit.PickList()->ItemHeight() + 4);
        EXPECT_GE(edit.PickList()->width(), c.items.size() == 1 ? 20 : 200);
        EXPECT_GT(edit.PickList()->y(), edit.viewport()->mapToGlobal(QPoint(0, 0)).y());
        // The editor keeps the focus while the list shows, so further keys still reach the editor.
        EXPECT_TRUE(edit.hasFocus());
        Key(Qt::Key_Escape);
        EXPECT_FALSE(edit.ListVisible());
        EXPECT_FALSE(edit.PickList()->isVisible());
    }
    // Not the first word: no statement list.
    edit.SetText(QStringLiteral("select a, "));
    edit.SetCaretXY(QPoint(100, 1));
    Type(QStringLiteral("se"));
    // A word after "select a, " is not the script's first word, so no timer starts at all.
    EXPECT_EQ(ActiveTimer(), 0);
    // Oracle adds its block words.
    edit.SetSQLDialect(sqlOracle);
    edit.SetText(QString());
    edit.SetCompletionSuppressed(false);
    Type(QStringLiteral("d"));
    edit.TimerExpired(3);
    // The Oracle list adds "begin" and "declare" in sorted order and has no "extract".
    EXPECT_EQ(Items(), (QStringList{"alter", "begin", "create", "declare", "delete", "drop", "execute", "grant", "insert",
                                    "revoke", "select", "update"}));
}

// The reserved word before the word being typed picks the list.
TEST_F(SQLEditWidget, ContextLists)
{
    QStringList asked;
    // Records each context the editor asks for; the lists come from this handler, and an alias is
    // asked for in upper case, as "e" gives "E".
    edit.OnGetPicklist = [&](Tsqledit* sender, const QString& context, QStringList& list) {
        EXPECT_EQ(sender, &edit);
        asked << context;
        if (context == QLatin1String("*Table List*")) list << "ORDERS" << "DEPT" << "dbo.SALES";
        if (context == QLatin1String("*Proc List*")) list << "CALC" << "PURGE";
        if (context == QLatin1String("E")) list << "ID : integer" << "first-name : varchar";
    };
    struct Case {
        const char* before;
        const char* typed;
        int timer;
        QStringList items;
        // Lists built into the editor, such as "into" or the parameter macros, ask the handler
        // nothing.
        const char* asked;  // context passed to OnGetPicklist, "" when none
    };
    // The timer ids these rows fix: 1 after "alias.", 2 for table names, 4 for object kinds, 5
    // after ":", 6 for "into", 7 for "from", 8 for procedures and 9 for "procedure".
    const Case cases[] = {
        {"select * from ", "d", 2, {"ORDERS", "DEPT", "dbo.SALES"}, "*Table List*"},
        {"select * from ", "dep", 2, {"DEPT"}, "*Table List*"},
        {"select *\r\nfrom\r\n  ", "o", 2, {"ORDERS", "DEPT", "dbo.SALES"}, "*Table List*"},
        {"update ", "o", 2, {"ORDERS", "DEPT", "dbo.SALES"}, "*Table List*"},
        {"insert into ", "o", 2, {"ORDERS", "DEPT", "dbo.SALES"}, "*Table List*"},
        {"select * from emp e where e", ".", 1, {"ID : integer", "first-name : varchar"}, "E"},
        {"select (e", ".", 1, {"ID : integer", "first-name : varchar"}, "E"},
        {"select * from t where d = ", ":", 5,
         {":<<SYSTEM_DATE>>", ":<<SYSTEM_DATETIME>>", ":<<SYSTEM_TIME>>", ":<<SYSTEM_YEAR>>", ":<<SYSTEM_MONTH>>",
          ":<<SYSTEM_DAY>>"},
         ""},
        {"insert ", "i", 6, {"into"}, ""},
        {"INSERT ", "I", 6, {"INTO"}, ""},
        {"delete ", "f", 7, {"from"}, ""},
        {"create ", "t", 4, {"procedure", "sequence", "table", "trigger", "view"}, ""},
        {"DROP ", "V", 4, {"PROCEDURE", "SEQUENCE", "TABLE", "TRIGGER", "VIEW"}, ""},
        {"execute ", "p", 9, {"procedure"}, ""},
        {"execute procedure ", "c", 8, {"CALC", "PURGE"}, "*Proc List*"},
    };
    for (const Case& c : cases) {
        asked.clear();
        edit.SetText(QString::fromUtf8(c.before));
        edit.SetCompletionSuppressed(false);
        edit.SetCaretXY(QPoint(1000, edit.lines()));
        Type(QString::fromUtf8(c.typed));
        ASSERT_EQ(ActiveTimer(), c.timer) << c.before << c.typed;
        // The timers after "." and ":" wait 600 ms; all the others wait 400 ms.
        EXPECT_EQ(edit.TimerInterval(c.timer), c.timer == 1 || c.timer == 5 ? 600 : 400);
        edit.TimerExpired(c.timer);
        EXPECT_TRUE(edit.ListVisible()) << c.before << c.typed;
        EXPECT_EQ(Items(), c.items) << c.before << c.typed;
        // Joined with "|" so that a second call for one key would show up as a mismatch.
        EXPECT_EQ(asked.join(QLatin1Char('|')), QString::fromUtf8(c.asked)) << c.before << c.typed;
        Key(Qt::Key_Escape);
    }
}

TEST_F(SQLEditWidget, NoListWhere)
{
    edit.SetTableNames({QStringLiteral("EMP")});
    struct Case {
        const char* before;
        const char* typed;
    };
    const Case cases[] = {
        {"select * from t where ", "."},    // "." after a blank
        {"select 1 /* a", ":"},              // ":" inside a comment
        {"select 1 -- a", ":"},
        {"select * from t where x", "y"},   // no reserved word before
        {"select * from ab", "c"},          // inside a word: "ab|c" has "d" right of it
    };
    for (const Case& c : cases) {
        // For the last row a "d" is appended, so the caret ends up inside "abd" with a letter to
        // its right.
        edit.SetText(QString::fromUtf8(c.before) + (QByteArray(c.typed) == "c" ? QStringLiteral("d") : QString()));
        // The caret goes just after the text in "before", which may not be the end of the line.
        edit.SetCaretXY(QPoint(static_cast<int>(qstrlen(c.before)) + 1, 1));
        Type(QString::fromUtf8(c.typed));
        EXPECT_EQ(ActiveTimer(), 0) << c.before << c.typed;
    }
    // Table names only while that completion is on.
    edit.SetTNamesCompletion(false);
    edit.SetText(QStringLiteral("select * from "));
    edit.SetCaretXY(QPoint(100, 1));
    Type(QStringLiteral("e"));
    EXPECT_EQ(ActiveTimer(), 0);
    edit.SetTNamesCompletion(true);
    // With the completion on again, "m" extends "em" and starts the table timer.
    Type(QStringLiteral("m"));
    EXPECT_EQ(ActiveTimer(), 2);
    // Field names only while that completion is on.
    edit.SetFNamesCompletion(false);
    edit.SetText(QStringLiteral("select e"));
    edit.SetCaretXY(QPoint(100, 1));
    Type(QStringLiteral("."));
    EXPECT_FALSE(edit.TimerActive(1));
    // A timer that expires while text is selected or the editor is not
    // focused shows nothing.
    edit.SetText(QStringLiteral("select * from "));
    edit.SetCaretXY(QPoint(100, 1));
    Type(QStringLiteral("e"));
    // Offsets 1 to 3 select "se", so the timer now fires with text selected.
    edit.SetSelStart(1);
    edit.SetSelEnd(3);
    edit.TimerExpired(2);
    EXPECT_FALSE(edit.ListVisible());
    // The timer is stopped even though it showed nothing.
    EXPECT_FALSE(edit.TimerActive(2));
    edit.SetCaretXY(QPoint(100, 1));
    // With no focus the timer shows nothing either.
    edit.clearFocus();
    edit.TimerExpired(2);
    EXPECT_FALSE(edit.ListVisible());
    // Without completion the key words stay silent.
    edit.setFocus();
    // Turning SQL completion off also silences the statement list for the first word.
    edit.SetSQLCompletion(false);
    edit.SetText(QString());
    Type(QStringLiteral("sel"));
    EXPECT_EQ(ActiveTimer(), 0);
}

// What accepting an item puts into the text.
TEST_F(SQLEditWidget, AcceptInsertsTheItem)
{
    QStringList fields;
    // The handler returns the same items whatever context is asked for, so each row chooses its
    // own list.
    edit.OnGetPicklist = [&](Tsqledit*, const QString&, QStringList& list) { list = fields; };
    struct Case {
        const char* before;
        const char* typed;
        int timer;
        QStringList items;
        int row;
        const char* result;
    };
    const Case cases[] = {
        {"select x", ".", 1, {"my table", "b"}, 0, "select x.\"my table\""},
        {"select x", ".", 1, {"dbo.emp", "b"}, 0, "select x.dbo.emp"},
        {"select x", ".", 1, {"first-name : varchar", "b"}, 0, "select x.\"first-name\""},
        {"select x", ".", 1, {"a-b", "b"}, 0, "select x.a-b"},
        {"select x", ".", 1, {"ID : integer", "b"}, 0, "select x.ID"},
        {"select x", ".", 1, {"\u00e9t\u00e9", "b"}, 0, "select x.\u00e9t\u00e9"},
        {"select x", ".", 1, {"say \"hi\"", "b"}, 0, "select x.\"say \"\"hi\"\"\""},
        // One colon stays, whatever stands before it.
        {"select * from t where d = ", ":", 5, {}, 0, "select * from t where d = :<<SYSTEM_DATE>>"},
        {"select * from t where d=", ":", 5, {}, 3, "select * from t where d=:<<SYSTEM_YEAR>>"},
        {"select * from t where d in (", ":", 5, {}, 5, "select * from t where d in (:<<SYSTEM_DAY>>"},
        // The word typed so far is replaced.
        {"select * from o", "r", 2, {"ORDERS"}, 0, "select * from ORDERS"},
    };
    for (const Case& c : cases) {
        fields = c.items;
        edit.SetText(QString::fromUtf8(c.before));
        edit.SetCompletionSuppressed(false);
        edit.SetCaretXY(QPoint(1000, 1));
        Type(QString::fromUtf8(c.typed));
        ASSERT_TRUE(edit.TimerActive(c.timer)) << c.before;
        edit.TimerExpired(c.timer);
        ASSERT_TRUE(edit.ListVisible()) << c.before;
        // Picks the row directly instead of using arrow keys.
        edit.PickList()->setCurrentRow(c.row);
        Key(Qt::Key_Return);
        EXPECT_FALSE(edit.ListVisible());
        EXPECT_EQ(edit.Text(), QString::fromUtf8(c.result)) << c.before;
        // The text has one line, so the caret after it is its length plus one.
        EXPECT_EQ(edit.CaretXY(), QPoint(static_cast<int>(edit.Text().size()) + 1, 1)) << c.before;
    }
}

TEST_F(SQLEditWidget, EnterAcceptsAndSuppressesUntilASeparator)
{
    edit.SetText(QString());
    Type(QStringLiteral("se"));
    edit.TimerExpired(3);
    ASSERT_EQ(Selected(), QStringLiteral("select"));
    Key(Qt::Key_Return);
    // Return accepts the item and inserts no line break.
    EXPECT_EQ(edit.Text(), QStringLiteral("select"));  // no line break
    EXPECT_TRUE(edit.CompletionSuppressed());
    // A letter starts nothing; a separator ends the suppression.
    edit.SetText(QStringLiteral("select * from "));
    edit.SetCaretXY(QPoint(100, 1));
    // While completion is suppressed, a letter after "from " starts no timer.
    Type(QStringLiteral("e"));
    EXPECT_EQ(ActiveTimer(), 0);
    Type(QStringLiteral("\b"));
    EXPECT_TRUE(edit.CompletionSuppressed());
    // A blank is a separator and switches completion back on.
    Type(QStringLiteral(" "));
    EXPECT_FALSE(edit.CompletionSuppressed());
    Type(QStringLiteral("e"));
    EXPECT_EQ(ActiveTimer(), 2);

    // Esc closes without inserting, and also suppresses.
    edit.TimerExpired(2);
    // The table names given here supply the list the next timer shows.
    edit.SetTableNames({QStringLiteral("EMP"), QStringLiteral("DEPT")});
    Key(Qt::Key_Escape);
    edit.SetText(QStringLiteral("select * from "));
    edit.SetCaretXY(QPoint(100, 1));
    edit.SetCompletionSuppressed(false);
    Type(QStringLiteral("e"));
    edit.TimerExpired(2);
    ASSERT_TRUE(edit.ListVisible());
    Key(Qt::Key_Escape);
    EXPECT_FALSE(edit.ListVisible());
    // Builds "select * from e": Escape leaves the typed "e" as it is.
    EXPECT_EQ(edit.Text(), QStringLiteral("select * from  e").remove(14, 1));
    EXPECT_TRUE(edit.CompletionSuppressed());
    // Alt+Down accepts.
    edit.SetCompletionSuppressed(false);
    edit.SetText(QStringLiteral("select * from "));
    edit.SetCaretXY(QPoint(100, 1));
    Type(QStringLiteral("d"));
    edit.TimerExpired(2);
    // Of the two table names only "DEPT" starts with "d".
    ASSERT_EQ(Selected(), QStringLiteral("DEPT"));
    Key(Qt::Key_Down, Qt::AltModifier);
    EXPECT_EQ(edit.Text(), QStringLiteral("select * from DEPT"));
}

// Keys typed while the list is shown go into the text and move the selection.
TEST_F(SQLEditWidget, TypeAhead)
{
    edit.SetText(QString());
    Type(QStringLiteral("d"));
    edit.TimerExpired(3);
    ASSERT_EQ(Selected(), QStringLiteral("delete"));
    // The search text is the word typed so far, which the list uses to pick its selection.
    EXPECT_EQ(edit.PickList()->SearchText(), QStringLiteral("d"));
    Type(QStringLiteral("r"));
    // The key goes into the text as well as into the search.
    EXPECT_EQ(edit.Text(), QStringLiteral("dr"));
    EXPECT_EQ(Selected(), QStringLiteral("drop"));
    EXPECT_EQ(ActiveTimer(), 0);  // typed into the list: no new timer
    // Backspace removes the character from the text and shortens the search text.
    Type(QStringLiteral("\b"));
    EXPECT_EQ(edit.Text(), QStringLiteral("d"));
    EXPECT_EQ(edit.PickList()->SearchText(), QStringLiteral("d"));
    EXPECT_TRUE(edit.ListVisible());
    // No item starts with "dx": the selection stays.
    Type(QStringLiteral("x"));
    EXPECT_EQ(Selected(), QStringLiteral("delete"));
    // Arrow keys move in the list, not in the text.
    Key(Qt::Key_Down);
    EXPECT_EQ(Selected(), QStringLiteral("drop"));
    // The caret stays after "dx" while Down moves only in the list.
    EXPECT_EQ(edit.CaretXY(), QPoint(3, 1));
    // A separator no item holds closes the list and stays in the text.
    Type(QStringLiteral(" "));
    EXPECT_FALSE(edit.ListVisible());
    // The blank closes the list; the text keeps "dx " and nothing is inserted.
    EXPECT_EQ(edit.Text(), QStringLiteral("dx "));
    // Backspace back to the start of the text closes it too.
    edit.SetText(QString());
    Type(QStringLiteral("u"));
    edit.TimerExpired(3);
    ASSERT_TRUE(edit.ListVisible());
    // Deleting the only character leaves the caret at the start of the text, which closes the
    // list.
    Type(QStringLiteral("\b"));
    EXPECT_FALSE(edit.ListVisible());
    EXPECT_EQ(edit.Text(), QString());
    // After "alias." the text after the dot is the search text.
    edit.OnGetPicklist = [](Tsqledit*, const QString&, QStringList& list) { list << "NAME" << "NUM" << "ID"; };
    edit.SetText(QStringLiteral("select e"));
    edit.SetCaretXY(QPoint(100, 1));
    Type(QStringLiteral("."));
    edit.TimerExpired(1);
    ASSERT_TRUE(edit.ListVisible());
    // After the dot the search text is empty, so no row is selected.
    EXPECT_EQ(Selected(), QString());  // nothing typed after the dot yet
    Type(QStringLiteral("nu"));
    EXPECT_EQ(edit.PickList()->SearchText(), QStringLiteral("nu"));
    // "nu" does not match "NAME"; "NUM" is the first item that starts with it, in any case.
    EXPECT_EQ(Selected(), QStringLiteral("NUM"));
    Key(Qt::Key_Return);
    EXPECT_EQ(edit.Text(), QStringLiteral("select e.NUM"));
}

TEST_F(SQLEditWidget, MouseAndFocusCloseTheList)
{
    edit.SetText(QString());
    Type(QStringLiteral("s"));
    edit.TimerExpired(3);
    ASSERT_TRUE(edit.ListVisible());
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), edit.viewport()->mapToGlobal(QPointF(5, 5)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // A press in the editor's text area closes the list without inserting anything.
    QApplication::sendEvent(edit.viewport(), &press);
    EXPECT_FALSE(edit.ListVisible());
    EXPECT_EQ(edit.Text(), QStringLiteral("s"));

    // Releasing the left button over the list accepts its selected item.
    edit.SetCaretXY(QPoint(2, 1));
    Type(QStringLiteral("e"));
    edit.TimerExpired(3);
    ASSERT_TRUE(edit.ListVisible());
    TAutoList* list = edit.PickList();
    ASSERT_EQ(Selected(), QStringLiteral("select"));
    // The centre of the selected row, in the list viewport's coordinates, so the release lands on
    // that row.
    const QPointF at = list->visualItemRect(list->currentItem()).center();
    QMouseEvent release(QEvent::MouseButtonRelease, at, list->viewport()->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    // A left-button release over the list accepts the selected row, as Return does.
    QApplication::sendEvent(list->viewport(), &release);
    EXPECT_FALSE(edit.ListVisible());
    EXPECT_EQ(edit.Text(), QStringLiteral("select"));

    // The right button cancels.
    edit.SetText(QStringLiteral("s"));
    edit.SetCaretXY(QPoint(2, 1));
    edit.SetCompletionSuppressed(false);
    Type(QStringLiteral("e"));
    edit.TimerExpired(3);
    ASSERT_TRUE(edit.ListVisible());
    QMouseEvent right(QEvent::MouseButtonRelease, at, list->viewport()->mapToGlobal(at), Qt::RightButton,
                      Qt::NoButton, Qt::NoModifier);
    // The same position with the right button cancels and leaves the typed "se".
    QApplication::sendEvent(list->viewport(), &right);
    EXPECT_FALSE(edit.ListVisible());
    EXPECT_EQ(edit.Text(), QStringLiteral("se"));

    // Losing the focus closes without accepting.
    edit.SetText(QString());
    Type(QStringLiteral("s"));
    edit.TimerExpired(3);
    ASSERT_TRUE(edit.ListVisible());
    // Another window takes the focus; processEvents delivers the editor's focus-out.
    QWidget other;
    other.show();
    other.activateWindow();
    other.setFocus();
    QCoreApplication::processEvents();
    EXPECT_FALSE(edit.ListVisible());
    EXPECT_EQ(edit.Text(), QStringLiteral("s"));
}

// The timers run on their own: the list shows after the delay.
TEST_F(SQLEditWidget, TimerExpiresByItself)
{
    edit.SetText(QString());
    Type(QStringLiteral("sel"));
    EXPECT_FALSE(edit.ListVisible());
    QElapsedTimer clock;
    clock.start();
    while (!edit.ListVisible() && clock.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(edit.ListVisible());
    // The list must not show much before the 400 ms delay; 300 ms leaves room for timer slack.
    EXPECT_GE(clock.elapsed(), 300);
    EXPECT_EQ(Items(), QStringList{QStringLiteral("select")});
    // Once it has fired, the timer is no longer waiting.
    EXPECT_FALSE(edit.TimerActive(3));
}

TEST_F(SQLEditWidget, FocusFillsAnEmptyEditor)
{
    QWidget other;
    other.show();
    other.activateWindow();
    other.setFocus();
    QCoreApplication::processEvents();
    // Text of only blanks and a break counts as empty for this check.
    edit.SetText(QStringLiteral("  \r\n"));
    TSynStatusChanges changes = 0;
    edit.OnStatusChange = [&](Tsqledit* sender, TSynStatusChanges c) {
        EXPECT_EQ(sender, &edit);
        changes |= c;
    };
    edit.activateWindow();
    edit.setFocus();
    QCoreApplication::processEvents();
    ASSERT_TRUE(edit.hasFocus());
    // On gaining the focus the blank text becomes "SELECT ", all selected, with the caret after it
    // in column 8.
    EXPECT_EQ(edit.Text(), QStringLiteral("SELECT "));
    EXPECT_EQ(edit.SelText(), QStringLiteral("SELECT "));
    EXPECT_EQ(edit.CaretXY(), QPoint(8, 1));
    // Filling the editor moves the caret, which is reported through OnStatusChange.
    EXPECT_TRUE(changes & scCaretX);
    // Typing replaces it.
    Type(QStringLiteral("u"));
    // The typed key replaces the selected "SELECT ".
    EXPECT_EQ(edit.Text(), QStringLiteral("u"));

    // Read-only or with text: left alone.
    for (bool readOnly : {true, false}) {
        other.activateWindow();
        other.setFocus();
        QCoreApplication::processEvents();
        // Either the editor is read-only and empty, or writable with text; neither one is filled
        // when it gains the focus.
        edit.SetText(readOnly ? QString() : QStringLiteral("x"));
        edit.SetReadOnly(readOnly);
        edit.activateWindow();
        edit.setFocus();
        QCoreApplication::processEvents();
        EXPECT_EQ(edit.Text(), readOnly ? QString() : QStringLiteral("x"));
    }
}

TEST_F(SQLEditWidget, StatusChange)
{
    edit.SetText(QStringLiteral("a\r\nb"));
    edit.SetCaretXY(QPoint(1, 1));
    // Handles the notifications left by SetText and SetCaretXY before the handler is set, so seen
    // holds only what the later steps cause.
    QCoreApplication::processEvents();
    std::vector<TSynStatusChanges> seen;
    edit.OnStatusChange = [&](Tsqledit*, TSynStatusChanges c) { seen.push_back(c); };
    Type(QStringLiteral("x"));
    ASSERT_FALSE(seen.empty());
    TSynStatusChanges all = 0;
    for (auto c : seen) all |= c;
    EXPECT_TRUE(all & scCaretX);
    EXPECT_FALSE(all & scCaretY);
    seen.clear();
    Key(Qt::Key_Down);
    all = 0;
    for (auto c : seen) all |= c;
    EXPECT_TRUE(all & scCaretY);
    seen.clear();
    Key(Qt::Key_Insert);
    all = 0;
    for (auto c : seen) all |= c;
    EXPECT_TRUE(all & scInsertMode);
    // The typed "x" has left the text modified.
    EXPECT_TRUE(edit.isModified());
    seen.clear();
    // Clearing the modified flag and then setting read-only must report both changes.
    edit.setModified(false);
    edit.SetReadOnly(true);
    all = 0;
    for (auto c : seen) all |= c;
    EXPECT_TRUE(all & scModified);
    EXPECT_TRUE(all & scReadOnly);
}

}  // namespace
