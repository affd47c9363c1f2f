/*
 * Wraps a Scintilla editor for SQL scripts. A custom lexer colours each line through the shared
 * highlighter and stores the scan's carry-over range as the line state, so any line can be
 * rescanned from the line before it. The editor converts every incoming text to CR LF and
 * translates between Scintilla's UTF-8 byte positions and UTF-16 offsets, exposing 1-based X/Y
 * points and 1-based selection bounds. After a typed character, AfterCharTyped looks at the
 * reserved word before the caret and starts one of nine single-shot timers; TimerExpired turns the
 * timer into a context, and ShowPicklist fills, sizes and places a floating TAutoList. While that
 * list is shown, keyPressEvent routes keys to it, and ClosePicklist replaces the word being
 * completed with the chosen item.
 */
#include "kvSQLSynEdit.h"

#include <algorithm>

// ---------------------------------------------------------------------------
// The editor. Scintilla counts positions in UTF-8 bytes; everything the
// program sees counts UTF-16 characters with a line break as 2 (the document
// is always CR LF), so every position passes through OffsetOfPosition and
// PositionOfOffset.

#include "KVStrUtils.h"
#include "KVSQLParser.h"

#include <Qsci/qscicommand.h>
#include <Qsci/qscicommandset.h>

#include <QApplication>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyledItemDelegate>

namespace {

// Word characters of the editor: digits, ASCII letters, "_" and anything
// beyond ASCII. Everything else separates words.
bool IsEditorWordChar(QChar c)
{
    // Every code unit at or above 128 counts as a word character, surrogate halves included, so
    // names with non-ASCII letters stay whole.
    const char16_t u = c.unicode();
    if (u >= 128) return true;
    return (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || u == u'_';
}

// Blank means any code unit up to and including the space, so tabs, CR, LF and other control
// characters all count as blanks.
bool IsBlank(QChar c) { return c.unicode() <= 32; }

// Separators that end type-ahead when no item holds them.
bool IsTypeAheadSeparator(QChar c)
{
    // The ranges cover the ASCII space and punctuation: ' ' to '/', ':' to '?', '[' to '^', '`'
    // and '{' to '~'. Digits, letters, '@' and '_' fall outside them.
    const char16_t u = c.unicode();
    return (u >= u' ' && u <= u'/') || (u >= u':' && u <= u'?') || (u >= u'[' && u <= u'^') || u == u'`' ||
           (u >= u'{' && u <= u'~');
}

QString ToCRLF(const QString& text)
{
    // Text without any CR or LF is returned as it is, without a copy.
    if (!text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r'))) return text;
    QString t;
    // The reserve allows roughly one break per 16 characters, since each lone CR or LF grows the
    // text by one unit.
    t.reserve(text.size() + text.size() / 16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // CR, CR LF and a lone LF all become CR LF, because a CR swallows a directly following LF.
        // So 'a\r\nb' stays as it is, while 'a\nb' and 'a\rb' both become 'a\r\nb'.
        if (c == QLatin1Char('\r')) {
            t += QStringLiteral("\r\n");
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) ++i;
        } else if (c == QLatin1Char('\n')) {
            t += QStringLiteral("\r\n");
        } else {
            t += c;
        }
    }
    return t;
}

// The blanks TrimRight would remove.
QString TrailingBlanks(const QString& s)
{
    // Walks back while IsBlank holds, so for 'x  \r\n' the result is '  \r\n'.
    qsizetype n = s.size();
    while (n > 0 && IsBlank(s[n - 1])) --n;
    return s.mid(n);
}

// Removes every trailing CR and LF, so a run such as '\r\n' or '\n\n' goes whole, while blanks
// before it stay.
QString StripLineBreak(QString line)
{
    qsizetype n = line.size();
    while (n > 0 && (line[n - 1] == QLatin1Char('\r') || line[n - 1] == QLatin1Char('\n'))) --n;
    line.truncate(n);
    return line;
}

// UTF-8 length of line[from, from + length): what the text takes in
// Scintilla's buffer. A surrogate pair counts 4 on its high half.
int Utf8Length(QStringView line, qsizetype from, qsizetype length)
{
    int n = 0;
    for (qsizetype i = from; i < from + length; ++i) {
        const char16_t u = line[i].unicode();
        // Units below 0x80 take one byte and units below 0x800 take two. A high surrogate takes
        // the four bytes of its pair, and the low half after it then adds nothing; any other unit
        // takes three. For example, 'é' (U+00E9) counts 2.
        if (u < 0x80) n += 1;
        else if (u < 0x800) n += 2;
        else if (QChar::isHighSurrogate(u)) n += 4;
        else if (QChar::isLowSurrogate(u) && i > 0 && QChar::isHighSurrogate(line[i - 1].unicode())) n += 0;
        else n += 3;
    }
    return n;
}

// One pass of uncommenting: the text rebuilt from its tokens, each with the
// blanks before it, comments without their delimiters. `met` tells whether a
// comment was seen.
QString StripCommentDelimiters(const QString& text, TDBKind kind, bool& met)
{
    // met starts false and turns true once any comment token is seen; CommentSelection keeps
    // making passes while it is set.
    met = false;
    QString out;
    TKVSQLParser parser(text);
    parser.SetDBKind(kind);
    try {
        // Each token is appended after SavedView, the text between it and the previous token, so
        // the spacing survives and only comment delimiters are removed.
        while (parser.NextToken() != toEOF) {
            QString token = parser.TokenString();
            if (parser.Token() == toComment) {
                met = true;
                if (token.startsWith(QStringLiteral("/*")) || token.startsWith(QStringLiteral("--"))) token.remove(0, 2);
                if (token.size() > 1 && token.indexOf(QStringLiteral("*/")) == token.size() - 2) token.chop(2);
                // MySQL '#' comments and Informix '{...}' comments lose their marks only under
                // those database kinds.
                if (kind == dbkMySQL && token.startsWith(QLatin1Char('#'))) token.remove(0, 1);
                if (kind == dbkInformix && token.startsWith(QLatin1Char('{'))) {
                    token.remove(0, 1);
                    if (!token.isEmpty() && token.indexOf(QLatin1Char('}')) == token.size() - 1) token.chop(1);
                }
            }
            out += parser.SavedView();
            out += token;
        }
    } catch (const std::exception&) {
        // The scanner stops at what it cannot read; what was built stays.
    }
    return out;
}

constexpr QRgb kInfoBackground = qRgb(255, 255, 225);  // the classic tool-tip colour

// Splits a 0xRRGGBB value: red from bits 16-23, green from bits 8-15 and blue from bits 0-7.
QColor FromRgb(std::uint32_t rgb) { return QColor(int((rgb >> 16) & 0xFF), int((rgb >> 8) & 0xFF), int(rgb & 0xFF)); }

// Draws an item of the pick list: "name : type" with the name in bold.
class TAutoListDelegate : public QStyledItemDelegate {
public:
    explicit TAutoListDelegate(TAutoList* list) : QStyledItemDelegate(list), list_(list) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // An unselected item is filled with the tool-tip colour rather than the palette base, the
        // same colour the list sets as its background.
        const bool selected = option.state & QStyle::State_Selected;
        const QPalette& pal = list_->palette();
        painter->save();
        painter->fillRect(option.rect, selected ? pal.color(QPalette::Highlight) : QColor(kInfoBackground));
        painter->setPen(selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::WindowText));
        const QString text = index.data(Qt::DisplayRole).toString();
        QRect r = option.rect.adjusted(2, 0, 0, 0);
        // An item of the form 'name : type' is split at the first ' : '. The name is drawn in
        // bold, and the rest, separator included, starts where the bold name's advance ends.
        const int sep = text.indexOf(QStringLiteral(" : "));
        if (sep >= 0) {
            QFont bold = list_->font();
            bold.setBold(true);
            painter->setFont(bold);
            const QString name = text.left(sep);
            painter->drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, name);
            r.setLeft(r.left() + QFontMetrics(bold).horizontalAdvance(name));
            painter->setFont(list_->font());
            painter->drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text.mid(sep));
        } else {
            painter->setFont(list_->font());
            painter->drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
        }
        painter->restore();
    }

    // The width is the two-font text width plus 4, covering the 2 px left inset. The height is the
    // list's ItemHeight for every row, which matches setUniformItemSizes.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        return QSize(TextWidth(index.data(Qt::DisplayRole).toString()) + 4, list_->ItemHeight());
    }

    // Uses the same split as paint so the measured width matches what is drawn; ShowPicklist also
    // calls it to size the window.
    int TextWidth(const QString& text) const
    {
        const int sep = text.indexOf(QStringLiteral(" : "));
        if (sep < 0) return QFontMetrics(list_->font()).horizontalAdvance(text);
        QFont bold = list_->font();
        bold.setBold(true);
        return QFontMetrics(bold).horizontalAdvance(text.left(sep)) +
               QFontMetrics(list_->font()).horizontalAdvance(text.mid(sep));
    }

