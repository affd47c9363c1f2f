// The SQL editor's unit: the editor Tsqledit (a QScintilla control that
// colours with the SQL highlighter and offers a context pick list while the
// user types) and its pick list. The scans of plain SQL text it uses live in
// SQLTextTokens. Positions are 1-based; a line break counts as 2 characters
// (CR LF), as in the editor's own text.
#pragma once

#include "SQLTextTokens.h"
#include "SynHighlighterSQL.h"

#include <Qsci/qscilexercustom.h>
#include <Qsci/qsciscintilla.h>

#include <QListWidget>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <array>
#include <functional>
#include <vector>

class QMimeData;

// ---------------------------------------------------------------------------
// The SQL editor.

class Tsqledit;

// Keystroke commands the editor executes by number.
constexpr int ecBlockIndent = 610;
constexpr int ecBlockUnindent = 611;

// What changed, reported by OnStatusChange.
enum TSynStatusChange : unsigned {
    scAll = 0x01,
    scCaretX = 0x02,
    scCaretY = 0x04,
    scLeftChar = 0x08,
    scTopLine = 0x10,
    scInsertMode = 0x20,
    scModified = 0x40,
    scSelection = 0x80,
    scReadOnly = 0x100,
};
using TSynStatusChanges = unsigned;

// The owner fills a pick list for a context key ("*Table List*", "*Proc
// List*", or an upper-cased table name or alias for its field names).
using TPicklistEvent = std::function<void(Tsqledit* Sender, const QString& TableName, QStringList& PickList)>;
using TStatusChangeEvent = std::function<void(Tsqledit* Sender, TSynStatusChanges Changes)>;

// Colours the editor's text with the SQL highlighter, one line at a time,
// each line started in the range state the line before it ended in (kept as
// the line's Scintilla line state), so the screen shows exactly the tokens
// the run finds. Style numbers are the token kinds.
class TSQLSynLexer : public QsciLexerCustom {
    Q_OBJECT
public:
    TSQLSynLexer(TSynSQLSyn& highlighter, QObject* parent);

    const char* language() const override { return "SQL"; }
    QString description(int style) const override;
    QColor defaultColor(int style) const override;
    QFont defaultFont(int style) const override;
    QColor defaultPaper(int style) const override;
    void styleText(int start, int end) override;

    // Takes up the highlighter's colours and the given font again.
    void ApplyAttributes(const QFont& font);

private:
    TSynSQLSyn& highlighter_;
    QFont font_;
};

// The pick list: a list box floating above the editor that never takes the
// keyboard focus; the editor forwards typed keys to it. An item "name : type"
// shows the name in bold.
class TAutoList : public QListWidget {
    Q_OBJECT
public:
    explicit TAutoList(Tsqledit* editor);

    QString SearchText() const { return searchText_; }
    void SetSearchText(const QString& text) { searchText_ = text.left(kMaxSearchText); }
    int ItemHeight() const;
    // Type-ahead: a character typed while the list is shown (Backspace,
    // Esc and printable characters; others are the list's own).
    void KeyPress(QChar key);
    // Selects the first item that begins with SearchText (any case); no match
    // leaves the selection as it is.
    void SelectSearchText();

    std::function<void(TAutoList* Sender, QMouseEvent* Event)> OnMouseUp;

    static constexpr int kMaxSearchText = 32;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Tsqledit* editor_;
    QString searchText_;
};

// The SQL editor of the main window: CR LF text, highlighting by TSynSQLSyn,
// a context pick list of key words, tables, fields and system values, and
// the commenting and indenting commands of the main window's buttons.
// Positions are 1-based character offsets with a line break counted as 2;
// columns and lines are 1-based.
class Tsqledit : public QsciScintilla {
    Q_OBJECT
public:
    explicit Tsqledit(QWidget* parent = nullptr);
    ~Tsqledit() override;

    // Completion switches and the text an empty editor gets on entry.
    bool SQLCompletion() const { return sqlCompletion_; }
    void SetSQLCompletion(bool on);
    bool FNamesCompletion() const { return fNamesCompletion_; }
    void SetFNamesCompletion(bool on) { fNamesCompletion_ = on; }
    bool TNamesCompletion() const { return tNamesCompletion_; }
    void SetTNamesCompletion(bool on) { tNamesCompletion_ = on; }
    QString SQLCompletionText() const { return sqlCompletionText_; }
    void SetSQLCompletionText(const QString& text) { sqlCompletionText_ = text; }

    TPicklistEvent OnGetPicklist;
    TStatusChangeEvent OnStatusChange;

    // The highlighter the editor colours with; after changing its dialect,
    // table names or colours call Rehighlight (the setters below do).
    TSynSQLSyn& Highlighter() { return highlighter_; }
    const TSynSQLSyn& Highlighter() const { return highlighter_; }
    TSQLDialect SQLDialect() const { return highlighter_.SQLDialect(); }
    void SetSQLDialect(TSQLDialect dialect);
    QStringList TableNames() const { return highlighter_.TableNames(); }
    void SetTableNames(const QStringList& names);
    void Rehighlight();
    TSQLSynLexer* Lexer() const { return lexer_; }
    // The product code of the highlighter's dialect.
    TDBKind DBKind() const { return MapSQLDialectToKind(SQLDialect()); }

    void SetEditorFont(const QFont& font);

    // Text, always with CR LF breaks.
    QString Text() const { return text(); }
    void SetText(const QString& text) { setText(text); }
    void setText(const QString& text) override;
    void append(const QString& text) override;
    void insert(const QString& text) override;
    void insertAt(const QString& text, int line, int index) override;
    void replaceSelectedText(const QString& text) override;

