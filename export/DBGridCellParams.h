// The parameters of one data cell, shared by the data-aware grid (which
// paints with them) and the export writers (which write with them). One
// instance is reused for every cell; the grid's OnGetCellParams handler may
// change any member.
#pragma once

#include "CellLook.h"
#include "DataSet.h"

#include <QString>

#include <memory>

// Draw-state bits of a cell (the grid's gdSelected, gdFocused, gdFixed).
enum TCellDrawStateBit : unsigned { cdsSelected = 1u, cdsFocused = 2u, cdsFixed = 4u };

class TDBGridCellParams {
public:
    TDBGridCellParams() = default;
    TDBGridCellParams(const TDBGridCellParams&) = delete;
    TDBGridCellParams& operator=(const TDBGridCellParams&) = delete;

    // Font to draw with and its colour.
    TCellFont Font;
    TCellColor FontColor = TCellColor(0, 0, 0);
    // A picture the OnGetCellParams handler may supply; owned here.
    std::unique_ptr<TCellPicture> Graphic;
    // -1 text only, -2 the field's own picture, 0 and up a glyph index.
    int ImageKind = -1;
    TAlignment Alignment = taLeftJustify;
    unsigned State = 0;  // TCellDrawStateBit bits
    TCellColor Background = TCellColor(255, 255, 255);
    QString Text;
};

// Glyph indexes of ImageKind.
enum TCellGlyph {
    cgBlob = 0,
    cgMemo = 1,
    cgPicture = 2,
    cgOle = 3,
    cgSortDown = 4,
    cgSortUp = 5,
    cgTrue = 6,
    cgFalse = 7,
    cgRichText = 8
};
