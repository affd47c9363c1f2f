// Conversions between the grid's Qt look and the export's cell look.
#include "CellLookQt.h"

TCellColor ToCellColor(const QColor& color)
{
    if (!color.isValid()) return TCellColor();
    // QRgb holds alpha in its top byte; the mask keeps red, green and blue only, so 0x80FF0000
    // becomes 0xFF0000.
    return TCellColor::FromRgb(quint32(color.rgb()) & 0xFFFFFFu);
}

QColor ToQColor(const TCellColor& color)
{
    if (!color.IsValid()) return QColor();
    return QColor(color.Red(), color.Green(), color.Blue());
}

TCellFont ToCellFont(const QFont& font)
{
    TCellFont f;
    f.Family = font.family();
    f.PointSize = font.pointSizeF();
    // Qt gives pixelSize -1 for a font sized in points and pointSizeF -1 for one sized in pixels.
    f.PixelSize = font.pixelSize();
    f.Bold = font.bold();
    f.Italic = font.italic();
    f.Underline = font.underline();
    f.StrikeOut = font.strikeOut();
    return f;
}

QFont WithCellFont(const QFont& base, const TCellFont& font)
{
    const TCellFont was = ToCellFont(base);
    if (font == was) return base;
    QFont out = base;
    // Each property is set only where it differs, so the rest keep the base font's own settings.
    if (font.Family != was.Family) out.setFamily(font.Family);
    if (font.PointSize != was.PointSize || font.PixelSize != was.PixelSize) {
        // A pixel size wins: PixelSize 12 with PointSize 9 gives 12 pixels; neither above 0 keeps
        // the base size.
        if (font.PixelSize > 0)
            out.setPixelSize(font.PixelSize);
        else if (font.PointSize > 0)
            out.setPointSizeF(font.PointSize);
    }
    if (font.Bold != was.Bold) out.setBold(font.Bold);
    if (font.Italic != was.Italic) out.setItalic(font.Italic);
    if (font.Underline != was.Underline) out.setUnderline(font.Underline);
    if (font.StrikeOut != was.StrikeOut) out.setStrikeOut(font.StrikeOut);
    return out;
}
