// The export writers: they turn what a grid shows into a file. TKVExport
// walks the records (all, selected, to the first or to the last), prepares
// each cell as the grid would paint it and calls the writer's steps; each
// writer only turns titles and cells into bytes. A run drives a writer
// either through SaveToFile (one file) or through BeginExport, StartExport,
// ExportRows per result and FinishExport (one file for several results).
#pragma once

#include "DBGridCellParams.h"
#include "ExportGrid.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QIODevice;

// Appends the text as UTF-8 (plain ASCII without a temporary copy).
void AppendUtf8(QByteArray& out, QStringView text);

// What a format forced a writer to change or drop, by kind.
enum TExportLoss : uint8_t {
    elCodePage,        // characters the file's code page lacks, written as "?"
    elTextCut,         // texts cut to a format's length limit
    elNumberTooWide,   // numbers too wide for their field
    elRowsBeyondSheet, // rows beyond what one sheet holds, not written
    elColsBeyondSheet, // columns beyond what one sheet holds, not written
    elBreaksBlanked,   // tabs and line breaks of fixed-width text written as blanks
    elControlChars,    // control characters XML or RTF cannot hold (replaced or left out)
    elNullText,        // NULL texts written as empty text (a character field has no NULL)
    elEmptyText,       // empty texts written as NULL (a memo field has no empty text)
    elTimeDropped,     // times of day left out of date-and-time values (a date-only field)
    elNotFinite,       // infinities and NaN a number field cannot hold, left empty
    elFractionDropped, // fractions of a second a field cannot hold, left out
    elDigitsRounded,   // decimals rounded to what a field holds
    elLossKinds
};

// Which records an export writes.
enum TRecordRange : uint8_t { rrAll, rrSelected, rrToFirst, rrToLast };

// One exported column: the grid column of FieldName, written under Title.
struct TExportMapping {
    QString FieldName;
    QString Title;
    bool operator==(const TExportMapping&) const = default;
};

// Base of the export writers.
class TKVExport {
public:
    TKVExport();
    virtual ~TKVExport();
    TKVExport(const TKVExport&) = delete;
    TKVExport& operator=(const TKVExport&) = delete;

    // Copies the range, mappings, DestCols, NeedTitle and IncludeMemo.
    virtual void Assign(const TKVExport& source);
    // Whether the writer lays its columns out by the fields' sizes and
    // display widths, which text fields of a data set that reads its rows in
    // blocks must then get before the first row (TDataSet::SizeFieldsFromData).
    virtual bool SizesColumnsByFields() const { return true; }
    // Whether the writer writes the cells' display text (CellParams().Text);
    // a writer that formats the fields itself is spared making it.
    virtual bool UsesCellText() const { return true; }

    TRecordRange RecordRange() const { return recordRange_; }
    void SetRecordRange(TRecordRange v) { recordRange_ = v; }
    // Records laid side by side on one output row; at least 1.
    int DestCols() const { return destCols_; }
    void SetDestCols(int v) { destCols_ = v < 1 ? 1 : v; }
    // Titles are written only when the grid shows them too.
    bool NeedTitle() const { return needTitle_; }
    void SetNeedTitle(bool v) { needTitle_ = v; }
    bool IncludeMemo() const { return includeMemo_; }
    void SetIncludeMemo(bool v) { includeMemo_ = v; }
    // RTF and HTML: column widths measured from the data written (see
    // MeasureColumnWidths) instead of the grid's widths. Off by default, as a
    // grid's widths may be the user's; a run's hidden grid only has the
    // declared sizes, so the run turns it on.
    bool FitColumnsToData() const { return fitColumns_; }
    void SetFitColumnsToData(bool v) { fitColumns_ = v; }
    bool IncludeInvisibleColumns() const { return includeInvisible_; }
    void SetIncludeInvisibleColumns(bool v) { includeInvisible_ = v; }
    // -1 no limit, 0 no record, n stops once RowsWritten reaches n.
    int MaxRows() const { return maxRows_; }
    void SetMaxRows(int v) { maxRows_ = v; }