private:
    TAutoList* list_;
};

}  // namespace

// --- TSQLSynLexer -----------------------------------------------------------

TSQLSynLexer::TSQLSynLexer(TSynSQLSyn& highlighter, QObject* parent)
    : QsciLexerCustom(parent), highlighter_(highlighter), font_(QFontDatabase::systemFont(QFontDatabase::FixedFont))
{
}

// Styles are the token kinds numbered 0 to kSQLTokenKindCount - 1, and any other style number has
// no name.
QString TSQLSynLexer::description(int style) const
{
    if (style < 0 || style >= kSQLTokenKindCount) return QString();
    return highlighter_.Attribute(static_cast<TSQLTokenKind>(style)).Name();
}

QColor TSQLSynLexer::defaultColor(int style) const
{
    // A style outside the token kinds falls back to the base class colour.
    if (style < 0 || style >= kSQLTokenKindCount) return QsciLexerCustom::defaultColor(style);
    return FromRgb(highlighter_.Attribute(static_cast<TSQLTokenKind>(style)).Foreground());
}

QFont TSQLSynLexer::defaultFont(int style) const
{
    // Every style uses the editor font, and only the bold flag comes from the highlighter's
    // attribute.
    QFont f = font_;
    if (style >= 0 && style < kSQLTokenKindCount) f.setBold(highlighter_.Attribute(static_cast<TSQLTokenKind>(style)).Bold());
    return f;
}

// All styles paint on white, whatever the highlighter holds.
QColor TSQLSynLexer::defaultPaper(int) const { return QColor(Qt::white); }

// Copies the current colour, font and paper of every token kind into the lexer's style table.
// Rehighlight calls it again after a dialect, table-list or font change, so the table follows the
// highlighter.
void TSQLSynLexer::ApplyAttributes(const QFont& font)
{
    font_ = font;
    for (int style = 0; style < kSQLTokenKindCount; ++style) {
        setColor(defaultColor(style), style);
        setFont(defaultFont(style), style);
        setPaper(defaultPaper(style), style);
    }
}

// Scintilla asks for [start, end) to be styled, but styling restarts at the first byte of start's
// line so each line is scanned whole. The scan is seeded with the range saved as the previous
// line's state, or rsUnknown on the first line.
void TSQLSynLexer::styleText(int start, int end)
{
    QsciScintilla* ed = editor();
    if (!ed) return;
    const int lineCount = static_cast<int>(ed->SendScintilla(QsciScintillaBase::SCI_GETLINECOUNT));
    int line = static_cast<int>(ed->SendScintilla(QsciScintillaBase::SCI_LINEFROMPOSITION, start));
    const int lastLine = static_cast<int>(ed->SendScintilla(QsciScintillaBase::SCI_LINEFROMPOSITION, end));
    int range = line > 0 ? static_cast<int>(ed->SendScintilla(QsciScintillaBase::SCI_GETLINESTATE, line - 1)) : rsUnknown;
    startStyling(static_cast<int>(ed->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, line)));
    // Tokens arrive in UTF-16 units and are converted to UTF-8 lengths, because setStyling
    // advances in bytes. The range returned for each line is saved as its line state, so a later
    // pass or ScanEditorLine can resume at the next line without rescanning from the top.
    for (; line <= lastLine && line < lineCount; ++line) {
        const QString text = ed->text(line);
        qsizetype n = text.size();
        while (n > 0 && (text[n - 1] == QLatin1Char('\r') || text[n - 1] == QLatin1Char('\n'))) --n;
        const QStringView body(text.constData(), n);
        range = highlighter_.ScanLine(body, range, [&](qsizetype pos, qsizetype len, TSQLTokenKind kind) {
            setStyling(Utf8Length(body, pos, len), kind);
        });
        // The line break is never passed to the highlighter and is styled as tkSpace, so the
        // styled length covers the whole line. CR and LF take one byte each, so their UTF-16 and
        // UTF-8 counts agree here.
        if (text.size() > n) setStyling(static_cast<int>(text.size() - n), tkSpace);
        ed->SendScintilla(QsciScintillaBase::SCI_SETLINESTATE, line, range);
    }
}

// --- TAutoList --------------------------------------------------------------

TAutoList::TAutoList(Tsqledit* editor) : QListWidget(editor), editor_(editor)
{
    // A floating window over the editor that never takes the focus, so the
    // editor keeps typing while the list shows its selection.
    setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    viewport()->setFocusPolicy(Qt::NoFocus);
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The delegate draws the bold name and gives each row its size; ShowPicklist casts
    // itemDelegate() back to TAutoListDelegate, so the delegate must stay of this type.
    setItemDelegate(new TAutoListDelegate(this));
    QPalette pal = palette();
    // The base colour matches the delegate's unselected fill, so the empty area below the rows
    // looks the same as the rows.
    pal.setColor(QPalette::Base, QColor(kInfoBackground));
    setPalette(pal);
}

// The height is the font's line height plus one pixel, but never less than 9 px.
int TAutoList::ItemHeight() const { return qMax(9, QFontMetrics(font()).height() + 1); }

// Selects the first item, in list order, that starts with the search text ignoring case. With no
// match the current row is left as it was, and an empty search text changes nothing.
void TAutoList::SelectSearchText()
{
    if (searchText_.isEmpty()) return;
    for (int i = 0; i < count(); ++i) {
        if (item(i)->text().startsWith(searchText_, Qt::CaseInsensitive)) {
            setCurrentRow(i);
            scrollToItem(item(i));
            return;
        }
    }
}

