// The XLS writer: an Excel 97 (BIFF8) workbook of one worksheet, in the
// compound file that such a workbook is stored in (its stream "Workbook").
// The workbook's globals (code page, window, fonts, cell formats, the one
// style, the sheet's name and place) come first, then the sheet: its start
// record and size, one cell record per value (text, floating-point number,
// small integer or blank), its window and its end record. The cells are
// written as the rows come; when the sheet ends, its size and the compound
// file's header, directory and allocation tables (with the extra tables that
// a stream of more than 109 table sectors, about 6.8 MB, needs) are written,
// going back to the file's start (or, on a stream that cannot seek, holding
// the whole file until then).
//
// Texts keep what Windows-1252 holds, as the program's other one-byte
// formats do. The sheet's limits (rows, columns, text length) are kept, so
// every file it writes opens in a spreadsheet; what does not fit (rows and
// columns beyond the sheet, texts cut, characters outside the code page) is
// counted as a loss of the export (TakeLosses).
//
// Driving the spreadsheet application through automation ("Excel.Application")
// has no counterpart here: with ToStream off, SaveToFile fails with a message
// saying so.
#pragma once

#include "CodePage.h"
#include "kvDBGridExport.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

class TKVExport2XLS : public TKVExport {
public:
    // What one sheet of these records holds: the row field is 16 bits.
    static constexpr int kMaxRows = 65536;
    static constexpr int kMaxCols = 256;
    // Characters of one text cell (one byte each in Windows-1252).
    static constexpr int kMaxLabelLength = 255;
    // Integers that a small-integer cell holds (30-bit signed); others go
    // to a number cell, or to a text cell when a double cannot hold them
    // exactly.
    static constexpr qint64 kMinRK = -(qint64(1) << 29);
    static constexpr qint64 kMaxRK = (qint64(1) << 29) - 1;

    TKVExport2XLS();

    // Automation only: save the workbook and quit (true) or leave it open.
    bool CreateFile() const { return createFile_; }
    void SetCreateFile(bool v) { createFile_ = v; }
    // True: BIFF records. False: SaveToFile would drive the spreadsheet
    // application, which is not available here.
    bool ToStream() const { return toStream_; }
    void SetToStream(bool v) { toStream_ = v; }

    // The next cell's position (0-based). An OnWriteFooter handler may move
    // it before WriteLabel.
    int Row() const { return row_; }
    void SetRow(int v) { row_ = v; }
    int Col() const { return col_; }
    void SetCol(int v) { col_ = v; }

    // A text cell at Row, Col; the position does not move.
    void WriteLabel(const QString& text);

    // The bytes a text cell holds: Windows-1252, "?" for a character it
    // cannot hold, cut to kMaxLabelLength. The counts, when given, receive the
    // characters written as "?" and whether the text was cut.
    static QByteArray LabelBytes(const QString& text, int* unmappable = nullptr, bool* cut = nullptr);

    void SaveToStream(QIODevice* stream) override;
    void SaveToFile(const QString& fileName) override;

protected:
    void WriteHeader() override;
    void WriteFooter() override;
    void WriteTitles() override;
    void WriteField(const TExportColumn& column) override;
    void MarkState() override;
    bool RewindState() override;
    bool SkipsRecord(int cells) override;
    bool RefusesFurtherRecords() const override;

private:
    std::string number_;  // a number's exact text, reused for each cell
    // Windows-1252, looked up once per writer, and a text cell's characters
    // as written, reused for each cell.
    std::unique_ptr<codepage::TCharEncoder> encoder_;
    std::u16string label_;
    // Starts a cell record of the given type and data length at Row, Col;
    // false (and the cell counted as lost) when the position is outside the
    // sheet.
    bool BeginCell(uint16_t type, uint16_t length, uint16_t xf = 15);
    // Counts the cell at Row, Col as lost when it is outside the sheet (true).
    bool CountIfOutside();
    void WriteNumber(double value, uint16_t xf = 15);
    void WriteRK(qint64 value);
    void WriteBlank();
    void Advance();
    void PutU16(uint16_t v);
    void PutU32(uint32_t v);
    // The sheet's size (DIMENSIONS) and the compound file's header, written
    // over their places when the sheet ends.
    QByteArray Dimensions() const;
    void Overwrite(qint64 at, const QByteArray& bytes);

    bool createFile_ = true;
    bool toStream_ = true;
    int row_ = 0;
    int col_ = 0;
    // The last row and the widest column counted as lost in this file.
    int lastLostRow_ = -1;
    int widestCol_ = -1;
    bool footerDone_ = false;
    // The rows and columns up to which cells were written (-1: none).
    int lastRow_ = -1;
    int lastCol_ = -1;
    // Where the file starts: on the stream, or in the held output.
    qint64 fileStart_ = 0;
    bool held_ = false;
    // Where the sheet's DIMENSIONS record starts, from the file's start.
    qint64 dimensionsAt_ = 0;
    // The place and the sheet's extent at the mark.
    struct {
        int row = 0, col = 0, lastLostRow = -1, widestCol = -1, lastRow = -1, lastCol = -1;
    } mark_;
};