    const QList<TExportMapping>& Mappings() const { return mappings_; }
    // Copies the mappings, then fills an empty list from the grid.
    void SetMappings(const QList<TExportMapping>& mappings);
    // The mappings as "field=title" lines (split at the first "=").
    QStringList MappingLines() const;
    void SetMappingLines(const QStringList& lines);

    TExportGrid* Grid() const { return grid_; }
    void SetGrid(TExportGrid* grid);
    // The output file: set by SaveToFile for its duration, or by the caller of
    // an export driven step by step; memo files and image folders are named
    // after it.
    QString FileName() const { return fileName_; }
    void SetFileName(const QString& v) { fileName_ = v; }
    // An export is under way; clearing it (from OnAfterWriteRow) stops the walk.
    bool Active() const { return active_; }
    void SetActive(bool v) { active_ = v; }
    // Records written since BeginExport.
    int RowsWritten() const { return rowsWritten_; }
    // Losses counted since the last TakeLosses (or BeginExport), by kind.
    int Losses(TExportLoss kind) const { return losses_[kind]; }
    bool HasLosses() const;
    // One line per kind counted ("5 character(s) outside the code page were
    // written as \"?\""), and the counts start again at 0.
    QStringList TakeLosses();
    // Fixed layout: entry i is the width (characters) of mapping i.
    const std::optional<QList<int>>& ColumnWidths() const { return columnWidths_; }
    TDBGridCellParams& CellParams() { return cellParams_; }

    std::function<void(TKVExport*)> OnWriteHeader;
    std::function<void(TKVExport*)> OnAfterWriteRow;
    std::function<void(TKVExport*)> OnWriteFooter;

    // Fills an empty mapping list with one line per grid column (hidden
    // columns only with IncludeInvisibleColumns): field name, column title.
    virtual void BuildDefaultMappings();

    void BeginExport();
    void EndExport();
    // Header and titles.
    void StartExport(QIODevice* stream);
    // The records of RecordRange.
    void ExportRows(QIODevice* stream);
    // Footer.
    void FinishExport(QIODevice* stream);
    // The whole sequence on a stream, or on a new file replacing any old one.
    virtual void SaveToStream(QIODevice* stream);

    // A place in an export under way to come back to: a file of several
    // results marks where each result begins, and when a result's rows stop
    // in the middle (a lost connection, a row the engine refuses), Rewind
    // takes back all of its rows, so the file holds whole results only. The
    // writer's counts (rows, losses, sizes, records, cells) and its side
    // files (memo, spill) go back with the bytes. False when bytes went
    // where they cannot be taken back (a pipe); the export is then no
    // longer whole.
    void Mark();
    bool Rewind();
    // Records written since the mark.
    int RowsSinceMark() const { return markSet_ ? rowsWritten_ - markRows_ : 0; }
    virtual void SaveToFile(const QString& fileName);

protected:
    virtual void WriteHeader() {}
    virtual void WriteFooter() {}
    virtual void WriteTitles() {}
    // Prepares every cell of the current record and calls WriteField.
    virtual void WriteRecord();
    // Writes the prepared cell (CellParams()) of the column.
    virtual void WriteField(const TExportColumn& column) { (void)column; }
    // A writer that can take a cell's display text as UTF-8 says so; for the
    // cells whose fields give their text that way (and no handler of the
    // grid looks at the cells) WriteFieldUtf8 then takes the place of
    // WriteField, with CellParams() prepared but for its Text. The default
    // puts the text into CellParams().Text and calls WriteField.
    virtual bool WritesUtf8Cells() const { return false; }
    // A writer that would drop a whole record (a row past what its file
    // holds) counts what it drops and says so; the record's cells are then
    // neither prepared nor handed to it.
    virtual bool SkipsRecord(int cells) { (void)cells; return false; }
    // Whether the column's cells take a value no field of its type holds
    // (a date of infinity, a zero date) as the engine's own text: then the
    // cell is written from CellParams().Text with UnheldCell() true. A
    // writer whose column cannot take text leaves such a cell empty, and the
    // summary names it.
    virtual bool TakesUnheldText(const TExportColumn& column) const { (void)column; return true; }
    // The cell being written holds the engine's text of a value no field of
    // its type holds (see TakesUnheldText), its field reading NULL.
    bool UnheldCell() const { return unheldCell_; }
    // True once the writer takes no further record at all (SkipsRecord
    // holds for every one): the walk then counts the records left without
    // reading them, where the data set knows their number.
    virtual bool RefusesFurtherRecords() const { return false; }
    virtual void WriteFieldUtf8(const TExportColumn& column, std::string_view text);

