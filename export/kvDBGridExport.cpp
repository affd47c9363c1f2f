// The export base: mappings, the record walk, cell preparation and the
// buffered output shared by every writer.
#include "kvDBGridExport.h"

#include "SafeFile.h"
#include "SarnError.h"

#include <QBuffer>
#include <QStringView>
#include <QFile>
#include <QFileDevice>
#include <QIODevice>

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// Output is handed to the stream once the buffer holds this much.
constexpr qsizetype kFlushSize = 256 * 1024;

// Cuts the text to exactly width characters or pads it on the right with spaces; a negative width
// counts as zero and gives an empty string. For example, "ab" at 4 gives "ab  " and "abcdef" at 3
// gives "abc".
QString PadText(const QString& text, int width)
{
    if (width < 0) width = 0;
    if (text.size() >= width) return text.left(width);
    return text + QString(width - text.size(), QLatin1Char(' '));
}

// Milliseconds in one day; FieldMilliseconds uses it to bring a stored time into a single day
// before taking the fraction.
constexpr int64_t kMsPerDay = 86400000;

// Shortest digits of v (double, or float when single) laid out as psql
// lays doubles out: fixed for decimal exponents from -4 to 14, else one
// digit, the rest after the point and "e" with a sign and two digits at least.
void ShortestText(double v, bool single, std::string& out)
{
    char buf[64];
    // Scientific to_chars gives the shortest digits that read back to the same value. The float
    // overload is used when single, so a float value is not printed with the extra digits of its
    // double widening.
    const std::to_chars_result r = single ? std::to_chars(buf, buf + sizeof buf, float(v), std::chars_format::scientific)
                                          : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const char* p = buf;
    const char* const end = r.ptr;
    if (*p == '-') {
        out += '-';
        ++p;
    }
    std::string digits;
    // Collects the significant digits without the point. For 1234.5 the text "1.2345e+03" gives
    // digits "12345" and exponent 3.
    for (; p < end && *p != 'e'; ++p)
        if (*p != '.') digits += *p;
    int exponent = 0;
    // from_chars takes no leading '+', so it is skipped before the exponent is read.
    if (p < end) std::from_chars(p + 1 + (p[1] == '+'), end, exponent);
    // A zero prints as "0" only, whatever exponent to_chars gave it; a sign already written stays
    // in front.
    if (digits == "0") {
        out += '0';
        return;
    }
    const int count = int(digits.size());
    // Exponents from -4 to 14 are laid out fixed. With digits "12345" and exponent 3, the result
    // is "1234" then ".5". For 0.001, exponent -3 gives "0." and two zeros, then "1".
    if (exponent >= -4 && exponent < 15) {
        if (exponent >= 0) {
            // When the exponent reaches past the digits, zeros fill the places. For 1e14, "1" is
            // followed by fourteen zeros and no point.
            for (int i = 0; i <= exponent; ++i) out += i < count ? digits[size_t(i)] : '0';
            if (count > exponent + 1) {
                out += '.';
                out.append(digits, size_t(exponent + 1));
            }
        } else {
            out += "0.";
            out.append(size_t(-exponent - 1), '0');
            out += digits;
        }
        return;
    }
    // Other exponents are written as one digit, the rest after a point, then the exponent. For
    // 1.5e15 this gives "1.5e+15", and 1e-5 gives "1e-05".
    out += digits[0];
    if (count > 1) {
        out += '.';
        out.append(digits, 1);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    const int magnitude = std::abs(exponent);
    // Exponents below ten get a leading zero, so there are always at least two exponent digits.
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
}

// Text for a NaN or infinite float cell. Any non-NaN value below zero is taken as negative
// infinity, so callers pass only non-finite values.
QString NotFiniteText(double v)
{
    if (std::isnan(v)) return QStringLiteral("NaN");
    return v < 0 ? QStringLiteral("-Infinity") : QStringLiteral("Infinity");
}

}  // namespace