// Type-ahead while the list is shown: the editor receives the text and the list only follows it.
// Escape (27) clears the search and sets completionSuppressed_, which AfterCharTyped lifts only
// when a non-word character other than backspace or escape is typed.
void TAutoList::KeyPress(QChar key)
{
    const char16_t u = key.unicode();
    if (u == 27) {
        searchText_.clear();
        editor_->completionSuppressed_ = true;
        return;
    }
    if (u == 8) {
        // The search loses its last character even when the editor text to the left was never part
        // of it.
        searchText_.chop(1);
        // The character left of the caret goes; a line break goes whole.
        const int caret = editor_->CaretOffset();
        if (caret > 0) {
            // Reads up to two UTF-16 units left of the caret. If they are CR LF both go, otherwise
            // one unit goes, so a backspace at a line start removes the whole break.
            const QString left = editor_->text(editor_->PositionOfOffset(qMax(0, caret - 2)), editor_->PositionOfOffset(caret));
            const int n = left.endsWith(QStringLiteral("\r\n")) ? 2 : 1;
            const QChar removed = left.isEmpty() ? QChar() : left.back();
            editor_->ReplaceRangeKeepingTop(caret - n, caret, QString());
            const QChar now = editor_->CharLeftOfCaret();
            // The list closes at the document start, when a '.' was deleted, or when the new left
            // neighbour is blank or a '.', because the word being completed has then ended.
            // CharLeftOfCaret gives '\n' at a line start, which counts as blank.
            if (editor_->CaretOffset() == 0 || removed == QLatin1Char('.') || IsBlank(now) || now == QLatin1Char('.')) {
                searchText_.clear();
                editor_->ClosePicklist(false);
                return;
            }
        } else {
            searchText_.clear();
            editor_->ClosePicklist(false);
            return;
        }
        SelectSearchText();
        return;
    }
    if (u < 32 || u == 127) return;  // other control characters: nothing to type

    // The text from the last blank to the caret, read before the key is inserted. The part after
    // its first '.' seeds the search, so 'emp.na' plus the key 'm' gives 'nam'.
    const QString w = editor_->NonBlanksLeftOfCaret();
    const qsizetype dot = w.indexOf(QLatin1Char('.'));
    if (searchText_.isEmpty()) {
        // The text typed so far in the word being completed, and this key.
        SetSearchText((dot >= 0 ? w.mid(dot + 1) : w) + key);
    } else if (searchText_.size() < kMaxSearchText) {
        // Once the search has started it grows only up to kMaxSearchText characters, but every key
        // is still inserted into the editor.
        searchText_ += key;
    }
    editor_->TypeAheadInsert(QString(key));
    SelectSearchText();
    // A separator ends the completion unless some item contains it. So ',' closes the list, while
    // ' ' and ':' keep it open when items such as 'name : type' or ':<<SYSTEM_DATE>>' hold them.
    if (IsTypeAheadSeparator(key)) {
        bool held = false;
        for (int i = 0; i < count() && !held; ++i) held = item(i)->text().contains(key);
        if (!held) {
            searchText_.clear();
            editor_->ClosePicklist(false);
        }
    }
}

// The base class updates the selection first, so the OnMouseUp handler sees the clicked item as
// selected.
void TAutoList::mouseReleaseEvent(QMouseEvent* event)
{
    QListWidget::mouseReleaseEvent(event);
    if (OnMouseUp) OnMouseUp(this, event);
}

// --- Tsqledit ---------------------------------------------------------------

Tsqledit::Tsqledit(QWidget* parent) : QsciScintilla(parent)
{
    // The buffer is UTF-8 with CR LF line ends, and pasted text is converted to CR LF too; offsets
    // that count a break as 2 depend on this.
    setUtf8(true);
    setEolMode(EolWindows);
    SendScintilla(SCI_SETPASTECONVERTENDINGS, 1);
    // Allocates Scintilla's UTF-16 line index, which the code-unit conversions in OffsetOfPosition
    // and PositionOfOffset use.
    SendScintilla(SCI_ALLOCATELINECHARACTERINDEX, SC_LINECHARACTERINDEX_UTF16);
    font_ = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    setFont(font_);
    // The lexer reads attributes from highlighter_ by reference and styles everything with the
    // editor font.
    lexer_ = new TSQLSynLexer(highlighter_, this);
    lexer_->ApplyAttributes(font_);
    setLexer(lexer_);
    // Margin 0 shows line numbers and is sized for five digits; margin 1 is hidden.
    setMarginLineNumbers(0, true);
    setMarginWidth(0, QStringLiteral("00000"));
    setMarginWidth(1, 0);

    // Timers 1 to 9 sit in timers_ at their own ids. Each is single-shot and calls TimerExpired
    // with its id. Ids 1 and 5, started after '.' and ':', wait 600 ms, and the others wait 400
    // ms.
    for (int id = 1; id <= 9; ++id) {
        auto* timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setInterval(id == 1 || id == 5 ? 600 : 400);
        connect(timer, &QTimer::timeout, this, [this, id] { TimerExpired(id); });
        timers_[static_cast<size_t>(id)] = timer;
    }
    // The keys the help names for the indent and redo are the editor's own;
    // the bindings of the editing engine that would change the case of the
    // selection instead (and with it the text of literals) are dropped.
    QsciCommandSet* commands = standardCommands();
    for (QsciCommand::Command c : {QsciCommand::SelectionUpperCase, QsciCommand::SelectionLowerCase}) {
        if (QsciCommand* cmd = commands->find(c)) {
            cmd->setKey(0);
            cmd->setAlternateKey(0);
        }
    }
    // Ctrl+Shift+Z becomes a second key for Redo.
    if (QsciCommand* redo = commands->find(QsciCommand::Redo))
        redo->setAlternateKey((Qt::CTRL | Qt::SHIFT | Qt::Key_Z).toCombined());
    // UI updates and changes to the modified flag both lead to UpdateStatus, which reports only
    // the values that differ.
    connect(this, &QsciScintillaBase::SCN_UPDATEUI, this, [this](int) { UpdateStatus(); });
    connect(this, &QsciScintilla::modificationChanged, this, [this](bool) { UpdateStatus(); });
    // The caret and top-line baselines start at their current values, so the first UpdateStatus
    // does not report them as changed.
    lastCaret_ = CaretXY();
    lastTop_ = TopLine();
}

Tsqledit::~Tsqledit() = default;

// completionArmed_ takes the new value only when the setting actually changes; keyPressEvent also
// re-derives it on every key.
void Tsqledit::SetSQLCompletion(bool on)
{
    if (on != sqlCompletion_) completionArmed_ = on;
    sqlCompletion_ = on;
}

// Rehighlight re-applies the style attributes and recolours the whole text under the new dialect.
void Tsqledit::SetSQLDialect(TSQLDialect dialect)
{
    highlighter_.SetSQLDialect(dialect);
    Rehighlight();
}

void Tsqledit::SetTableNames(const QStringList& names)
{
    highlighter_.SetTableNames(names);
    Rehighlight();
}

void Tsqledit::Rehighlight()
{
    lexer_->ApplyAttributes(font_);
    recolor();
}

// The pick list follows the editor font, since its row height and item widths are measured from
// it.
void Tsqledit::SetEditorFont(const QFont& font)
{
    font_ = font;
    setFont(font);
    if (pickList_) pickList_->setFont(font);
    Rehighlight();
}

// --- text and positions -------------------------------------------------------

void Tsqledit::setText(const QString& text)
{
    // Every way of putting text in converts line breaks to CR LF first, so the rule that a break
    // counts 2 in offsets holds.
    QsciScintilla::setText(ToCRLF(text));
}

void Tsqledit::append(const QString& text) { QsciScintilla::append(ToCRLF(text)); }

void Tsqledit::insert(const QString& text) { QsciScintilla::insert(ToCRLF(text)); }

void Tsqledit::insertAt(const QString& text, int line, int index) { QsciScintilla::insertAt(ToCRLF(text), line, index); }

void Tsqledit::replaceSelectedText(const QString& text) { QsciScintilla::replaceSelectedText(ToCRLF(text)); }

// Dropped or pasted data is decoded as UTF-8, converted to CR LF and encoded again.
QByteArray Tsqledit::fromMimeData(const QMimeData* source, bool& rectangular) const
{
    const QByteArray bytes = QsciScintilla::fromMimeData(source, rectangular);
    return ToCRLF(QString::fromUtf8(bytes)).toUtf8();
}

void Tsqledit::SetSelText(const QString& text) { replaceSelectedText(text); }

// Counts UTF-16 units from the document start up to a byte position, so each CR LF adds 2. In
// 'é\r\nx' the 'x' sits at byte 4 and at offset 3.
int Tsqledit::OffsetOfPosition(int position) const
{
    return static_cast<int>(SendScintilla(SCI_COUNTCODEUNITS, 0, position));
}