    // Output goes through a buffer that is handed to the stream between
    // records and at the end of every step; a writer that seeks or writes to
    // Stream() itself calls FlushBuffer first.
    void WriteString(const QByteArray& bytes) { out_.Append(bytes.constData(), size_t(bytes.size())); }
    void WriteChar(char c) { out_.Append(c); }
    void WriteString(const char* text) { out_.Append(text, std::strlen(text)); }
    void WriteString(const QString& text) { AppendText(text); }
    void WriteLine(const QByteArray& bytes) { WriteString(bytes); out_.Append("\r\n", 2); }
    void WriteLine(const char* text) { WriteString(text); out_.Append("\r\n", 2); }
    void WriteLine(const QString& text) { AppendText(text); out_.Append("\r\n", 2); }
    // The text in double quotes, each double quote doubled, as UTF-8.
    void WriteQuoted(QStringView text);
    void WriteQuoted(std::string_view utf8);
    void WriteString(std::string_view utf8) { out_.Append(utf8.data(), utf8.size()); }
    // Room for up to n bytes at the end of the output, written there
    // directly; CommitOutput(k) then keeps the first k of them.
    char* OutputRoom(size_t n) { return out_.Room(n); }
    void CommitOutput(size_t k) { out_.Commit(k); }
    void FlushBuffer();
    // While on, FlushBuffer keeps the output in the buffer: a writer that
    // goes back over its file when it ends, on a stream that cannot seek,
    // hands the whole file over at once. OutputAt reaches a byte of it.
    void SetHoldOutput(bool v) { holdOutput_ = v; }
    size_t OutputSize() const { return out_.Size(); }
    char* OutputAt(size_t at) { return out_.MutableData() + at; }
    // Room for n more bytes at the end of the buffer, for a writer that fills
    // them in place; valid until the next write to the buffer.
    char* AppendRoom(qsizetype n) { return out_.Extend(size_t(n)); }
    QIODevice* Stream() const { return stream_; }

    void AddLoss(TExportLoss kind, int count = 1) { losses_[kind] += count; }
    // A change the format forced that a count does not tell (a field name
    // the file could not hold): one line of the summary.
    void AddLossNote(const QString& line) { lossNotes_ << line; }

    // A writer's own part of Mark and Rewind: what it keeps besides the
    // bytes of the output (counters, positions in its side files). Called
    // after the output is handed over at the mark, and after the output is
    // taken back (the base's counts already restored); false from
    // RewindState when the writer cannot go back.
    virtual void MarkState() {}
    virtual bool RewindState() { return true; }
    // Where the mark stands in the stream (-1: it cannot seek).
    qint64 MarkStreamPos() const { return markPos_; }