// Writes into out the digits of the current row's stored value, read straight from the row store
// rather than through the field's display format. It returns whether the value is NULL, finite or
// not finite.
TNumberKind ExactNumberText(const TField& field, std::string& out)
{
    out.clear();
    if (field.IsNull()) return nkNull;
    const TDataSet* ds = field.DataSet();
    const TRowStore& st = ds->Store();
    const int64_t row = ds->CurrentStoreRow();
    const int col = field.Index();
    switch (st.Kind(col)) {
    case TRowStore::kInt:
        // Integers are written in full decimal, with no grouping or format.
        out = std::to_string(st.Int(col, row));
        return nkFinite;
    case TRowStore::kReal: {
        const double v = st.Real(col, row);
        if (std::isnan(v)) {
            out = "NaN";
            return nkNotFinite;
        }
        if (std::isinf(v)) {
            out = v < 0 ? "-Infinity" : "Infinity";
            return nkNotFinite;
        }
        // A ftFloat field of precision 7 or 24 is printed with float digits, but only when the
        // value is within float range and converting it to float and back leaves it unchanged. Any
        // other value keeps its double digits.
        const bool single = field.DataType() == ftFloat && (field.Precision() == 7 || field.Precision() == 24) &&
                            std::fabs(v) <= 3.4028234663852886e38 && double(float(v)) == v;
        ShortestText(v, single, out);
        return nkFinite;
    }
    // Stored text (such as decimal numbers kept as bytes) is trimmed of blanks and leading '+'
    // signs. It is matched, ignoring case, against the not-finite words, and otherwise trimmed of
    // trailing fraction zeros.
    case TRowStore::kBytes: {
        std::string_view b = st.Bytes(col, row);
        while (!b.empty() && (b.front() == ' ' || b.front() == '+')) b.remove_prefix(1);
        while (!b.empty() && b.back() == ' ') b.remove_suffix(1);
        const auto same = [&b](std::string_view word) {
            if (b.size() != word.size()) return false;
            for (size_t i = 0; i < b.size(); ++i)
                if ((b[i] | 0x20) != (word[i] | 0x20)) return false;
            return true;
        };
        if (same("nan")) {
            out = "NaN";
            return nkNotFinite;
        }
        if (same("infinity") || same("inf")) {
            out = "Infinity";
            return nkNotFinite;
        }
        if (same("-infinity") || same("-inf")) {
            out = "-Infinity";
            return nkNotFinite;
        }
        out.assign(b);
        const size_t dot = out.find('.');
        // Trailing zeros are dropped only from a plain decimal. A value with an exponent is left
        // as stored, because its zeros before the 'e' are significant to the exponent.
        if (dot != std::string::npos && out.find_first_of("eE") == std::string::npos) {
            size_t endAt = out.size();
            while (endAt > dot + 1 && out[endAt - 1] == '0') --endAt;
            // A fraction of only zeros loses its point as well. For example, " +12.500 " becomes
            // "12.5" and "7.000" becomes "7".
            if (endAt == dot + 1) endAt = dot;
            out.resize(endAt);
            // ".000" would become empty and "-.0" would become "-", so each is made a number again
            // by adding "0".
            if (out.empty() || out == "-") out += '0';
        }
        // Negative zero, as from "-0.000", is written as "0".
        if (out == "-0") out = "0";
        return nkFinite;
    }
    }
    // A store kind not handled above gives NULL with out left empty.
    return nkNull;
}

// The milliseconds (0 to 999) of a time or date-time field's stored integer, or 0 when the field
// is NULL, of another type, or not stored as an integer.
int FieldMilliseconds(const TField& field)
{
    const TFieldType t = field.DataType();
    if ((t != ftTime && t != ftDateTime && t != ftTimeStamp) || field.IsNull()) return 0;
    const TDataSet* ds = field.DataSet();
    const TRowStore& st = ds->Store();
    if (st.Kind(field.Index()) != TRowStore::kInt) return 0;
    const int64_t v = st.Int(field.Index(), ds->CurrentStoreRow());
    // Folds negative values into the day before taking the remainder. For example, -1 becomes
    // 86399999, giving 999 rather than -1.
    const int64_t ms = ((v % kMsPerDay) + kMsPerDay) % kMsPerDay;
    return int(ms % 1000);
}

// The field's display text with the seconds' fraction added. It is returned unchanged when there
// is no fraction or the shown text does not end in the locale's long time.
QString DateTimeTextWithFraction(const TField& field)
{
    const QString shown = field.DisplayText();
    const int ms = FieldMilliseconds(field);
    if (ms == 0) return shown;
    // The time as the field shows it (the locale's long format without the
    // zone), once more with the fraction after the seconds.
    const QLocale loc;
    QString timeFormat = loc.timeFormat(QLocale::LongFormat);
    // 't' is the time-zone letter in a Qt time format; removing it and trimming leaves the time as
    // the field shows it.
    timeFormat.remove(QLatin1Char('t'));
    timeFormat = timeFormat.trimmed();
    QString digits;
    // Writes the fraction's digits with trailing zeros dropped. For example, 50 ms gives "0" then
    // "5" and stops, so "05"; 500 gives "5"; and 7 gives "007".
    for (int unit = 100, rest = ms; rest > 0; unit /= 10) {
        digits += loc.toString(rest / unit);
        rest %= unit;
    }
    // Quoting makes Qt's formatter copy the decimal point and digits literally instead of reading
    // them as pattern letters.
    const QString fraction = QLatin1Char('\'') + loc.decimalPoint() + digits + QLatin1Char('\'');
    QString withFraction = timeFormat;
    // The fraction goes right after the first "ss"; a format without seconds gets it at its end.
    const qsizetype at = withFraction.indexOf(QLatin1String("ss"));
    if (at >= 0)
        withFraction.insert(at + 2, fraction);
    else
        withFraction += fraction;
    const QTime time = field.AsDateTime().time();
    const QString plain = loc.toString(time, timeFormat);
    // Only the tail that matches the plain time is replaced, so any date part of the shown text is
    // kept as it is.
    if (plain.isEmpty() || !shown.endsWith(plain)) return shown;
    return shown.left(shown.size() - plain.size()) + loc.toString(time, withFraction);
}

// Appends text as UTF-8. A text of only ASCII is copied one unit per byte with no conversion; any
// other character sends the whole text through toUtf8.
void AppendUtf8(QByteArray& out, QStringView text)
{
    const qsizetype n = text.size();
    const char16_t* src = text.utf16();
    qsizetype i = 0;
    while (i < n && src[i] < 0x80) ++i;
    if (i == n) {
        const qsizetype old = out.size();
        out.resize(old + n);
        char* dst = out.data() + old;
        for (qsizetype k = 0; k < n; ++k) dst[k] = char(src[k]);
        return;
    }
    out += text.toUtf8();
}

