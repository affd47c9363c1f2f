// The XLS writer: one worksheet written as BIFF records straight to the
// stream: a start record, the code page of the texts, one cell record per
// value (text, floating-point number, small integer or blank) and an end
// record. Texts go in Windows-1252. The sheet's limits (rows, columns, text
// length) are kept, so every file it writes opens in a spreadsheet; what does
// not fit (rows and columns beyond the sheet, texts cut, characters outside
// the code page) is counted as a loss of the export (TakeLosses).
//
// Driving the spreadsheet application through automation ("Excel.Application")
// has no counterpart here: with ToStream off, SaveToFile fails with a message
// saying so.
#pragma once

#include "kvDBGridExport.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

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

private:
    // Starts a cell record of the given type and data length at Row, Col;
    // false (and the cell counted as lost) when the position is outside the
    // sheet.
    bool BeginCell(uint16_t type, uint16_t length);
    void WriteNumber(double value);
    void WriteRK(qint64 value);
    void WriteBlank();
    void Advance();
    void PutU16(uint16_t v);
    void PutU32(uint32_t v);

    bool createFile_ = true;
    bool toStream_ = true;
    int row_ = 0;
    int col_ = 0;
    // The last row and the widest column counted as lost in this file.
    int lastLostRow_ = -1;
    int widestCol_ = -1;
    bool footerDone_ = false;
};
