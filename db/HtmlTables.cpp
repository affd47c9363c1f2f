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

// Blanks (with no-break spaces) collapsed to one space, trimmed; <br> as "\n".
QString CellText(const xmlNode* n)
{
    QString raw;
    AppendText(n, raw);
    raw.replace(QChar(0x00A0), QLatin1Char(' '));
    QStringList lines = raw.split(QChar(0x2028));
    for (QString& l : lines) l = l.simplified();
    return lines.join(QLatin1Char('\n')).trimmed();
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

// The rows of one table: its own <tr>s, directly or in thead/tbody/tfoot.
void CollectRows(const xmlNode* table, std::vector<const xmlNode*>& rows)
{
    for (const xmlNode* c = table->children; c; c = c->next) {
        if (IsElement(c, "tr")) rows.push_back(c);
        else if (IsElement(c, "thead") || IsElement(c, "tbody") || IsElement(c, "tfoot")) CollectRows(c, rows);
    }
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

    std::unique_ptr<xmlDoc, TDocFree> doc(htmlReadMemory(
        bytes.constData(), int(bytes.size()), nullptr, EncodingFor(bytes),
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

        std::vector<const xmlNode*> rows;
        CollectRows(tables[i], rows);
        std::vector<std::vector<TSheetCell>> grid;
        for (const xmlNode* tr : rows) {
            std::vector<TSheetCell> cells;
            for (const xmlNode* td = tr->children; td; td = td->next) {
                if (!IsElement(td, "td") && !IsElement(td, "th")) continue;
                cells.push_back(CellOf(CellText(td)));
                int span = 1;
                if (xmlChar* s = xmlGetProp(td, reinterpret_cast<const xmlChar*>("colspan"))) {
                    span = std::clamp(QByteArray(reinterpret_cast<const char*>(s)).trimmed().toInt(), 1, 1000);
                    xmlFree(s);
                }
                for (int k = 1; k < span; ++k) cells.emplace_back();
            }
            grid.push_back(std::move(cells));
        }
        out.push_back(MakeSheetTable(unique, grid, firstRowHasNames));
    }
    return out;
}

}  // namespace desktable