TKVExport::TKVExport()
{
    // Room for a full flush's worth plus 64 KiB, so the record that crosses the flush threshold
    // usually fits without growing the buffer.
    out_.Reserve(kFlushSize + 64 * 1024);
}

void TKVExport::TOutBuffer::Grow(size_t n)
{
    // At least doubles the capacity. For example, capacity 320 KiB with 300 KiB held and 100 KiB
    // more asked grows to 640 KiB. make_unique_for_overwrite leaves the new bytes uninitialised;
    // only the held bytes are copied.
    const size_t cap = std::max(cap_ * 2, size_ + n);
    auto data = std::make_unique_for_overwrite<char[]>(cap);
    if (size_ > 0) std::memcpy(data.get(), data_.get(), size_);
    data_ = std::move(data);
    cap_ = cap;
}

// Like AppendUtf8, but into the export's own buffer. For ASCII it writes straight into the bytes
// Extend adds.
void TKVExport::AppendText(QStringView text)
{
    const qsizetype n = text.size();
    const char16_t* src = text.utf16();
    qsizetype i = 0;
    while (i < n && src[i] < 0x80) ++i;
    if (i == n) {
        char* dst = out_.Extend(size_t(n));
        for (qsizetype k = 0; k < n; ++k) dst[k] = char(src[k]);
        return;
    }
    const QByteArray bytes = text.toUtf8();
    out_.Append(bytes.constData(), size_t(bytes.size()));
}

void TKVExport::WriteQuoted(QStringView text)
{
    // ASCII text (the usual cell) goes straight into the buffer.
    const qsizetype n = text.size();
    const char16_t* src = text.utf16();
    qsizetype quotes = 0;
    qsizetype i = 0;
    // One pass checks that the text is ASCII and counts its quotes, so the buffer is extended once
    // by the exact quoted size. For example, a"b needs 3+1+2 = 6 bytes: "a""b".
    for (; i < n && src[i] < 0x80; ++i) quotes += src[i] == u'"';
    if (i == n) {
        char* dst = out_.Extend(size_t(n + quotes + 2));
        *dst++ = '"';
        for (qsizetype k = 0; k < n; ++k) {
            *dst++ = char(src[k]);
            if (src[k] == u'"') *dst++ = '"';
        }
        *dst = '"';
        return;
    }
    out_.Append('"');
    qsizetype start = 0;
    // Non-ASCII text is copied in pieces that each end with a quote, and each such quote is
    // doubled.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('"')) {
            AppendText(text.mid(start, i + 1 - start));
            out_.Append('"');
            start = i + 1;
        }
    }
    AppendText(text.mid(start));
    out_.Append('"');
}
// The same quoting for text already in UTF-8. Quotes are found with memchr, and each is followed
// by a second quote.
void TKVExport::WriteQuoted(std::string_view utf8)
{
    out_.Append('"');
    const char* p = utf8.data();
    const char* end = p + utf8.size();
    while (const char* q = static_cast<const char*>(std::memchr(p, '"', size_t(end - p)))) {
        out_.Append(p, size_t(q + 1 - p));
        out_.Append('"');
        p = q + 1;
    }
    out_.Append(p, size_t(end - p));
    out_.Append('"');
}

// Converts the UTF-8 cell into the shared cell parameters so that it reaches WriteField like any
// other cell.
void TKVExport::WriteFieldUtf8(const TExportColumn& column, std::string_view text)
{
    cellParams_.Text = QString::fromUtf8(text.data(), qsizetype(text.size()));
    WriteField(column);
}

TKVExport::~TKVExport() = default;

// Copies the settings of another export: range, mappings, column layout, titles and memos. The
// grid, stream and measured widths stay as they are, and the columns are rebuilt on next use.
void TKVExport::Assign(const TKVExport& source)
{
    recordRange_ = source.recordRange_;
    mappings_ = source.mappings_;
    columnsValid_ = false;
    destCols_ = source.destCols_;
    needTitle_ = source.needTitle_;
    includeMemo_ = source.includeMemo_;
}

void TKVExport::SetMappings(const QList<TExportMapping>& mappings)
{
    // An empty list is filled from the grid's columns by BuildDefaultMappings.
    mappings_ = mappings;
    columnsValid_ = false;
    BuildDefaultMappings();
}

QStringList TKVExport::MappingLines() const
{
    QStringList lines;
    // One "FieldName=Title" line per mapping, in the form SetMappingLines reads back.
    for (const auto& m : mappings_) lines << m.FieldName + QLatin1Char('=') + m.Title;
    return lines;
}

void TKVExport::SetMappingLines(const QStringList& lines)
{
    QList<TExportMapping> list;
    for (const QString& line : lines) {
        // Split at the first '=', so a title may contain '='. A line without one maps the field
        // with an empty title.
        qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            list.append({line, QString()});
        else
            list.append({line.left(eq), line.mid(eq + 1)});
    }
    SetMappings(list);
}

