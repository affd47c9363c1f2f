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

namespace {

class SQLEditWidget : public ::testing::Test {
protected:
    void SetUp() override
    {
        edit.resize(600, 400);
        edit.show();
        edit.activateWindow();
        edit.setFocus();
        QCoreApplication::processEvents();
        edit.SetText(QString());
    }

    // Types each character as one key press with its text.
    void Type(const QString& text)
    {
        for (QChar ch : text) {
            int key = ch.toUpper().unicode();
            if (ch == QLatin1Char('\r')) key = Qt::Key_Return;
            else if (ch.unicode() == 8) key = Qt::Key_Backspace;
            else if (ch.unicode() == 27) key = Qt::Key_Escape;
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(&edit, &press);
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(&edit, &release);
        }
    }

    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(&edit, &press);
    }

    QStringList Items() const
    {
        QStringList items;
        if (!edit.PickList()) return items;
        for (int i = 0; i < edit.PickList()->count(); ++i) items << edit.PickList()->item(i)->text();
        return items;
    }

    QString Selected() const
    {
        if (!edit.PickList() || edit.PickList()->selectedItems().isEmpty()) return QString();
        return edit.PickList()->selectedItems().front()->text();
    }

    // The single waiting timer, or 0.
    int ActiveTimer() const
    {
        int found = 0;
        for (int id = 1; id <= 9; ++id)
            if (edit.TimerActive(id)) found = found ? -1 : id;
        return found;
    }

    // The attribute name of the style the editor shows at (column, line).
    QString StyleNameAt(int x, int y)
    {
        const QStringList lines = edit.Text().split(QStringLiteral("\r\n"));
        int offset = x - 1;
        for (int i = 0; i < y - 1; ++i) offset += static_cast<int>(lines[i].size()) + 2;
        const long style = edit.SendScintilla(QsciScintillaBase::SCI_GETSTYLEAT, edit.PositionOfOffset(offset));
        return edit.Lexer()->description(static_cast<int>(style));
    }

    Tsqledit edit;
};

TEST_F(SQLEditWidget, HasFocusOffscreen)
{
    EXPECT_TRUE(edit.hasFocus());
}

// Every way text comes in ends up with CR LF breaks; positions count them as 2.
TEST_F(SQLEditWidget, TextIsAlwaysCRLF)
{
    struct Case {
        const char* in;
        const char* out;
    };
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

    edit.SetText(QStringLiteral("x"));
    edit.SetCaretXY(QPoint(2, 1));
    edit.insert(QStringLiteral("\ny\n"));
    EXPECT_EQ(edit.Text(), QStringLiteral("x\r\ny\r\n"));
    edit.append(QStringLiteral("z\nw"));
    EXPECT_EQ(edit.Text(), QStringLiteral("x\r\ny\r\nz\r\nw"));
    edit.SelectAll();
    edit.SetSelText(QStringLiteral("p\nq"));
    EXPECT_EQ(edit.Text(), QStringLiteral("p\r\nq"));
    EXPECT_EQ(edit.SelStart(), 5);  // the caret after the new text; the break counts 2

    // Paste, from a clipboard holding LF and lone CR breaks.
    edit.SetText(QStringLiteral("ab"));
    edit.SetCaretXY(QPoint(2, 1));
    QApplication::clipboard()->setText(QStringLiteral("1\n2\r3"));
    edit.paste();
    EXPECT_EQ(edit.Text(), QStringLiteral("a1\r\n2\r\n3b"));
    EXPECT_EQ(edit.CaretXY(), QPoint(2, 3));
    EXPECT_EQ(edit.SelStart(), 9);
}

TEST_F(SQLEditWidget, SelectionOffsets)
{
    // Non-ASCII characters count once (as QString characters), breaks twice.
    edit.SetText(QStringLiteral("select \u00e9t\u00e9\r\nfrom t"));
    edit.SetSelStart(8);
    EXPECT_EQ(edit.CaretXY(), QPoint(8, 1));
    edit.SetSelEnd(16);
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
    edit.SendScintilla(QsciScintillaBase::SCI_COLOURISE, 0, -1);
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    int checked = 0;
    for (int y = 1; y <= lines.size(); ++y) {
        for (int x = 1; x <= lines[y - 1].size(); ++x) {
            const int offset = static_cast<int>(text.indexOf(lines[y - 1])) + x - 1;
            const int position = edit.PositionOfOffset(offset);
            const int style = static_cast<int>(edit.SendScintilla(QsciScintillaBase::SCI_GETSTYLEAT, position));
            const QString expected = GetTokenAttrAt(QPoint(x, y), text);
            ASSERT_EQ(edit.Lexer()->description(style), expected) << "line " << y << " column " << x;
            const auto& attr = edit.Highlighter().Attribute(static_cast<TSQLTokenKind>(style));
            const QColor colour = edit.Lexer()->color(style);
            EXPECT_EQ(colour.rgb() & 0xFFFFFF, attr.Foreground());
            EXPECT_EQ(edit.Lexer()->font(style).bold(), attr.Bold());
            QString token, name;
            ASSERT_TRUE(edit.GetHighlighterAttriAt(QPoint(x, y), token, name));
            EXPECT_EQ(name, expected);
            ++checked;
        }
    }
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
    EXPECT_EQ(edit.DBKind(), dbkStandard);
    edit.SetSQLDialect(sqlMSSQL2K);
    EXPECT_EQ(edit.DBKind(), dbkSQLServer);
    edit.SetSQLDialect(sqlOracle);
    EXPECT_EQ(edit.DBKind(), dbkOracle);
    edit.SetTableNames({QStringLiteral("EMP")});
    edit.SetText(QStringLiteral("select * from emp"));
    QString token, name;
    ASSERT_TRUE(edit.GetHighlighterAttriAt(QPoint(15, 1), token, name));
    EXPECT_EQ(token, QStringLiteral("emp"));
    EXPECT_EQ(name, QStringLiteral("Table name"));
    EXPECT_FALSE(edit.GetHighlighterAttriAt(QPoint(18, 1), token, name));
    EXPECT_EQ(name, QString());
}

struct CommentCase {
    const char* text;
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
        EXPECT_EQ(full.mid(c.selStart - 1, expected.size()), expected) << c.text;
        EXPECT_EQ(edit.SelText(), expected) << c.text;
        EXPECT_EQ(edit.SelStart(), c.selStart) << c.text;
    }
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
        edit.RemoveComments();
        EXPECT_EQ(edit.SelText(), QString::fromUtf8(c.result)) << c.text;
    }
    edit.SetText(QStringLiteral("select a -- c\r\nfrom t"));
    edit.SetSelStart(1);
    edit.SetSelEnd(16);
    edit.RemoveComments();
    EXPECT_EQ(edit.Text(), QStringLiteral("select a\r\nfrom t"));
}

TEST_F(SQLEditWidget, BlockIndentAndUnindent)
{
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
    edit.ExecuteCommand(ecBlockIndent);
    edit.ExecuteCommand(ecBlockIndent);
    EXPECT_EQ(edit.Text(), QStringLiteral("    select a\r\n    from t"));
    edit.ExecuteCommand(ecBlockUnindent);
    EXPECT_EQ(edit.Text(), QStringLiteral("  select a\r\n  from t"));
    edit.undo();
    EXPECT_EQ(edit.Text(), QStringLiteral("    select a\r\n    from t"));
}

}  // namespace