// Offsets at or below 0 map to position 0, and offsets at or past the total map to the document
// length. Anything in between moves forward that many code units from position 0.
int Tsqledit::PositionOfOffset(int offset) const
{
    const long length = SendScintilla(SCI_GETLENGTH);
    if (offset <= 0) return 0;
    const int total = OffsetOfPosition(static_cast<int>(length));
    if (offset >= total) return static_cast<int>(length);
    return static_cast<int>(SendScintilla(SCI_POSITIONRELATIVECODEUNITS, 0, offset));
}

int Tsqledit::CaretOffset() const { return OffsetOfPosition(static_cast<int>(SendScintilla(SCI_GETCURRENTPOS))); }

// Selection bounds are 1-based offsets, so a selection starting at the document start gives 1; the
// setters and BlockBegin/BlockEnd subtract 1 again.
int Tsqledit::SelStart() const { return OffsetOfPosition(static_cast<int>(SendScintilla(SCI_GETSELECTIONSTART))) + 1; }

int Tsqledit::SelEnd() const { return OffsetOfPosition(static_cast<int>(SendScintilla(SCI_GETSELECTIONEND))) + 1; }

void Tsqledit::SelectOffsets(int anchor, int caret)
{
    SendScintilla(SCI_SETSEL, PositionOfOffset(anchor), PositionOfOffset(caret));
}

// Collapses the selection to the 1-based offset pos.
void Tsqledit::SetSelStart(int pos)
{
    const int p = PositionOfOffset(pos - 1);
    SendScintilla(SCI_SETSEL, p, p);
}

// Keeps the current start as the anchor and moves the caret to the 1-based pos.
void Tsqledit::SetSelEnd(int pos)
{
    SelectOffsets(SelStart() - 1, pos - 1);
}

int Tsqledit::LineCount() const { return static_cast<int>(SendScintilla(SCI_GETLINECOUNT)); }

// Lines are numbered from 1. The text comes back without its line break, and a line out of range
// gives an empty string.
QString Tsqledit::LineAt(int line) const
{
    if (line < 1 || line > LineCount()) return QString();
    return StripLineBreak(text(line - 1));
}

int Tsqledit::LineStartOffset(int line) const
{
    return OffsetOfPosition(static_cast<int>(SendScintilla(SCI_POSITIONFROMLINE, line - 1)));
}

// X is the 1-based column in UTF-16 units and Y is the 1-based line. In 'ab\r\ncd', offset 5 (the
// 'd') gives (2, 2).
QPoint Tsqledit::XYOfOffset(int offset) const
{
    const int pos = PositionOfOffset(offset);
    const int line = static_cast<int>(SendScintilla(SCI_LINEFROMPOSITION, pos)) + 1;
    return QPoint(OffsetOfPosition(pos) - LineStartOffset(line) + 1, line);
}

// Clamps Y to the existing lines and X to 1..length+1, so a point past the line end lands just
// before its break. For example, (99, 1) on the line 'ab' gives offset 2.
int Tsqledit::OffsetOfXY(const QPoint& xy) const
{
    const int line = qBound(1, xy.y(), LineCount());
    const int length = static_cast<int>(LineAt(line).size());
    return LineStartOffset(line) + qBound(1, xy.x(), length + 1) - 1;
}

QPoint Tsqledit::CaretXY() const { return XYOfOffset(CaretOffset()); }

void Tsqledit::SetCaretXY(const QPoint& xy)
{
    const int p = PositionOfOffset(OffsetOfXY(xy));
    SendScintilla(SCI_SETSEL, p, p);
}

// BlockBegin and BlockEnd turn the 1-based selection bounds back into 0-based offsets before
// converting them to points.
QPoint Tsqledit::BlockBegin() const { return XYOfOffset(SelStart() - 1); }

QPoint Tsqledit::BlockEnd() const { return XYOfOffset(SelEnd() - 1); }

QString Tsqledit::LineText() const { return LineAt(CaretY()); }

int Tsqledit::TopLine() const { return static_cast<int>(SendScintilla(SCI_GETFIRSTVISIBLELINE)) + 1; }

// Scintilla's first visible line is 0-based, and values below 1 clamp to the first line.
void Tsqledit::SetTopLine(int line) { SendScintilla(SCI_SETFIRSTVISIBLELINE, qMax(0, line - 1)); }

int Tsqledit::LinesInWindow() const { return static_cast<int>(SendScintilla(SCI_LINESONSCREEN)); }

void Tsqledit::SetReadOnly(bool readOnly) { setReadOnly(readOnly); }

// UpdateStatus runs here so that a read-only change made from code is reported as scReadOnly.
void Tsqledit::setReadOnly(bool readOnly)
{
    QsciScintilla::setReadOnly(readOnly);
    UpdateStatus();
}

// At column 1 the character left of the caret is the line break, given as '\n'. At the very start
// of the document it is the null character.
QChar Tsqledit::CharLeftOfCaret() const
{
    const QPoint xy = CaretXY();
    if (xy.x() > 1) return LineAt(xy.y()).at(xy.x() - 2);
    return xy.y() > 1 ? QChar(u'\n') : QChar();
}

// Past the line's last character the right neighbour is given as '\r', the start of a break, even
// on the last line.
QChar Tsqledit::CharRightOfCaret() const
{
    const QPoint xy = CaretXY();
    const QString line = LineAt(xy.y());
    return xy.x() <= line.size() ? line.at(xy.x() - 1) : QChar(u'\r');
}

// Walks back from the caret to just after the nearest blank on the caret line, so for 'select a.b'
// with the caret at the end it gives 'a.b'.
QString Tsqledit::NonBlanksLeftOfCaret() const
{
    const QPoint xy = CaretXY();
    const QString line = LineAt(xy.y());
    int i = xy.x() - 1;
    while (i > 0 && !IsBlank(line[i - 1])) --i;
    return line.mid(i, xy.x() - 1 - i);
}

// Returns the start of the word the point is in or follows, skipping separators and going back to
// earlier lines when needed; the input is clamped first. From (4, 2) on the lines 'ab' and '  ' it
// returns (1, 1).
QPoint Tsqledit::PrevWordPosEx(const QPoint& xy) const
{
    int y = qBound(1, xy.y(), qMax(1, LineCount()));
    QString line = LineAt(y);
    int x = qBound(1, xy.x(), static_cast<int>(line.size()) + 1);
    // Back over separators, across line breaks, then back over the word.
    for (;;) {
        while (x > 1 && !IsEditorWordChar(line[x - 2])) --x;
        if (x > 1) break;
        if (y == 1) return QPoint(1, 1);
        --y;
        line = LineAt(y);
        x = static_cast<int>(line.size()) + 1;
    }
    while (x > 1 && IsEditorWordChar(line[x - 2])) --x;
    return QPoint(x, y);
}

// Calls visit for each token of a 1-based line, with a 0-based start and a length in UTF-16 units.
void Tsqledit::ScanEditorLine(int line, const std::function<void(int, int, TSQLTokenKind)>& visit) const
{
    if (line < 1 || line > LineCount()) return;
    // The line state of the line before holds the range this one starts in;
    // it is right once the text is styled that far.
    int range = rsUnknown;
    if (line > 1) {
        const long needed = SendScintilla(SCI_POSITIONFROMLINE, line - 1);
        const long styled = SendScintilla(SCI_GETENDSTYLED);
        // Forces styling up to the start of this line when Scintilla has not reached it yet, so
        // the previous line's state is current.
        if (styled < needed) SendScintilla(SCI_COLOURISE, styled, needed);
        range = static_cast<int>(SendScintilla(SCI_GETLINESTATE, line - 2));
    }
    const QString text = LineAt(line);
    highlighter_.ScanLine(QStringView(text), range, [&](qsizetype pos, qsizetype len, TSQLTokenKind kind) {
        visit(static_cast<int>(pos), static_cast<int>(len), kind);
    });
}