// Setting the grid does not rebuild the mappings, but it forces the columns to be looked up again.
void TKVExport::SetGrid(TExportGrid* grid)
{
    grid_ = grid;
    columnsValid_ = false;
}

void TKVExport::BuildDefaultMappings()
{
    // Acts only when no mapping is set, and adds nothing until the grid's data set is open.
    if (!mappings_.isEmpty()) return;
    columnsValid_ = false;
    if (!grid_ || !grid_->DataSet() || !grid_->DataSet()->Active()) return;
    const int n = grid_->ColumnCount();
    for (int i = 0; i < n; ++i) {
        TExportColumn c = grid_->Column(i);
        // Hidden columns are mapped only when includeInvisible_ is set.
        if (!c.Visible && !includeInvisible_) continue;
        mappings_.append({c.FieldName, c.TitleCaption});
    }
}

bool TKVExport::TitlesWanted() const
{
    // Titles need both the export's own setting and the grid's titles option.
    return needTitle_ && grid_ && (grid_->Options() & TExportGrid::dgTitles);
}

TExportColumn TKVExport::MappingColumn(int index) const
{
    const TExportMapping& m = mappings_.at(index);
    // Each mapping is found by field name every time, so a column the grid no longer has fails the
    // export with the field's name.
    int col = grid_ ? grid_->FieldColumnIndex(m.FieldName) : -1;
    if (col < 0) throw ESarnError(QStringLiteral("Field '%1' not found").arg(m.FieldName));
    TExportColumn c = grid_->Column(col);
    // A measured width, where there is one for this mapping, replaces the grid's width; zero or a
    // missing entry keeps the grid's.
    if (index < measuredWidths_.size() && measuredWidths_[index] > 0) c.Width = measuredWidths_[index];
    return c;
}

void TKVExport::SizeFieldsFromData()
{
    TDataSet* ds = grid_ ? grid_->DataSet() : nullptr;
    // Does nothing without an open data set.
    if (ds && ds->Active()) ds->SizeFieldsFromData();
}

void TKVExport::ClearMeasuredWidths()
{
    measuredWidths_.clear();
    columnsValid_ = false;
}

// Sets each mapped column's width from its title and a sample of up to kWidthSampleRows records,
// counted in characters. The result is the count kept between kMinWidthChars and kMaxWidthChars,
// times kWidthCharPixels, plus 8.
void TKVExport::MeasureColumnWidths()
{
    // Cleared first so that the columns below carry the grid's own widths, which picture columns
    // keep.
    ClearMeasuredWidths();
    QList<TExportColumn> cols;
    for (int i = 0; i < mappings_.size(); ++i) cols.append(MappingColumn(i));
    QList<int> chars;
    for (int i = 0; i < cols.size(); ++i) {
        const QString& title = mappings_[i].Title;
        int longest = 0;
        // A title over several lines counts its longest line.
        for (const QStringView line : QStringView(title).split(u'\n')) longest = std::max(longest, int(line.size()));
        chars.append(longest);
    }
    auto measure = [&](int i, const QString& text) {
        int& w = chars[i];
        if (w >= kMaxWidthChars) return;
        qsizetype start = 0;
        // `<=` also visits the empty piece after a trailing line break; the loop ends once start
        // passes the text's end. Measuring stops early at the maximum width.
        while (start <= text.size()) {
            qsizetype end = text.indexOf(QLatin1Char('\n'), start);
            if (end < 0) end = text.size();
            w = std::max(w, int(end - start));
            if (w >= kMaxWidthChars) return;
            start = end + 1;
        }
    };
    TDataSet* ds = grid_ ? grid_->DataSet() : nullptr;
    if (ds && ds->Active() && !ds->IsEmpty()) {
        // The record walk below moves the cursor, so the position is kept and restored when the
        // bookmark is still valid.
        const TBookmark here = ds->Bookmark();
        QString text;
        int n = 0;
        for (ds->First(); !ds->Eof() && n < kWidthSampleRows; ds->Next(), ++n) {
            for (int i = 0; i < cols.size(); ++i) {
                TField* f = cols[i].Field;
                if (!f || chars[i] >= kMaxWidthChars) continue;
                const bool memo = f->DataType() == ftMemo || f->DataType() == ftFmtMemo;
                // Binary blobs give no text to measure; memos do, in full when memos are exported,
                // or else as their display text.
                if (f->IsBlob() && !memo) continue;
                if (memo && includeMemo_)
                    text = f->AsString();
                else
                    f->GetDisplayText(text);
                measure(i, text);
            }
        }
        if (!here.isEmpty() && ds->BookmarkValid(here)) ds->GotoBookmark(here);
    }
    for (int i = 0; i < cols.size(); ++i) {
        const TFieldType t = cols[i].Field ? cols[i].Field->DataType() : ftUnknown;
        if (t == ftGraphic || t == ftBlob || t == ftTypedBinary) {
            // Every mapping gets exactly one entry, so measuredWidths_ stays indexed like
            // mappings_.
            measuredWidths_.append(cols[i].Width);  // pictures keep the grid's width
            continue;
        }
        measuredWidths_.append(std::clamp(chars[i], kMinWidthChars, kMaxWidthChars) * kWidthCharPixels + 8);
    }
    columnsValid_ = false;
}

