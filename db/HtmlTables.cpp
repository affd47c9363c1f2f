// The <table>s of an HTML page as desktop tables, parsed with libxml2's HTML
// parser (which mends unclosed cells and rows as browsers do). A cell's text
// is its text content with blanks collapsed (a <br> is a line break); a cell
// that spans columns fills the columns it covers with NULL after its value; a
// text that is a whole number or a plain decimal number written in its
// shortest form is read as that number. See SheetTable.h.
#include "SheetTable.h"

#include "SarnError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QStringDecoder>

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace desktable {
namespace {

bool IsElement(const xmlNode* n, const char* name)
{
    return n && n->type == XML_ELEMENT_NODE && xmlStrcasecmp(n->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// The text of a node, not entering nested tables; <br> gives a line break.
void AppendText(const xmlNode* n, QString& out)
{
    for (const xmlNode* c = n->children; c; c = c->next) {
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
            out += QString::fromUtf8(reinterpret_cast<const char*>(c->content));
        } else if (c->type == XML_ELEMENT_NODE) {
            if (IsElement(c, "table") || IsElement(c, "script") || IsElement(c, "style")) continue;
            if (IsElement(c, "br")) {
                out += QChar(0x2028);  // kept apart from blanks, which collapse
                continue;
            }
            AppendText(c, out);
        }
    }
}

bool HtmlBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r') ||
           c == QLatin1Char('\f');
}

// Runs of HTML blanks collapsed to one space and trimmed; a no-break space
// (&nbsp;) is a character of the text, as a browser shows it, except that a
// cell holding nothing else is empty (writers put one into empty cells).
// <br> gives "\n".
QString CellText(const xmlNode* n)
{
    QString raw;
    AppendText(n, raw);
    QStringList lines = raw.split(QChar(0x2028));
    bool onlyBreaks = true;
    for (QString& l : lines) {
        QString out;
        bool blank = false;
        for (QChar c : l) {
            if (HtmlBlank(c)) { blank = true; continue; }
            if (blank && !out.isEmpty()) out += QLatin1Char(' ');
            blank = false;
            out += c;
        }
        l = out;
        for (QChar c : l)
            if (c != QChar(0x00A0)) onlyBreaks = false;
    }
    if (onlyBreaks) return QString();
    QString text = lines.join(QLatin1Char('\n'));
    while (!text.isEmpty() && text.front() == QLatin1Char('\n')) text.remove(0, 1);
    while (!text.isEmpty() && text.back() == QLatin1Char('\n')) text.chop(1);
    return text;
}

TSheetCell CellOf(const QString& text)
{
    TSheetCell cell;
    if (text.isEmpty()) return cell;
    static const QRegularExpression whole(QStringLiteral("^-?(0|[1-9][0-9]{0,17})$"));
    static const QRegularExpression decimal(QStringLiteral("^-?(0|[1-9][0-9]*)\\.[0-9]*[1-9]$"));
    if (whole.match(text).hasMatch()) {
        cell.Kind = TSheetCell::ckInteger;
        cell.Integer = text.toLongLong();
        return cell;
    }
    if (decimal.match(text).hasMatch()) {
        const double d = text.toDouble();
        if (QString::number(d, 'g', QLocale::FloatingPointShortest) == text) {
            cell.Kind = TSheetCell::ckDouble;
            cell.Double = d;
            return cell;
        }
    }
    cell.Kind = TSheetCell::ckText;
    cell.Text = text;
    return cell;
}

// The rows of one table: its own <tr>s, directly or in thead/tbody/tfoot,
// with the row group each belongs to (a rowspan of 0 reaches its end).
void CollectRows(const xmlNode* table, std::vector<std::pair<const xmlNode*, int>>& rows, int& group)
{
    for (const xmlNode* c = table->children; c; c = c->next) {
        if (IsElement(c, "tr")) rows.emplace_back(c, group);
        else if (IsElement(c, "thead") || IsElement(c, "tbody") || IsElement(c, "tfoot")) {
            ++group;
            CollectRows(c, rows, group);
            ++group;
        }
    }
}

int SpanOf(const xmlNode* td, const char* attribute, int none, int low, int high)
{
    int span = none;
    if (xmlChar* s = xmlGetProp(td, reinterpret_cast<const xmlChar*>(attribute))) {
        // As browsers read it: the digits it begins with; anything else is 1.
        const QByteArray text = QByteArray(reinterpret_cast<const char*>(s)).trimmed();
        xmlFree(s);
        qsizetype end = 0;
        while (end < text.size() && end < 9 && text[end] >= '0' && text[end] <= '9') ++end;
        span = end ? std::clamp(text.left(end).toInt(), low, high) : 1;
    }
    return span;
}

// The grid of a table by the table model of HTML: each cell takes the first
// column of its row that no cell above reaches down into, and covers
// colspan columns and rowspan rows; the slots a cell covers beyond its first
// are empty.
std::vector<std::vector<TSheetCell>> TableGrid(const xmlNode* table)
{
    std::vector<std::pair<const xmlNode*, int>> rows;
    int group = 0;
    CollectRows(table, rows, group);
    std::vector<std::vector<TSheetCell>> grid(rows.size());
    std::vector<std::vector<bool>> taken(rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
        size_t x = 0;
        for (const xmlNode* td = rows[r].first->children; td; td = td->next) {
            if (!IsElement(td, "td") && !IsElement(td, "th")) continue;
            while (x < taken[r].size() && taken[r][x]) ++x;
            const int colspan = SpanOf(td, "colspan", 1, 1, 1000);
            int rowspan = SpanOf(td, "rowspan", 1, 0, 65534);
            size_t last = r;  // the last row the cell reaches
            if (rowspan == 0) {
                while (last + 1 < rows.size() && rows[last + 1].second == rows[r].second) ++last;
            } else {
                last = std::min(rows.size() - 1, r + size_t(rowspan) - 1);
                while (last > r && rows[last].second != rows[r].second) --last;
            }
            for (size_t y = r; y <= last; ++y) {
                if (taken[y].size() < x + size_t(colspan)) taken[y].resize(x + size_t(colspan));
                if (grid[y].size() < x + size_t(colspan)) grid[y].resize(x + size_t(colspan));
                for (size_t k = x; k < x + size_t(colspan); ++k) taken[y][k] = true;
            }
            grid[r][x] = CellOf(CellText(td));
            x += size_t(colspan);
        }
    }
    return grid;
}

void CollectTables(const xmlNode* n, std::vector<const xmlNode*>& tables)
{
    for (const xmlNode* c = n; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (IsElement(c, "table")) tables.push_back(c);
        CollectTables(c->children, tables);
    }
}

// The encoding to parse with: none (the page's own declaration counts) when
// the start of the page names a charset, else UTF-8 for bytes that are valid
// UTF-8, else Windows-1252.
const char* EncodingFor(const QByteArray& bytes)
{
    if (bytes.left(4096).toLower().contains("charset")) return nullptr;
    if (bytes.startsWith("\xEF\xBB\xBF") || bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) return nullptr;
    QStringDecoder utf8(QStringDecoder::Utf8);
    (void)utf8.decode(bytes);
    return utf8.hasError() ? "windows-1252" : "UTF-8";
}

// The named character references a browser reads without their ";" (the
// legacy ones of HTML), which libxml2 leaves as they stand.
const char* const kLegacyEntities[] = {
    "AElig", "AMP", "Aacute", "Acirc", "Agrave", "Aring", "Atilde", "Auml", "COPY", "Ccedil", "ETH", "Eacute",
    "Ecirc", "Egrave", "Euml", "GT", "Iacute", "Icirc", "Igrave", "Iuml", "LT", "Ntilde", "Oacute", "Ocirc",
    "Ograve", "Oslash", "Otilde", "Ouml", "QUOT", "REG", "THORN", "Uacute", "Ucirc", "Ugrave", "Uuml", "Yacute",
    "aacute", "acirc", "acute", "aelig", "agrave", "amp", "aring", "atilde", "auml", "brvbar", "ccedil", "cedil",
    "cent", "copy", "curren", "deg", "divide", "eacute", "ecirc", "egrave", "eth", "euml", "frac12", "frac14",
    "frac34", "gt", "iacute", "icirc", "iexcl", "igrave", "iquest", "iuml", "laquo", "lt", "macr", "micro",
    "middot", "nbsp", "not", "ntilde", "oacute", "ocirc", "ograve", "ordf", "ordm", "oslash", "otilde", "ouml",
    "para", "plusmn", "pound", "quot", "raquo", "reg", "sect", "shy", "sup1", "sup2", "sup3", "szlig", "thorn",
    "times", "uacute", "ucirc", "ugrave", "uml", "uuml", "yacute", "yen", "yuml"};

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The page's text as a browser reads it, in the bytes libxml2 reads: a
// legacy reference without its ";" gets one ("&amp" "&copy2024"), and
// "<![CDATA[...]]>" outside SVG and MathML, which a browser takes for a
// comment ending at the first ">", goes. Tags, comments, scripts and styles
// are left as they are. Only for encodings where these characters are ASCII
// bytes (not UTF-16).
QByteArray AsBrowsersRead(const QByteArray& in)
{
    QByteArray out;
    out.reserve(in.size() + 64);
    const qsizetype n = in.size();
    auto startsAt = [&](qsizetype i, const char* w) {
        const qsizetype len = qsizetype(std::strlen(w));
        return i + len <= n && qstrnicmp(in.constData() + i, w, len) == 0;
    };
    for (qsizetype i = 0; i < n;) {
        const char c = in[i];
        if (c == '<') {
            qsizetype end;
            if (startsAt(i, "<!--")) {
                end = in.indexOf("-->", i + 4);
                end = end < 0 ? n : end + 3;
            } else if (startsAt(i, "<![CDATA[")) {
                end = in.indexOf('>', i);
                i = end < 0 ? n : end + 1;
                continue;
            } else if (startsAt(i, "<script") || startsAt(i, "<style")) {
                const char* close = startsAt(i, "<script") ? "</script" : "</style";
                qsizetype e = i + 1;
                while (e < n && !startsAt(e, close)) ++e;
                end = in.indexOf('>', e);
                end = end < 0 ? n : end + 1;
            } else {
                end = in.indexOf('>', i);
                end = end < 0 ? n : end + 1;
            }
            out.append(in.constData() + i, end - i);
            i = end;
            continue;
        }
        out += c;
        ++i;
        if (c != '&') continue;
        qsizetype e = i;
        while (e < n && IsAlnum(in[e])) ++e;
        if (e == i) continue;
        const QByteArray run = in.mid(i, e - i);
        if (e < n && in[e] == ';') {
            // libxml2 knows "&AMP;" and the like by their lower-case names.
            for (const char* name : {"AMP", "COPY", "GT", "LT", "QUOT", "REG"})
                if (run == name) {
                    out += run.toLower();
                    i = e;
                    break;
                }
            continue;
        }
        const char* best = nullptr;
        for (const char* name : kLegacyEntities)
            if (run.startsWith(name) && (!best || std::strlen(name) > std::strlen(best))) best = name;
        if (!best) continue;
        const qsizetype len = qsizetype(std::strlen(best));
        // libxml2 knows the upper-case ones by their lower-case names.
        const bool upper = std::strcmp(best, "AMP") == 0 || std::strcmp(best, "COPY") == 0 || std::strcmp(best, "GT") == 0 ||
                           std::strcmp(best, "LT") == 0 || std::strcmp(best, "QUOT") == 0 || std::strcmp(best, "REG") == 0;
        out += upper ? QByteArray(best).toLower() : QByteArray(best);
        out += ';';
        i += len;
    }
    return out;
}

struct TDocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

}  // namespace

std::vector<TSheetTable> ReadHtmlTables(const QString& fileName, bool firstRowHasNames)
{
    const QString native = QDir::toNativeSeparators(fileName);
    auto fail = [&](const QString& why) { throw EDatabaseError(QStringLiteral("%1: %2").arg(native, why)); };
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) fail(f.errorString());
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) fail(f.errorString());
    if (bytes.size() > std::numeric_limits<int>::max()) fail(QStringLiteral("the file is too large"));

    const bool wide = bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF");
    const QByteArray page = wide ? bytes : AsBrowsersRead(bytes);
    std::unique_ptr<xmlDoc, TDocFree> doc(htmlReadMemory(
        page.constData(), int(page.size()), nullptr, EncodingFor(bytes),
        HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET));
    if (!doc) fail(QStringLiteral("the file cannot be read as HTML"));

    std::vector<const xmlNode*> tables;
    CollectTables(xmlDocGetRootElement(doc.get()), tables);
    std::vector<TSheetTable> out;
    QStringList names;
    for (size_t i = 0; i < tables.size(); ++i) {
        QString name;
        for (const xmlNode* c = tables[i]->children; c && name.isEmpty(); c = c->next)
            if (IsElement(c, "caption")) name = CellText(c).simplified();
        if (name.isEmpty()) name = QStringLiteral("Table%1").arg(i + 1);
        // Two tables with one caption: the later gets a number.
        QString unique = name;
        for (int k = 2; names.contains(unique, Qt::CaseInsensitive); ++k) unique = name + QString::number(k);
        names << unique;

        const std::vector<std::vector<TSheetCell>> grid = TableGrid(tables[i]);
        out.push_back(MakeSheetTable(unique, grid, firstRowHasNames));
    }
    return out;
}

}  // namespace desktable