// Finds the token covering the 1-based column X. A point on the line break or past the line end
// gives false, and the first covering token wins.
bool Tsqledit::TokenAt(const QPoint& xy, QString& token, TSQLTokenKind& kind) const
{
    token.clear();
    const QString line = LineAt(xy.y());
    if (xy.y() < 1 || xy.y() > LineCount() || xy.x() < 1 || xy.x() > line.size()) return false;
    bool found = false;
    ScanEditorLine(xy.y(), [&](int start, int length, TSQLTokenKind k) {
        if (!found && start + 1 <= xy.x() && xy.x() < start + 1 + length) {
            found = true;
            token = line.mid(start, length);
            kind = k;
        }
    });
    return found;
}

// Names the highlighter attribute of the token kind at the point; on failure both outputs come
// back empty.
bool Tsqledit::GetHighlighterAttriAt(const QPoint& xy, QString& token, QString& attrName) const
{
    TSQLTokenKind kind = tkSpace;
    if (!TokenAt(xy, token, kind)) {
        attrName.clear();
        return false;
    }
    attrName = highlighter_.Attribute(kind).Name();
    return true;
}

void Tsqledit::RestoreTopLine(int oldTop)
{
    const int diff = CaretY() - oldTop;
    if (TopLine() != oldTop && diff >= 0 && diff < LinesInWindow()) SetTopLine(oldTop);
}

// Replaces the 0-based range [start, end) through the selection, so the text passes the CR LF
// conversion of replaceSelectedText, and keeps the view where it was.
void Tsqledit::ReplaceRangeKeepingTop(int start, int end, const QString& text)
{
    const int oldTop = TopLine();
    SelectOffsets(start, end);
    replaceSelectedText(text);
    RestoreTopLine(oldTop);
}

// Inserts at the caret, replacing any selection, without letting the view jump.
void Tsqledit::TypeAheadInsert(const QString& text)
{
    const int oldTop = TopLine();
    replaceSelectedText(text);
    RestoreTopLine(oldTop);
}

// --- status -----------------------------------------------------------------

void Tsqledit::UpdateStatus()
{
    // Compares each watched value with its last copy, stores all the new values, then notifies
    // once with the combined flags; nothing is sent when nothing changed.
    TSynStatusChanges changes = 0;
    const QPoint caret = CaretXY();
    if (caret.x() != lastCaret_.x()) changes |= scCaretX;
    if (caret.y() != lastCaret_.y()) changes |= scCaretY;
    const int top = TopLine();
    if (top != lastTop_) changes |= scTopLine;
    const int left = static_cast<int>(SendScintilla(SCI_GETXOFFSET));
    if (left != lastLeft_) changes |= scLeftChar;
    const int selStart = SelStart(), selEnd = SelEnd();
    if (selStart != lastSelStart_ || selEnd != lastSelEnd_) changes |= scSelection;
    const bool overwrite = overwriteMode();
    if (overwrite != lastOverwrite_) changes |= scInsertMode;
    const bool modified = isModified();
    if (modified != lastModified_) changes |= scModified;
    const bool readOnly = isReadOnly();
    if (readOnly != lastReadOnly_) changes |= scReadOnly;
    lastModified_ = modified;
    lastReadOnly_ = readOnly;
    lastCaret_ = caret;
    lastTop_ = top;
    lastLeft_ = left;
    lastSelStart_ = selStart;
    lastSelEnd_ = selEnd;
    lastOverwrite_ = overwrite;
    if (changes) NotifyStatus(changes);
}

// OnStatusChange is optional, and without a handler the changes are not reported.
void Tsqledit::NotifyStatus(TSynStatusChanges changes)
{
    if (OnStatusChange) OnStatusChange(this, changes);
}

// --- commands -----------------------------------------------------------------

void Tsqledit::CommentSelection()
{
    const int oldTop = TopLine();
    const int start = SelStart() - 1;
    // Remembers whether the caret was at the left end, so the new selection keeps its direction.
    const bool caretAtBegin = CaretOffset() == start;
    QString s = SelText();
    if (s.isEmpty()) return;
    QString tail;
    if (s.startsWith(QStringLiteral("/*"))) {
        // The trailing blanks of the selection and of each pass are collected in tail and added
        // after the text, so line breaks at the end survive.
        tail = TrailingBlanks(s);
        const TDBKind kind = DBKind();
        bool met = false;
        do {
            const qsizetype before = s.size();
            s = StripCommentDelimiters(s, kind, met);
            tail += TrailingBlanks(s);
            if (s.size() >= before) break;  // nothing stripped: stop rather than loop
        } while (met);
    } else {
        s = QStringLiteral("/*") + s;
        if (s.indexOf(QStringLiteral("*/")) != s.size() - 2) s += QStringLiteral("*/");
    }
    const QString result = s + tail;
    const int end = SelEnd() - 1;
    ReplaceRangeKeepingTop(start, end, result);
    const int newEnd = start + static_cast<int>(result.size());
    if (caretAtBegin) SelectOffsets(newEnd, start);
    else SelectOffsets(start, newEnd);
    // Setting the selection can scroll again, so the top line is restored once more.
    RestoreTopLine(oldTop);
}

// Rebuilds the selection from its tokens with JoinSQLTokens under the standard database kind, puts
// it back, and reselects it in the same direction.
void Tsqledit::RemoveComments()
{
    const int oldTop = TopLine();
    const int start = SelStart() - 1;
    const int end = SelEnd() - 1;
    const bool caretAtBegin = CaretOffset() == start;
    const QString s = SelText();
    if (s.isEmpty()) return;
    // The rebuilt text drops its trailing blanks; the selection keeps its
    // own, so a selection of whole lines keeps its last line break.
    QString result = JoinSQLTokens(s, dbkStandard);
    result += TrailingBlanks(s);
    ReplaceRangeKeepingTop(start, end, result);
    const int newEnd = start + static_cast<int>(result.size());
    if (caretAtBegin) SelectOffsets(newEnd, start);
    else SelectOffsets(start, newEnd);
    RestoreTopLine(oldTop);
}

// Indents or unindents the selected lines with spaces, blockIndentSize_ at a time.
void Tsqledit::BlockIndent(bool indent) { ExecuteCommand(indent ? ecBlockIndent : ecBlockUnindent, QLatin1Char(' ')); }