const QList<TExportColumn>& TKVExport::MappedColumns()
{
    // The columns are cached only while the record walk runs. Outside it they are looked up again
    // on each call, so changes to the grid are seen.
    if (columnsValid_ && walking_) return columns_;
    QList<TExportColumn> cols;
    cols.reserve(mappings_.size());
    for (int i = 0; i < mappings_.size(); ++i) cols.append(MappingColumn(i));
    columns_ = std::move(cols);
    columnsValid_ = walking_;
    return columns_;
}

bool TKVExport::HasLosses() const
{
    // Losses are any counted loss, any written note, or any value still waiting to be reported as
    // left empty.
    for (int n : losses_)
        if (n > 0) return true;
    return !lossNotes_.isEmpty() || !unheldLeft_.empty();
}

namespace {

// What a field of the type holds, as the summary names it.
QString FieldKindName(TFieldType type)
{
    // Kind names used in the "no %4 field holds" sentence of the unheld-value summary.
    switch (type) {
    case ftDate: return QStringLiteral("date");
    case ftTime: return QStringLiteral("time");
    case ftDateTime:
    case ftTimeStamp: return QStringLiteral("date-and-time");
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    case ftTypedBinary: return QStringLiteral("binary");
    default: return IsNumericFieldType(type) ? QStringLiteral("number") : QStringLiteral("typed");
    }
}

}  // namespace

// Groups values the file could not take by field name, keeping the first row and text and updating
// the last row and count. A column without a field is grouped under an empty name.
void TKVExport::NoteUnheldLeft(const TExportColumn& column, const TRowStore::TUnheld& value)
{
    const QString name = column.Field ? column.Field->FieldName() : QString();
    auto it = std::find_if(unheldLeft_.begin(), unheldLeft_.end(), [&](const TUnheldLeft& u) { return u.column == name; });
    if (it == unheldLeft_.end()) {
        TUnheldLeft u;
        u.column = name;
        u.kind = FieldKindName(column.Field ? column.Field->DataType() : ftUnknown);
        u.first = value.resultRow;
        u.firstText = QString::fromUtf8(value.text.data(), qsizetype(value.text.size()));
        unheldLeft_.push_back(std::move(u));
        it = unheldLeft_.end() - 1;
    }
    it->last = value.resultRow;
    ++it->count;
}

// Turns each column's group into one note. For example, a count of 5 reads "so were 4 more values
// of this column, the last in row N", and a count of 1 adds nothing after the first sentence.
void TKVExport::TakeUnheldLeft()
{
    for (const TUnheldLeft& u : unheldLeft_) {
        QString line = QStringLiteral("Row %1, column %2: the database gave \"%3\", which no %4 field holds and the "
                                      "file's column cannot take as text: the value was left empty")
                           .arg(u.first)
                           .arg(u.column, u.firstText, u.kind);
        if (u.count == 2)
            line += QStringLiteral("; so was 1 more value of this column, in row %1").arg(u.last);
        else if (u.count > 2)
            line += QStringLiteral("; so were %1 more values of this column, the last in row %2").arg(u.count - 1).arg(u.last);
        lossNotes_ << line + QLatin1Char('.');
    }
    unheldLeft_.clear();
}

// Returns one line per loss counter above zero, in a fixed order, followed by the unheld-value
// notes and the other notes. Everything reported is reset, so a second call returns only what came
// after.
QStringList TKVExport::TakeLosses()
{
    QStringList lines;
    auto add = [&](TExportLoss kind, const char* text) {
        if (losses_[kind] > 0) lines << QString::fromLatin1(text).arg(losses_[kind]);
        losses_[kind] = 0;
    };
    add(elCodePage, "%1 character(s) outside the file's code page were written as \"?\".");
    add(elTextCut, "%1 text(s) were cut to the length the format allows.");
    add(elNumberTooWide, "%1 number(s) too wide for their field were not written.");
    add(elRowsBeyondSheet, "%1 row(s) beyond what one sheet holds were not written.");
    add(elColsBeyondSheet, "%1 column(s) beyond what one sheet holds were not written.");
    add(elBreaksBlanked, "%1 tab(s) and line break(s) inside values were written as blanks.");
    add(elControlChars, "%1 control character(s) the format cannot hold were left out or replaced.");
    add(elNullText, "%1 NULL text(s) were written as empty text: a character field holds no NULL.");
    add(elEmptyText, "%1 empty text(s) were written as NULL: a memo field holds no empty text.");
    add(elTimeDropped, "%1 time(s) of day were left out of date-and-time values: the field holds dates only.");
    add(elNotFinite, "%1 infinite or not-a-number value(s) were left empty: the field holds finite numbers only.");
    add(elFractionDropped, "%1 fraction(s) of a second were left out: the field holds whole seconds only.");
    add(elDigitsRounded, "%1 decimal(s) were rounded to the digits the field holds.");
    TakeUnheldLeft();
    lines << lossNotes_;
    lossNotes_.clear();
    return lines;
}