    QList<TExportMapping>& MutableMappings() { return mappings_; }
    std::optional<QList<int>>& MutableColumnWidths() { return columnWidths_; }
    // The grid column of every mapping, in mapping order. Throws ESarnError
    // "Field 'x' not found" for a mapping that matches no column. Resolved
    // once per walk, so a record is never left half written.
    const QList<TExportColumn>& MappedColumns();
    // The grid column of one mapping (not cached).
    TExportColumn MappingColumn(int index) const;
    // Makes every column's Width follow the data instead of the declared
    // size: the title and the longest line among the first kWidthSampleRows
    // records of the current data set, in characters of kWidthCharPixels
    // (the width of a digit of the usual 10-point cell font, so numbers do
    // not wrap) plus 8 for the cell's margins, between kMinWidthChars and
    // kMaxWidthChars (longer text wraps).
    // A sample keeps the measuring pass bounded whatever the number of rows;
    // records past it, and later results of a one-file run, wrap where they
    // are longer. Picture columns keep the grid's width. Holds until
    // ClearMeasuredWidths.
    void MeasureColumnWidths();
    // For a header that states field sizes: sizes that follow the data are
    // made final first (a result read block by block is read through once).
    void SizeFieldsFromData();
    void ClearMeasuredWidths();
    static constexpr int kWidthSampleRows = 1000;
    static constexpr int kMinWidthChars = 4;
    static constexpr int kMaxWidthChars = 40;
    static constexpr int kWidthCharPixels = 8;
    // Whether a handler of the grid changed the prepared cell's text (a
    // writer then writes that text rather than the field's value).
    bool CellTextChanged() const { return cellTextChanged_; }
    // True when the grid shows titles and NeedTitle is on.
    bool TitlesWanted() const;

    // With memo fields: binary blobs are written as "0x" and their bytes in
    // hex. The page writers (HTML, RTF) show binary values as the "(BLOB)"
    // glyph instead of one unbreakable line of hex.
    bool blobsAsHex_ = true;
private:
    void WalkRecords();
    void WriteOne();
    bool AfterRow();

    TDBGridCellParams cellParams_;
    std::string number_;  // a decimal's text, reused for each cell
    QString fieldText_;   // the cell's text before a handler of the grid saw it
    bool cellTextChanged_ = false;
    bool unheldCell_ = false;
    QString unheldText_;  // the engine's text of the cell being written
    // Values left empty because the format could not take their text, by
    // column, said when the losses are taken.
    struct TUnheldLeft {
        QString column, kind, firstText;
        int64_t first = 0, last = 0, count = 0;
    };
    std::vector<TUnheldLeft> unheldLeft_;
    void NoteUnheldLeft(const TExportColumn& column, const TRowStore::TUnheld& value);
    void TakeUnheldLeft();
    std::optional<QList<int>> columnWidths_;
    TRecordRange recordRange_ = rrAll;
    TExportGrid* grid_ = nullptr;
    QList<TExportMapping> mappings_;
    QString fileName_;
    int destCols_ = 1;
    bool needTitle_ = true;
    bool includeMemo_ = false;
    bool includeInvisible_ = false;
    bool fitColumns_ = false;
    bool active_ = false;
    bool walking_ = false;
    bool begun_ = false;  // BeginExport ran and EndExport has not yet
    int rowsWritten_ = 0;
    int maxRows_ = -1;
    QIODevice* stream_ = nullptr;
    bool holdOutput_ = false;
    // Bytes handed to the stream, and what stood at the mark.
    qint64 handed_ = 0;
    bool markSet_ = false;
    qint64 markHanded_ = 0;
    qint64 markPos_ = -1;
    size_t markHeld_ = 0;
    int markRows_ = 0;
    int markLosses_[elLossKinds] = {};
    qsizetype markLossNotes_ = 0;
    std::vector<TUnheldLeft> markUnheldLeft_;
    // The output not yet handed to the stream; appending is inline, and the
    // storage stays from flush to flush.
    class TOutBuffer {
    public:
        size_t Size() const { return size_; }
        const char* Data() const { return data_.get(); }
        char* MutableData() { return data_.get(); }
        void Clear() { size_ = 0; }
        void Truncate(size_t n) { size_ = std::min(size_, n); }
        void Reserve(size_t n) { if (n > cap_) Grow(n - size_); }
        void Append(const char* p, size_t n)
        {
            if (n == 0) return;
            std::memcpy(Extend(n), p, n);
        }
        void Append(char c) { *Extend(1) = c; }
        char* Room(size_t n)
        {
            if (cap_ - size_ < n) Grow(n);
            return data_.get() + size_;
        }
        void Commit(size_t n) { size_ += n; }
        // Room for n more bytes, which the caller fills.
        char* Extend(size_t n)
        {
            if (cap_ - size_ < n) Grow(n);
            char* p = data_.get() + size_;
            size_ += n;
            return p;
        }