// Handles only the two block commands, as one undo action. Indenting puts the indent before each
// non-empty line; unindenting removes one leading tab or up to blockIndentSize_ leading spaces.
void Tsqledit::ExecuteCommand(int command, QChar ch)
{
    if (command != ecBlockIndent && command != ecBlockUnindent) return;
    if (isReadOnly()) return;
    const int anchorOffset = OffsetOfPosition(static_cast<int>(SendScintilla(SCI_GETANCHOR)));
    QPoint anchor = XYOfOffset(anchorOffset);
    QPoint caret = CaretXY();
    // first and last order the anchor and the caret by line, then by column; last refers to
    // whichever of the two first does not.
    const QPoint& first = anchor.y() < caret.y() || (anchor.y() == caret.y() && anchor.x() <= caret.x()) ? anchor : caret;
    const QPoint& last = &first == &anchor ? caret : anchor;
    const int firstLine = first.y();
    int lastLine = last.y();
    // A selection that ends at the start of a line leaves that line alone.
    if (lastLine > firstLine && last.x() == 1) --lastLine;

    // A tab indents by a single tab, and any other character is repeated blockIndentSize_ times.
    const QString indent = ch == QLatin1Char('\t') ? QString(ch) : QString(blockIndentSize_, ch);
    // delta records each line's change in UTF-16 units, so both selection ends can be moved
    // afterwards.
    std::vector<int> delta(static_cast<size_t>(lastLine - firstLine + 1), 0);
    const int oldTop = TopLine();
    beginUndoAction();
    for (int line = firstLine; line <= lastLine; ++line) {
        const int lineStart = static_cast<int>(SendScintilla(SCI_POSITIONFROMLINE, line - 1));
        if (command == ecBlockIndent) {
            if (LineAt(line).isEmpty()) continue;
            // Lines are edited through Scintilla in byte positions, and each line start is looked
            // up after the earlier lines have changed. The indent here is ASCII, so its byte and
            // UTF-16 lengths match.
            SendScintilla(SCI_INSERTTEXT, lineStart, indent.toUtf8().constData());
            delta[static_cast<size_t>(line - firstLine)] = static_cast<int>(indent.size());
        } else {
            const QString text = LineAt(line);
            int n = 0;
            // A leading tab is one indent step on its own; otherwise spaces go up to
            // blockIndentSize_, so with a size of 2, '   x' loses two spaces.
            if (!text.isEmpty() && text[0] == QLatin1Char('\t')) n = 1;
            else while (n < blockIndentSize_ && n < text.size() && text[n] == QLatin1Char(' ')) ++n;
            if (n == 0) continue;
            SendScintilla(SCI_DELETERANGE, lineStart, n);
            delta[static_cast<size_t>(line - firstLine)] = -n;
        }
    }
    endUndoAction();
    // The selection follows its text; one at a line start stays there, so
    // whole lines stay selected.
    auto shift = [&](QPoint p) {
        // A point after column 1 moves by its line's delta but never before column 1, so
        // unindenting by 2 from column 2 lands at column 1.
        if (p.y() >= firstLine && p.y() <= lastLine && p.x() > 1)
            p.setX(qMax(1, p.x() + delta[static_cast<size_t>(p.y() - firstLine)]));
        return p;
    };
    anchor = shift(anchor);
    caret = shift(caret);
    SelectOffsets(OffsetOfXY(anchor), OffsetOfXY(caret));
    RestoreTopLine(oldTop);
}

// --- pick list -----------------------------------------------------------------

void Tsqledit::DoGetPicklist(const QString& tableName, QStringList& pickList)
{
    // The host fills pickList for a context or a table name; without a handler the list stays as
    // it was given.
    if (OnGetPicklist) OnGetPicklist(this, tableName, pickList);
}

// For the table list the word is the whole non-blank run, dots included. Otherwise it runs from
// PrevWordPosEx to the caret, and it is empty when that word starts on an earlier line.
QString Tsqledit::GetWordAtCaret(const QString& context) const
{
    if (context == QLatin1String("*Table List*")) return NonBlanksLeftOfCaret();
    const QPoint caret = CaretXY();
    const QPoint word = PrevWordPosEx(caret);
    if (word.y() != caret.y()) return QString();
    return LineAt(caret.y()).mid(word.x() - 1, caret.x() - word.x());
}