void TKVExport::BeginExport()
{
    // Loss counts start at zero for each export.
    for (int& n : losses_) n = 0;
    lossNotes_.clear();
    unheldLeft_.clear();
    TDataSet* ds = grid_ ? grid_->DataSet() : nullptr;
    if (ds) {
        ds->DisableControls();
        // The data set is remembered so that EndExport re-enables only this one.
        disabledDataSet_ = ds;
    }
    if (grid_) grid_->SavePosition();
    rowsWritten_ = 0;
    active_ = true;
    // begun_ lets EndExport undo this exactly once.
    begun_ = true;
}

void TKVExport::EndExport()
{
    active_ = false;
    // Once per BeginExport: a start that failed has ended the export already.
    if (!begun_) return;
    begun_ = false;
    if (grid_) grid_->RestorePosition();
    // Only the data set that BeginExport disabled, and only while the grid
    // still shows it.
    if (disabledDataSet_ && grid_ && grid_->DataSet() == disabledDataSet_) disabledDataSet_->EnableControls();
    disabledDataSet_ = nullptr;
}

void TKVExport::FlushBuffer()
{
    // Held output stays in the buffer; Rewind relies on this to cut it back.
    if (out_.Size() == 0 || holdOutput_) return;
    if (!stream_) {
        // Without a stream the buffered bytes are dropped before the error, so a later flush does
        // not try to write them again.
        out_.Clear();
        throw ESarnError(QStringLiteral("Stream write error"));
    }
    qint64 written = stream_->write(out_.Data(), qint64(out_.Size()));
    // handed_ counts the bytes the stream accepted; Rewind compares it with the mark to know
    // whether the stream must be cut back.
    if (written > 0) handed_ += written;
    if (written != qint64(out_.Size())) {
        QString reason = stream_->errorString();
        out_.Clear();
        throw ESarnError(reason.isEmpty() ? QStringLiteral("Stream write error")
                                          : QStringLiteral("Stream write error. %1").arg(reason));
    }
    out_.Clear();  // keeps the buffer's capacity
}

void TKVExport::StartExport(QIODevice* stream)
{
    stream_ = stream;
    // Where the file begins, so that a failed start can take back what it
    // wrote (a writer may hand part of its header to the stream itself).
    const qint64 start = (stream && !stream->isSequential()) ? stream->pos() : -1;
    try {
        WriteHeader();
        if (TitlesWanted()) WriteTitles();
    } catch (...) {
        // A file without its whole header is no file: nothing of it stays,
        // and the export is no longer under way, so the next result of a run
        // starts it again and the header is written once.
        out_.Clear();
        // Only files and buffers are cut back to the start; another device is only repositioned.
        if (start >= 0 && stream->pos() > start && stream->seek(start)) {
            if (auto* file = qobject_cast<QFileDevice*>(stream))
                file->resize(start);
            else if (auto* buffer = qobject_cast<QBuffer*>(stream))
                buffer->buffer().truncate(start);
        }
        // Ending here clears begun_, so the EndExport that SaveToStream calls on this failure
        // returns at once.
        if (begun_) EndExport();
        throw;
    }
    // The header leaves the buffer only once it is whole.
    FlushBuffer();
}

void TKVExport::Mark()
{
    // Flushing first puts the mark at a byte the stream has already taken, unless output is held,
    // in which case markHeld_ records the buffered size instead.
    FlushBuffer();
    markSet_ = true;
    markHanded_ = handed_;
    markHeld_ = out_.Size();
    markPos_ = (stream_ && !stream_->isSequential()) ? stream_->pos() : -1;
    markRows_ = rowsWritten_;
    std::copy(std::begin(losses_), std::end(losses_), std::begin(markLosses_));
    markLossNotes_ = lossNotes_.size();
    markUnheldLeft_ = unheldLeft_;
    // The writer saves its own state alongside, for RewindState.
    MarkState();
}

// Goes back to the last Mark, restoring the counters and notes in every case. It returns false
// when there is no mark, when bytes already went to a stream that cannot seek, when cutting the
// stream fails or its device is neither a file nor a buffer, or when the writer cannot restore its
// state.
bool TKVExport::Rewind()
{
    if (!markSet_) return false;
    // Held output never went out: only the buffer is cut. Otherwise the
    // buffer holds only what came after the mark.
    out_.Truncate(holdOutput_ ? markHeld_ : 0);
    bool ok = true;
    if (handed_ > markHanded_ && stream_) {
        if (markPos_ < 0) {
            ok = false;
        } else if (stream_->pos() > markPos_ || stream_->size() > markPos_) {
            // Never beyond the stream's end: a writer may have taken its
            // body back from the stream into a side file (RTF).
            const qint64 to = std::min(markPos_, stream_->size());
            ok = stream_->seek(to);
            if (ok) {
                if (auto* file = qobject_cast<QFileDevice*>(stream_))
                    ok = file->resize(to);
                else if (auto* buffer = qobject_cast<QBuffer*>(stream_))
                    buffer->buffer().truncate(to);
                else
                    ok = false;
            }
        }
    }
    handed_ = markHanded_;
    rowsWritten_ = markRows_;
    std::copy(std::begin(markLosses_), std::end(markLosses_), std::begin(losses_));
    // Notes are only ever appended, so cutting back to the marked count removes exactly those
    // added since.
    if (lossNotes_.size() > markLossNotes_) lossNotes_.resize(markLossNotes_);
    unheldLeft_ = markUnheldLeft_;
    if (!RewindState()) ok = false;
    return ok;
}

