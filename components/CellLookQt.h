// The one place where the grid's Qt colours, fonts and images become the
// export's plain cell look (export/CellLook.h) and back.
#pragma once

#include "CellLook.h"
#include "QtPictureCodec.h"

#include <QColor>
#include <QFont>
#include <QImage>

// An invalid colour gives no colour; the alpha of a colour is not kept.
TCellColor ToCellColor(const QColor& color);
// No colour gives an invalid QColor.
QColor ToQColor(const TCellColor& color);

TCellFont ToCellFont(const QFont& font);
// The base font with what the description changes of it: a description
// made from the base (ToCellFont) gives the base back unchanged, with every
// property the description does not hold.
QFont WithCellFont(const QFont& base, const TCellFont& font);