// The list widget is created once and reused, and activeList_ points at it while it is in use. A
// list that is already visible is left as it is.
void Tsqledit::ShowPicklist(const QString& context)
{
    if (!pickList_) {
        pickList_ = new TAutoList(this);
        pickList_->setFont(font_);
        pickList_->OnMouseUp = [this](TAutoList* list, QMouseEvent* event) { ListMouseUp(list, event); };
    }
    activeList_ = pickList_;
    if (listVisible_) return;

    TAutoList* list = pickList_;
    list->SetSearchText(QString());
    list->clear();

    const QString word = GetWordAtCaret(context);
    // When the typed word has no capitals, the built-in keyword items are lower-cased to match it;
    // cased is applied only to those items.
    const bool isLower = word == word.toLower();
    auto cased = [isLower](const QString& s) { return isLower ? s.toLower() : s; };

    QStringList candidates;
    bool filtered = false;
    if (context == QLatin1String("*EXECUTE*")) {
        candidates << cased(QStringLiteral("PROCEDURE"));
    } else if (context == QLatin1String("*INSERT*")) {
        candidates << cased(QStringLiteral("INTO"));
    } else if (context == QLatin1String("*DELETE*")) {
        candidates << cased(QStringLiteral("FROM"));
    } else if (context == QLatin1String("*ParamList*")) {
        candidates << QStringLiteral(":<<SYSTEM_DATE>>") << QStringLiteral(":<<SYSTEM_DATETIME>>")
                   << QStringLiteral(":<<SYSTEM_TIME>>") << QStringLiteral(":<<SYSTEM_YEAR>>")
                   << QStringLiteral(":<<SYSTEM_MONTH>>") << QStringLiteral(":<<SYSTEM_DAY>>");
    } else if (context == QLatin1String("*Table List*")) {
        // Table names come from the highlighter when it holds any, and from the host otherwise.
        filtered = true;
        if (!highlighter_.TableNames().isEmpty()) candidates = highlighter_.TableNames();
        else DoGetPicklist(context, candidates);
    } else if (context == QLatin1String("*First Key*")) {
        filtered = true;
        // Keywords are joined with '\r' and split after recasing. The optional ones join only when
        // the highlighter knows them as keywords, and Oracle adds BEGIN and DECLARE.
        QString keys = QStringLiteral("ALTER\rCREATE\rDELETE\rDROP\rINSERT\rSELECT\rUPDATE\r");
        for (const char* k : {"EXECUTE", "EXTRACT", "GRANT", "REVOKE"}) {
            if (highlighter_.IsKeyword(QString::fromLatin1(k))) keys += QString::fromLatin1(k) + QLatin1Char('\r');
        }
        if (highlighter_.SQLDialect() == sqlOracle) keys += QStringLiteral("BEGIN\rDECLARE\r");
        candidates = cased(keys.trimmed()).split(QLatin1Char('\r'), Qt::SkipEmptyParts);
        candidates.sort(Qt::CaseInsensitive);
    } else if (context == QLatin1String("*ProcTable*")) {
        filtered = true;
        QString keys = QStringLiteral("PROCEDURE\rTABLE\rTRIGGER\rSEQUENCE\rVIEW");
        if (highlighter_.SQLDialect() == sqlOracle) keys.prepend(QStringLiteral("FUNCTION\r"));
        candidates = cased(keys).split(QLatin1Char('\r'), Qt::SkipEmptyParts);
        candidates.sort(Qt::CaseInsensitive);
    } else {
        DoGetPicklist(context, candidates);
    }

    // Filtered contexts keep only the items that start with the word, once it has 3 or more
    // characters. A single remaining item equal to the word is dropped, because choosing it would
    // change nothing.
    if (filtered) {
        if (word.size() >= 3) {
            const QString prefix = word.toLower();
            QStringList kept;
            for (const QString& c : candidates)
                if (c.toLower().startsWith(prefix)) kept << c;
            candidates = kept;
        }
        if (candidates.size() == 1 && candidates.front().compare(word, Qt::CaseInsensitive) == 0) candidates.clear();
    }
    list->addItems(candidates);

    // With nothing to offer, no list is shown and activeList_ is cleared.
    if (list->count() == 0) {
        activeList_ = nullptr;
        listVisible_ = false;
        return;
    }

    // Size: up to 8 rows; as wide as the widest item.
    const int itemHeight = list->ItemHeight();
    const int frame = 2 * list->frameWidth();
    // The height shows at most 8 rows plus 4 px, so 12 items at 15 px give 8 * 15 + 4 = 124.
    const int height = qMin(list->count(), 8) * itemHeight + 4;
    auto* delegate = static_cast<TAutoListDelegate*>(list->itemDelegate());
    // With several items the width is at least 200 px; a single item is exactly its text width
    // plus 4. More than 8 items add room for the scroll bar, which is then always on.
    int clientWidth = 200;
    if (list->count() == 1) {
        clientWidth = delegate->TextWidth(list->item(0)->text()) + 4;
    } else {
        for (int i = 0; i < list->count(); ++i) clientWidth = qMax(clientWidth, delegate->TextWidth(list->item(i)->text()) + 4);
    }
    if (list->count() > 8) clientWidth += list->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int width = clientWidth + frame;
    list->setVerticalScrollBarPolicy(list->count() > 8 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    list->resize(width, height);
    list->clearSelection();
    list->setCurrentRow(-1);

    // Below the caret, or above it / to its left where the screen ends.
    const long pos = SendScintilla(SCI_GETCURRENTPOS);
    const QPoint caretPx(static_cast<int>(SendScintilla(SCI_POINTXFROMPOSITION, 0, pos)),
                         static_cast<int>(SendScintilla(SCI_POINTYFROMPOSITION, 0, pos)));
    // The caret point is in viewport coordinates and is mapped to global ones, because the list is
    // its own top-level window.
    const QPoint c = viewport()->mapToGlobal(caretPx);
    const QRect screenRect = screen() ? screen()->geometry() : QRect(0, 0, 1 << 14, 1 << 14);
    int x = c.x();
    if (x + width > screenRect.right() + 1) x = c.x() - width;
    // The list sits one row plus 4 px below the caret's top. If it would pass the screen bottom it
    // moves above the caret, and if it would pass the right edge it moves left by its own width.
    int y = c.y() + itemHeight + 4;
    if (y + height > screenRect.bottom() + 1) y = c.y() - height;
    list->move(x, y);
    list->show();
    listVisible_ = true;
    viewport()->update();
    // Focus stays in the editor; the list takes no focus and gets its keys through keyPressEvent.
    setFocus();

    // In these contexts the text already typed preselects the first matching item, unless the word
    // holds a '.'.
    static const QStringList kPreselect = {QStringLiteral("*Table List*"), QStringLiteral("*First Key*"),
                                           QStringLiteral("*ProcTable*"), QStringLiteral("*ParamList*"),
                                           QStringLiteral("*INSERT*"), QStringLiteral("*DELETE*")};
    if (kPreselect.contains(context) && !word.contains(QLatin1Char('.'))) {
        list->SetSearchText(NonBlanksLeftOfCaret());
        list->SelectSearchText();
    }
}

// Hides the active list. When accept is set, an item is selected and the editor is writable, the
// word before the caret is replaced with that item.
void Tsqledit::ClosePicklist(bool accept)
{
    if (!listVisible_ || !activeList_) return;
    TAutoList* list = activeList_;
    // Any mouse grab is released before the list hides.
    if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
    list->hide();
    listVisible_ = false;
    viewport()->update();

    const QList<QListWidgetItem*> selected = list->selectedItems();
    if (!accept || selected.isEmpty() || isReadOnly()) return;

    QString s = selected.front()->text();
    auto quoted = [](const QString& name) {
        QString q = name;
        q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        return QLatin1Char('"') + q + QLatin1Char('"');
    };
    // For a 'name : type' item only the name is inserted, quoted when ContainsCharOfSet holds.
    // Items starting with ':' go in as they are, and other items are quoted when NeedsQuotes
    // holds. Quoting doubles inner quotes, so a"b becomes "a""b".
    const qsizetype sep = s.indexOf(QStringLiteral(" : "));
    if (sep >= 0) {
        s = s.left(sep);
        if (ContainsCharOfSet(s)) s = quoted(s);
    } else if (!s.startsWith(QLatin1Char(':')) && NeedsQuotes(s)) {
        s = quoted(s);
    }

    // The word being completed runs back from the caret to a blank, a "."
    // or another character that cannot belong to it ("a,b" keeps "a,").
    const QString item = selected.front()->text();
    QString stops = QStringLiteral(".,;()=+*/|!&%^~?:<>");
    // Parameter items keep ':', '<' and '>' inside the word being replaced, so ':<<SYS' is
    // replaced whole.
    if (item.startsWith(QLatin1Char(':'))) stops.remove(QLatin1Char(':'));
    if (item.startsWith(QLatin1Char(':')) || item.startsWith(QStringLiteral("<<"))) {
        stops.remove(QLatin1Char('<'));
        stops.remove(QLatin1Char('>'));
    }
    const QPoint caret = CaretXY();
    const QString line = LineAt(caret.y());
    int i = caret.x() - 1;
    while (i > 0 && !IsBlank(line[i - 1]) && !stops.contains(line[i - 1])) --i;
    const int lineStart = LineStartOffset(caret.y());
    // Replaces from the start of the word to the caret, with both ends given as offsets from the
    // line start.
    ReplaceRangeKeepingTop(lineStart + i, lineStart + caret.x() - 1, s);
}

void Tsqledit::ListMouseUp(TAutoList* list, QMouseEvent* event)
{
    // The list's mouse events arrive in its viewport's coordinates.
    const QPoint at = event->position().toPoint();
    switch (event->button()) {
    case Qt::LeftButton:
        // A left click inside the viewport accepts the selected item, and a right click only
        // closes the list. Other buttons accept when the point lies within the list's rectangle.
        ClosePicklist(list->viewport()->rect().contains(at));
        break;
    case Qt::RightButton:
        ClosePicklist(false);
        break;
    default:
        ClosePicklist(list->rect().contains(list->viewport()->mapTo(list, at)));
        break;
    }
}

// --- keys and timers ---------------------------------------------------------------

bool Tsqledit::TimerActive(int id) const
{
    // Ids outside 1 to 9 count as inactive.
    return id >= 1 && id <= 9 && timers_[static_cast<size_t>(id)]->isActive();
}

int Tsqledit::TimerInterval(int id) const
{
    return id >= 1 && id <= 9 ? timers_[static_cast<size_t>(id)]->interval() : 0;
}

// The id must be 1 to 9, and every caller in this code passes one of those ids.
void Tsqledit::StartTimer(int id) { timers_[static_cast<size_t>(id)]->start(); }

// Each timer becomes a pick-list context, checked again against the current text. Nothing opens
// without focus or while text is selected.
void Tsqledit::TimerExpired(int id)
{
    if (id < 1 || id > 9) return;
    timers_[static_cast<size_t>(id)]->stop();
    if (!hasFocus() || hasSelectedText()) return;
    const QChar c = CharLeftOfCaret();
    switch (id) {
    // Id 1 follows a '.'. The name before it, back to a blank, '(' or ',', becomes the context in
    // upper case, so 'x(emp.' gives 'EMP'.
    case 1: {
        if (c != QLatin1Char('.')) return;
        const QPoint caret = CaretXY();
        const QString line = LineAt(caret.y());
        const int dot = caret.x() - 2;
        int j = dot - 1;
        while (j >= 0 && !IsBlank(line[j]) && line[j] != QLatin1Char('(') && line[j] != QLatin1Char(',')) --j;
        const QString name = line.mid(j + 1, dot - j - 1).trimmed();
        if (!name.isEmpty()) ShowPicklist(name.toUpper());
        break;
    }
    // Ids 2 and 8 open a list only while a word character is left of the caret.
    case 2:
        if (IsEditorWordChar(c) && !c.isNull()) ShowPicklist(QStringLiteral("*Table List*"));
        break;
    case 3: ShowPicklist(QStringLiteral("*First Key*")); break;
    case 4: ShowPicklist(QStringLiteral("*ProcTable*")); break;
    case 5: ShowPicklist(QStringLiteral("*ParamList*")); break;
    case 6: ShowPicklist(QStringLiteral("*INSERT*")); break;
    case 7: ShowPicklist(QStringLiteral("*DELETE*")); break;
    case 8:
        if (IsEditorWordChar(c) && !c.isNull()) ShowPicklist(QStringLiteral("*Proc List*"));
        break;
    case 9: ShowPicklist(QStringLiteral("*EXECUTE*")); break;
    }
}

void Tsqledit::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    const bool alt = event->modifiers() & Qt::AltModifier;
    if (listVisible_ && activeList_) {
        // While the list is shown the keys are the list's, except those
        // that close it.
        if (!alt && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape)) {
            ClosePicklist(key != Qt::Key_Escape);
            // Closing with a key suppresses completion, so the next word characters do not reopen
            // the list at once.
            completionSuppressed_ = true;
            event->accept();
            return;
        }
        // Alt+Up and Alt+Down accept the current item.
        if (alt && (key == Qt::Key_Up || key == Qt::Key_Down)) {
            ClosePicklist(true);
            event->accept();
            return;
        }
        const QString text = event->text();
        // Printable text, backspace and escape go to the list's type-ahead. Other keys, such as
        // the arrows, go to the list widget itself to move its selection.
        if (text.size() == 1 && (text[0].unicode() >= 32 || text[0].unicode() == 8 || text[0].unicode() == 27) &&
            text[0].unicode() != 127 && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            activeList_->KeyPress(text[0]);
        } else if (key == Qt::Key_Backspace) {
            activeList_->KeyPress(QChar(8));
        } else {
            QApplication::sendEvent(activeList_, event);
        }
        event->accept();
        return;
    }

    const Qt::KeyboardModifiers mods = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (mods == (Qt::ControlModifier | Qt::ShiftModifier) && (key == Qt::Key_I || key == Qt::Key_U)) {
        BlockIndent(key == Qt::Key_I);
        UpdateStatus();
        event->accept();
        return;
    }
    // Alt with a printable key is a mnemonic of the window (or nothing):
    // the editor would otherwise insert the letter.
    if ((event->modifiers() & (Qt::AltModifier | Qt::ControlModifier)) == Qt::AltModifier &&
        event->text().size() == 1 && event->text()[0].isPrint()) {
        event->ignore();
        return;
    }
    // Any key except Backspace or Delete arms completion while SQL completion is on;
    // AfterCharTyped reads the flag after the editor has handled the key.
    completionArmed_ = sqlCompletion_ && key != Qt::Key_Backspace && key != Qt::Key_Delete;
    QsciScintilla::keyPressEvent(event);
    const QString text = event->text();
    // DEL is not treated as typed text. Every other single character, control characters included,
    // goes to AfterCharTyped.
    if (text.size() == 1 && text[0].unicode() != 127) AfterCharTyped(text[0]);
    UpdateStatus();
}