void TKVExport::FinishExport(QIODevice* stream)
{
    stream_ = stream;
    try {
        // On failure, what the footer already buffered is still handed to the stream before the
        // error goes on.
        WriteFooter();
    } catch (...) {
        FlushBuffer();
        throw;
    }
    FlushBuffer();
}

void TKVExport::ExportRows(QIODevice* stream)
{
    stream_ = stream;
    // walking_ lets MappedColumns cache the columns for the walk; both ways out reset it so later
    // calls look them up afresh.
    walking_ = true;
    columnsValid_ = false;
    try {
        WalkRecords();
    } catch (...) {
        walking_ = false;
        columnsValid_ = false;
        FlushBuffer();
        throw;
    }
    walking_ = false;
    columnsValid_ = false;
    FlushBuffer();
}

void TKVExport::WriteOne()
{
    // What a failing record wrote is taken back, so the file holds whole
    // records only.
    const size_t mark = out_.Size();
    try {
        WriteRecord();
    } catch (...) {
        out_.Truncate(mark);
        throw;
    }
    // Flushing between records only, once the threshold is reached, lets the buffer exceed
    // kFlushSize by at most one record.
    if (out_.Size() >= size_t(kFlushSize)) FlushBuffer();
}

bool TKVExport::AfterRow()
{
    // The handler may end the export; active_ is checked after it so that an end it causes stops
    // the walk at this row.
    if (OnAfterWriteRow) OnAfterWriteRow(this);
    if (!active_) return false;
    // Only a limit of 1 or more stops the walk; rowsWritten_ counts across calls of the same
    // export.
    if (maxRows_ >= 1 && rowsWritten_ >= maxRows_) return false;
    return true;
}

void TKVExport::WalkRecords()
{
    TDataSet* ds = grid_ ? grid_->DataSet() : nullptr;
    if (!ds || !ds->Active() || ds->IsEmpty()) return;
    // A limit of zero writes nothing. A negative limit never stops the walk, because both checks
    // need a positive one.
    if (maxRows_ == 0) return;
    // A limit reached by an earlier call of the same export holds.
    if (maxRows_ > 0 && rowsWritten_ >= maxRows_) return;
    const TFixedLocaleScope fixedLocale;

    // Records the writer refuses whole are counted as they come; once it
    // refuses every further one, those the data set knows of unread are
    // counted the same way without reading them.
    auto skipRest = [&] {
        // Returns true only when it has dealt with the rest, which ends the walk. SkipRest's
        // negative result means the rest is unknown, and the walk then reads on normally.
        if (!RefusesFurtherRecords()) return false;
        const int64_t rest = ds->SkipRest();
        if (rest < 0) return false;
        for (int64_t i = 0; i < rest; ++i) {
            // Each unread record goes through WriteOne on the current record, so the writer's
            // refusal and the row count advance as for a record that was read.
            WriteOne();
            if (!AfterRow()) break;
        }
        return true;
    };
    switch (recordRange_) {
    case rrAll:
        ds->First();
        while (!ds->Eof()) {
            WriteOne();
            if (!AfterRow() || skipRest()) return;
            ds->Next();
        }
        break;
    case rrToLast:
        // Starts at the current record and reads to the end.
        while (!ds->Eof()) {
            WriteOne();
            if (!AfterRow() || skipRest()) return;
            ds->Next();
        }
        break;
    case rrToFirst:
        // Walks backward from the last record; this direction never skips unread records.
        ds->Last();
        while (!ds->Bof()) {
            WriteOne();
            if (!AfterRow()) return;
            ds->Prior();
        }
        break;
    case rrSelected: {
        const QList<TBookmark> rows = grid_->SelectedRows();
        if (rows.isEmpty()) {
            // With no selection, only the current record is written.
            WriteOne();
            return;
        }
        for (const TBookmark& bm : rows) {
            // Bookmarks no longer valid in the data set are passed over.
            if (!ds->BookmarkValid(bm)) continue;
            ds->GotoBookmark(bm);
            WriteOne();
            if (!AfterRow()) return;
        }
        break;
    }
    }
}