    private:
        void Grow(size_t n);
        std::unique_ptr<char[]> data_;
        size_t size_ = 0;
        size_t cap_ = 0;
    };
    void AppendText(QStringView text);

    TOutBuffer out_;
    std::string cell8_;  // a cell's text as UTF-8, reused from cell to cell
    TDataSet* disabledDataSet_ = nullptr;
    QList<TExportColumn> columns_;
    bool columnsValid_ = false;
    int losses_[elLossKinds] = {};
    QStringList lossNotes_;
    QList<int> measuredWidths_;
};

// Which schema file the text writers add: none, "Schema.ini" for the ADO text
// driver, ".sch" for the BDE text driver.
enum TTextSchema : uint8_t { ttStd, ttADO, ttBDE };

// Plain text, separated (one character between cells, tab by default) or in
// fixed-width columns, with an optional schema file. A separated cell holding
// the separator, a tab or a line break (or beginning with a double quote) is
// put in double quotes as CSV does, so the file reads back into the same rows
// and columns; in fixed-width columns tabs and line breaks become blanks and
// are counted as a loss.
class TKVExport2Text : public TKVExport {
public:
    TKVExport2Text();

    bool FixedFormat() const { return fixedFormat_; }
    // On a change: true empties Separator, false puts a tab into an empty one.
    void SetFixedFormat(bool v);
    QString Separator() const { return separator_; }
    // On a change: stores the text; an empty text means fixed width.
    void SetSeparator(const QString& v);
    QString Delimiter() const { return delimiter_; }
    void SetDelimiter(const QString& v) { delimiter_ = v; }
    TTextSchema Schema() const { return schema_; }
    // Only fixed-width columns and schema files take the fields' sizes.
    bool SizesColumnsByFields() const override { return fixedFormat_ || schema_ == ttADO || schema_ == ttBDE; }
    // ttADO keeps Charset "OEM" or "ANSI" (else "ANSI"); ttADO and ttBDE
    // switch on fixed width.
    void SetSchema(TTextSchema v);
    QString Charset() const { return charset_; }
    void SetCharset(const QString& v) { charset_ = v; }

    void SaveToStream(QIODevice* stream) override;

protected:
    void WriteHeader() override;
    void WriteFooter() override;
    void WriteTitles() override;
    void WriteRecord() override;
    void WriteField(const TExportColumn& column) override;
    void MarkState() override { markFirstLine_ = firstLine_; }
    bool RewindState() override
    {
        firstLine_ = markFirstLine_;
        firstField_ = true;
        return true;
    }
    bool WritesUtf8Cells() const override { return true; }
    void WriteFieldUtf8(const TExportColumn& column, std::string_view text) override;
    virtual void WriteLineBreak();
    virtual void WriteSeparator();

    // The separator character written between cells (null for none).
    virtual QChar CellSeparator() const;
    // The text of a title or a cell as it goes into the file.
    virtual QString TitleText(const QString& title) const { return title; }
    virtual QString CellText(const TExportColumn& column, const QString& text) const;
    virtual bool IsTextWriter() const { return true; }
    // Whether numeric cells are written with "." as decimal separator.
    virtual bool PointDecimals() const;

    // The process's number format, read when a file begins.
    void ReadNumberFormat();