// Decides which timer, if any, to start after a character has landed.
void Tsqledit::AfterCharTyped(QChar ch)
{
    const char16_t u = ch.unicode();
    // Any non-word character except backspace and escape lifts the suppression set when a list
    // closed.
    if (!IsEditorWordChar(ch) && u != 8 && u != 27) completionSuppressed_ = false;
    // Nothing starts while a list is shown, while the caret is inside a word, or while completion
    // is suppressed.
    if (listVisible_ || IsEditorWordChar(CharRightOfCaret()) || completionSuppressed_) return;

    const QPoint caret = CaretXY();
    QString token;
    TSQLTokenKind kind = tkSpace;
    if (ch == QLatin1Char(':')) {
        // ':' starts the parameter timer unless the character just before it lies in a comment.
        if (!(TokenAt(QPoint(caret.x() - 1, caret.y()), token, kind) && kind == tkComment)) StartTimer(5);
        return;
    }
    if (ch == QLatin1Char('.') && fNamesCompletion_) {
        // A '.' directly after a token that is neither a comment nor blank starts the name timer,
        // when fNamesCompletion_ is set.
        if (TokenAt(QPoint(caret.x() - 2, caret.y()), token, kind) && kind != tkComment && kind != tkSpace) {
            StartTimer(1);
            return;
        }
    }
    if (!hasSelectedText() && IsEditorWordChar(ch)) {
        // The first word of the script is being typed: offer the statements.
        QString firstWord;
        QPoint firstPos;
        // Finds the script's first token that is neither a comment nor blank, lower-cased, with
        // its position; the search stops at the first line that holds one.
        for (int y = 1; y <= LineCount() && firstWord.isEmpty(); ++y) {
            const QString line = LineAt(y);
            ScanEditorLine(y, [&](int start, int length, TSQLTokenKind k) {
                if (firstWord.isEmpty() && k != tkComment && k != tkSpace) {
                    firstWord = line.mid(start, length).toLower();
                    firstPos = QPoint(start + 1, y);
                }
            });
        }
        const QPoint wordPos = PrevWordPosEx(caret);
        QString current;
        if (TokenAt(wordPos, current, kind) && (kind == tkComment || kind == tkSpace)) current.clear();
        // When the word being typed is that first token, at the same place, the statement keywords
        // are offered.
        if (completionArmed_ && !firstWord.isEmpty() && firstWord.compare(current, Qt::CaseInsensitive) == 0 &&
            firstPos == wordPos) {
            StartTimer(3);
            return;
        }
    }
    if (!completionArmed_) return;
    // The reserved word before the word being typed: the word before the
    // last blank left of the caret (or before the caret line).
    const QString line = LineAt(caret.y());
    // Walks back from the character left of the caret to the nearest blank; PrevWordPosEx from
    // just after it then finds the word before, across lines if needed. For 'SELECT * FROM em'
    // this finds FROM.
    int i = caret.x() - 2;
    while (i >= 0 && !IsBlank(line[i])) --i;
    const QPoint from(i >= 0 ? i + 1 : 1, caret.y());
    QString prev;
    if (TokenAt(PrevWordPosEx(from), token, kind) && kind == tkKey) prev = token.toUpper();
    // Table names follow FROM, UPDATE and INTO when tNamesCompletion_ is set, procedures follow
    // PROCEDURE, and CREATE, ALTER or DROP offer the object kinds.
    if ((prev == QLatin1String("FROM") || prev == QLatin1String("UPDATE") || prev == QLatin1String("INTO")) && tNamesCompletion_)
        StartTimer(2);
    else if (prev == QLatin1String("PROCEDURE")) StartTimer(8);
    else if (prev == QLatin1String("EXECUTE")) StartTimer(9);
    else if (prev == QLatin1String("CREATE") || prev == QLatin1String("ALTER") || prev == QLatin1String("DROP")) StartTimer(4);
    else if (prev == QLatin1String("INSERT")) StartTimer(6);
    else if (prev == QLatin1String("DELETE")) StartTimer(7);
}

void Tsqledit::mousePressEvent(QMouseEvent* event)
{
    // A click in the editor closes the list without inserting anything.
    ClosePicklist(false);
    QsciScintilla::mousePressEvent(event);
}

void Tsqledit::focusInEvent(QFocusEvent* event)
{
    QsciScintilla::focusInEvent(event);
    // An empty editor with SQL completion on gets sqlCompletionText_ when it gains focus, fully
    // selected so that typing replaces it.
    if (sqlCompletion_ && !isReadOnly() && text().trimmed().isEmpty()) {
        setText(sqlCompletionText_);
        const long length = SendScintilla(SCI_GETLENGTH);
        SendScintilla(SCI_SETSEL, 0, length);
    }
    // Gaining focus always reports scCaretX, so the status handler is called on every focus gain.
    NotifyStatus(scCaretX);
}

void Tsqledit::focusOutEvent(QFocusEvent* event)
{
    QsciScintilla::focusOutEvent(event);
    // Losing focus closes the list without inserting anything.
    ClosePicklist(false);
}

void Tsqledit::hideEvent(QHideEvent* event)
{
    // Hiding the editor closes the list first, without inserting anything.
    ClosePicklist(false);
    QsciScintilla::hideEvent(event);
}