    QString SelText() const { return selectedText(); }
    // Replaces the selection; the caret goes after the new text.
    void SetSelText(const QString& text);
    int SelStart() const;
    int SelEnd() const;
    // Caret and selection start at the offset.
    void SetSelStart(int pos);
    // Selects from the selection start to the offset.
    void SetSelEnd(int pos);
    bool SelAvail() const { return hasSelectedText(); }
    // The selection's start as (column, line) and whether the caret is there.
    QPoint BlockBegin() const;
    QPoint BlockEnd() const;
    QPoint CaretXY() const;
    void SetCaretXY(const QPoint& xy);
    int CaretX() const { return CaretXY().x(); }
    int CaretY() const { return CaretXY().y(); }
    QString LineText() const;
    int TopLine() const;
    void SetTopLine(int line);
    int LinesInWindow() const;
    bool ReadOnly() const { return isReadOnly(); }
    void SetReadOnly(bool readOnly);
    void setReadOnly(bool readOnly) override;
    void SelectAll() { selectAll(true); }
    // The (column, line) where the word that ends at or before `xy` starts.
    QPoint PrevWordPosEx(const QPoint& xy) const;
    QPoint PrevWordPos() const { return PrevWordPosEx(CaretXY()); }
    // The token and highlighter attribute name at (column, line) of the text.
    bool GetHighlighterAttriAt(const QPoint& xy, QString& token, QString& attrName) const;
    // Runs ecBlockIndent (with the character `ch`, a blank by default) or
    // ecBlockUnindent on the selected lines, or on the caret line.
    void ExecuteCommand(int command, QChar ch = QLatin1Char(' '));
    int BlockIndentSize() const { return blockIndentSize_; }
    void SetBlockIndentSize(int n) { blockIndentSize_ = qMax(1, n); }

    // Commands of the main window's buttons.
    void CommentSelection();
    void RemoveComments();
    void BlockIndent(bool indent);

    // The pick list.
    void ShowPicklist(const QString& context);
    void ClosePicklist(bool accept);
    TAutoList* PickList() const { return pickList_; }
    TAutoList* ActiveList() const { return activeList_; }
    bool ListVisible() const { return listVisible_; }
    bool CompletionArmed() const { return completionArmed_; }
    bool CompletionSuppressed() const { return completionSuppressed_; }
    void SetCompletionSuppressed(bool on) { completionSuppressed_ = on; }

    // Completion timers by id (1 to 9): whether one is waiting, its delay,
    // and what happens when it expires (tests call it to fire one at once).
    bool TimerActive(int id) const;
    int TimerInterval(int id) const;
    void TimerExpired(int id);

    // Text changes of the pick list and of the commands keep the top line
    // where it was while the caret stays within the window.
    void ReplaceRangeKeepingTop(int start, int end, const QString& text);

    // Character offset (0-based, breaks counted as 2) of a Scintilla position
    // and back.
    int OffsetOfPosition(int position) const;
    int PositionOfOffset(int offset) const;

protected:
    virtual void DoGetPicklist(const QString& tableName, QStringList& pickList);

    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    QByteArray fromMimeData(const QMimeData* source, bool& rectangular) const override;

private:
    friend class TAutoList;

    void StartTimer(int id);
    void AfterCharTyped(QChar ch);
    void ListMouseUp(TAutoList* list, QMouseEvent* event);
    QString GetWordAtCaret(const QString& context) const;
    QString NonBlanksLeftOfCaret() const;
    QChar CharLeftOfCaret() const;
    QChar CharRightOfCaret() const;
    QString LineAt(int line) const;  // 1-based, without its break
    int LineCount() const;
    int LineStartOffset(int line) const;  // 0-based offset of a 1-based line
    QPoint XYOfOffset(int offset) const;  // 0-based offset to (column, line)
    int OffsetOfXY(const QPoint& xy) const;
    int CaretOffset() const;
    // Tokens of one line, started in the state its previous line ended in.
    void ScanEditorLine(int line, const std::function<void(int start, int length, TSQLTokenKind kind)>& visit) const;
    bool TokenAt(const QPoint& xy, QString& token, TSQLTokenKind& kind) const;
    void RestoreTopLine(int oldTop);
    void SelectOffsets(int anchor, int caret);
    void UpdateStatus();
    void NotifyStatus(TSynStatusChanges changes);
    void TypeAheadInsert(const QString& text);

    TSynSQLSyn highlighter_;
    TSQLSynLexer* lexer_ = nullptr;
    TAutoList* pickList_ = nullptr;  // made on first use, a child of the editor
    TAutoList* activeList_ = nullptr;
    QString sqlCompletionText_ = QStringLiteral("SELECT ");
    bool completionArmed_ = true;
    bool listVisible_ = false;
    bool sqlCompletion_ = true;
    bool fNamesCompletion_ = true;
    bool tNamesCompletion_ = true;
    bool completionSuppressed_ = false;
    int blockIndentSize_ = 2;
    std::array<QTimer*, 10> timers_{};
    QFont font_;
    // Last reported state, to tell what changed.
    QPoint lastCaret_;
    int lastTop_ = 0;
    int lastLeft_ = 0;
    int lastSelStart_ = 0;
    int lastSelEnd_ = 0;
    bool lastOverwrite_ = false;
    bool lastModified_ = false;
    bool lastReadOnly_ = false;
};