void TKVExport::WriteRecord()
{
    const QList<TExportColumn>& cols = MappedColumns();
    // Outside the walk, with a row left incomplete by DestCols, the record is
    // a blank filler that completes the row.
    const bool filler = !walking_ && !active_ && rowsWritten_ % destCols_ != 0;
    TDBGridCellParams& p = cellParams_;
    // A record the writer refuses still counts as a written row unless it is a filler.
    if (SkipsRecord(int(cols.size()))) {
        if (!filler) ++rowsWritten_;
        return;
    }
    const QList<int>* widths = columnWidths_ ? &*columnWidths_ : nullptr;
    // Cell text is prepared only when the writer uses it or the grid's handler may look at it.
    const bool text = UsesCellText() || grid_->CellParamsHandled();
    // Cells nobody looks at but the writer go to it as UTF-8 where it takes
    // them so (padded cells are counted in characters: they stay text).
    const bool utf8 = text && !filler && !widths && WritesUtf8Cells() && !grid_->CellParamsHandled();
    TDataSet* const ds = utf8 ? grid_->DataSet() : nullptr;
    // The store row is read once per record for the UTF-8 path.
    const int64_t row = ds ? ds->CurrentStoreRow() : -1;
    for (int i = 0; i < cols.size(); ++i) {
        const TExportColumn& c = cols[i];
        TField* f = c.Field;
        // The font is copied only when it differs from the previous cell's.
        if (!(p.Font == c.Font)) p.Font = c.Font;
        p.FontColor = c.FontColor;
        p.State = 0;
        p.Background = c.Color;
        p.Alignment = c.Alignment;
        // A value no field of the type holds reads as NULL: the engine's
        // text is written where the format takes text, else it is said.
        // A fixed-width column would cut a longer text: it is left out whole.
        const TRowStore::TUnheld* unheld = f && !filler ? f->Unheld() : nullptr;
        unheldCell_ = false;
        if (unheld) {
            unheldText_ = QString::fromUtf8(unheld->text.data(), qsizetype(unheld->text.size()));
            // The engine's text is written only where the writer takes it, and, in a padded
            // column, only if it fits the width. Otherwise the cell is left empty and noted.
            unheldCell_ = TakesUnheldText(c) && (!widths || i >= widths->size() || unheldText_.size() <= widths->at(i));
            if (!unheldCell_) NoteUnheldLeft(c, *unheld);
        }
        // The UTF-8 path serves only fields of the grid's data set, whose store row was read
        // above.
        if (utf8 && f && f->DataSet() == ds && !unheldCell_) {
            std::string_view cell;
            if (f->DisplayUtf8(row, cell8_, cell, true)) {
                // Neither a flag nor a blob: no picture (what the plain
                // grid's GetCellParams would set).
                p.ImageKind = -1;
                WriteFieldUtf8(c, cell);
                continue;
            }
        }
        // The first case that applies decides the text. For example, a bytes field without hex
        // output gives "(Blob)" when NULL and "(BLOB)" otherwise.
        if (unheldCell_)
            p.Text = unheldText_;
        else if (!f || !text)
            p.Text.clear();
        else if (f->DataType() == ftMemo && includeMemo_)
            p.Text = f->AsString();
        else if (includeMemo_ && blobsAsHex_ && (f->DataType() == ftBlob || f->DataType() == ftTypedBinary || f->DataType() == ftOraBlob))
            p.Text = f->BinaryText();  // bytes in hex, never through a code page (pictures stay pictures)
        else if (!blobsAsHex_ && (f->DataType() == ftBytes || f->DataType() == ftVarBytes))
            p.Text = f->IsNull() ? QStringLiteral("(Blob)") : QStringLiteral("(BLOB)");
        else if ((f->DataType() == ftFloat || f->DataType() == ftCurrency) && !f->IsNull() && !std::isfinite(f->AsFloat()))
            p.Text = NotFiniteText(f->AsFloat());  // as the engines' clients write them
        else if ((f->DataType() == ftBCD || f->DataType() == ftFMTBcd) && ExactNumberText(*f, number_) == nkNotFinite)
            p.Text = QString::fromLatin1(number_.data(), qsizetype(number_.size()));
        else if (FieldMilliseconds(*f) != 0)
            p.Text = DateTimeTextWithFraction(*f);  // the locale's long time stops at the seconds
        else
            f->GetDisplayText(p.Text);  // keeps the text's storage from cell to cell
        // cellTextChanged_ tells writers whether the handler replaced the field's text.
        if (grid_->CellParamsHandled()) {
            // A handler may write a cell's text its own way; writers that
            // write a value exactly do so only where the text is the field's.
            fieldText_ = p.Text;
            grid_->GetCellParams(c, p);
            cellTextChanged_ = p.Text != fieldText_;
        } else {
            grid_->GetCellParams(c, p);
            cellTextChanged_ = false;
        }
        // A filler is blanked after the handler, so it stays empty whatever the handler set.
        if (filler) p.Text.clear();
        // Padding comes last, so the handler's text is cut or filled to the column width too.
        if (widths && i < widths->size()) p.Text = PadText(p.Text, widths->at(i));
        WriteField(c);
    }
    // Cleared so that no later cell sees the last unheld flag.
    unheldCell_ = false;
    if (!filler) ++rowsWritten_;
}

void TKVExport::SaveToStream(QIODevice* stream)
{
    // Position, controls and the data set are restored by EndExport before the footer, and the
    // footer is not written when the header or rows fail.
    BeginExport();
    try {
        StartExport(stream);
        ExportRows(stream);
    } catch (...) {
        EndExport();
        throw;
    }
    EndExport();
    FinishExport(stream);
}

void TKVExport::SaveToFile(const QString& fileName)
{
    // Written under a temporary name and put in place only when whole, so a
    // failed export leaves the previous file as it was.
    fileName_ = fileName;
    TOutputFile file(fileName);
    try {
        file.Open();
        SaveToStream(file.Device());
        // The stream is forgotten before Commit, so nothing writes to the device after it is put
        // in place.
        stream_ = nullptr;
        file.Commit();
    } catch (...) {
        // fileName_ holds the name only while the export runs, on either way out.
        fileName_.clear();
        stream_ = nullptr;
        throw;
    }
    fileName_.clear();
}