    // Whether a number's UTF-8 text is written as it stands where "."
    // decimals are wanted: false when it must go through PointDecimalText.
    bool KeepsNumberUtf8(std::string_view text) const;
    // The cell separator as one ASCII byte, 0 when it is none or not ASCII.
    char AsciiSeparatorNow() const;
    // WriteSeparator with that byte.
    void PutSeparator(char sep)
    {
        if (firstField_)
            firstField_ = false;
        else
            WriteChar(sep);
    }

    bool firstLine_ = true;
    bool firstField_ = true;
    QString decimalPoint_ = QStringLiteral(".");
    QString groupSeparator_;
    // The locale writes numbers with ASCII signs, digits and exponent mark.
    bool plainNumbers_ = true;

    char asciiSeparator_ = 0;  // AsciiSeparatorNow of the record being written
    bool markFirstLine_ = true;

private:
    QString separator_;
    bool fixedFormat_ = false;
    QString delimiter_;
    TTextSchema schema_ = ttStd;
    QString charset_;
};

// Comma-separated values: non-numeric cells in double quotes, numbers with
// "." decimals; a title or number holding the separator, a double quote or a
// line break is quoted too.
class TKVExport2CSV : public TKVExport2Text {
public:
    TKVExport2CSV();

protected:
    void WriteHeader() override;
    QChar CellSeparator() const override;
    QString TitleText(const QString& title) const override;
    QString CellText(const TExportColumn& column, const QString& text) const override;
    void WriteField(const TExportColumn& column) override;
    void WriteFieldUtf8(const TExportColumn& column, std::string_view text) override;
    bool IsTextWriter() const override { return false; }
    bool PointDecimals() const override { return true; }

private:
    bool NullCell(const TExportColumn& column, bool empty) const;
};

// Schema type name and width of a column's field: kind 1 gives the ADO text
// driver's names, kind 2 the BDE text driver's.
void GetTextFieldType(const TExportColumn& column, bool includeMemo, int kind, int& width, QString& typeName);

// Writes "Schema.ini" (isADO) or the ".sch" file for the export file
// fileName, and appends each mapping's width to columnWidths when it exists.
// With an empty fileName only the widths are computed.
void WriteTextSchema(const QString& fileName, const QList<TExportMapping>& mappings, TExportGrid* grid,
                     const QString& charset, const QString& separator, bool isADO, bool textWriter,
                     bool needTitle, bool includeMemo, std::optional<QList<int>>& columnWidths);

// True for the numeric field types (integer, large integer, auto-increment,
// float, currency, BCD).
bool IsNumericFieldType(TFieldType type);

// What ExactNumberText found in the current record.
enum TNumberKind { nkNull, nkFinite, nkNotFinite };

// The current value of a numeric field as its engine's client writes it,
// whatever the process's locale: ASCII "-" and digits, "." as the point and
// "e" with a signed exponent. Whole numbers and decimals keep every digit
// (a decimal's trailing zeros after the point dropped), doubles are the
// shortest text that reads back as the same double, and a single-precision
// float field (precision 7 or 24) the shortest that reads back as the same
// float. Infinities and NaN are "Infinity", "-Infinity" and "NaN".
TNumberKind ExactNumberText(const TField& field, std::string& out);

// Milliseconds past the whole second of the current value of a time or
// date-and-time field (what the row store keeps of a fraction); 0 otherwise.
int FieldMilliseconds(const TField& field);

// The display text of a time or date-and-time field whose value has a
// fraction of a second: the fraction after the seconds, with the locale's
// decimal point and without trailing zeros.
QString DateTimeTextWithFraction(const TField& field);

// A number's text with the process's decimal separator replaced by "." and
// its group separators removed; a text holding words is left as it is.
QString PointDecimalText(const QString& text);
QString PointDecimalText(const QString& text, const QString& point, const QString& group);

// The text in double quotes with each double quote doubled.
QString QuotedCsvText(const QString& text);
