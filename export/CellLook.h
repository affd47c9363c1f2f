// How a cell looks, as plain values: its colours, its font and a picture.
// The export writers read only these, so that they (and a batch run) need no
// graphics library; the grid converts its own colours, fonts and images at
// its boundary.
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <memory>

// A colour as 0xRRGGBB, or no colour at all (what an invalid colour of the
// grid becomes; the writers give it as black).
class TCellColor {
public:
    constexpr TCellColor() = default;
    constexpr TCellColor(int red, int green, int blue)
        : rgb_((std::uint32_t(red & 0xFF) << 16) | (std::uint32_t(green & 0xFF) << 8) | std::uint32_t(blue & 0xFF)),
          valid_(true)
    {
    }
    static constexpr TCellColor FromRgb(std::uint32_t rgb)
    {
        return TCellColor(int((rgb >> 16) & 0xFF), int((rgb >> 8) & 0xFF), int(rgb & 0xFF));
    }

    constexpr bool IsValid() const { return valid_; }
    // 0xRRGGBB; 0 for no colour.
    constexpr std::uint32_t Rgb() const { return valid_ ? rgb_ : 0; }
    constexpr int Red() const { return int((Rgb() >> 16) & 0xFF); }
    constexpr int Green() const { return int((Rgb() >> 8) & 0xFF); }
    constexpr int Blue() const { return int(Rgb() & 0xFF); }

    friend constexpr bool operator==(const TCellColor& a, const TCellColor& b)
    {
        return a.valid_ == b.valid_ && a.rgb_ == b.rgb_;
    }

private:
    std::uint32_t rgb_ = 0;
    bool valid_ = false;
};

// What the writers read of a font. A font is sized either in points
// (PointSize > 0, PixelSize -1) or in pixels (PixelSize > 0, PointSize -1).
// The default is the font a grid column has in a run without a window:
// the application font of a program without a display, "Sans Serif" at
// 9 points.
struct TCellFont {
    TCellFont() = default;
    TCellFont(const QString& family, double pointSize) : Family(family), PointSize(pointSize) {}

    QString Family = QStringLiteral("Sans Serif");
    double PointSize = 9;
    int PixelSize = -1;
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    bool StrikeOut = false;

    // The size in whole points, as the grid's font rounds it; -1 when the
    // font is sized in pixels.
    int WholePoints() const { return qRound(PointSize); }

    // The family is compared last, and by its shared text first: the fonts
    // a writer compares cell by cell are mostly copies of each other.
    friend bool operator==(const TCellFont& a, const TCellFont& b)
    {
        return a.PointSize == b.PointSize && a.PixelSize == b.PixelSize && a.Bold == b.Bold && a.Italic == b.Italic &&
               a.Underline == b.Underline && a.StrikeOut == b.StrikeOut &&
               (a.Family.constData() == b.Family.constData() || a.Family == b.Family);
    }
};

// What a picture codec read a picture as (its own image object), kept with
// the picture so that the codec draws and scales the picture exactly as it
// would that object: images of other pixel formats than the picture's do
// not always blend or scale to the same bytes once converted.
class TNativePicture {
public:
    virtual ~TNativePicture() = default;
};

// A picture: Width x Height pixels, row by row from the top, each pixel
// 0xAARRGGBB with its colour premultiplied by its alpha. A picture without
// transparency (HasAlpha false) has alpha 0xFF everywhere. Copies share
// the pixels. Native is the codec's object the picture was made from
// (showing the same pixels), none for a picture made by hand.
struct TCellPicture {
    int Width = 0;
    int Height = 0;
    bool HasAlpha = false;
    QList<quint32> Pixels;
    std::shared_ptr<const TNativePicture> Native;

    bool IsNull() const { return Width <= 0 || Height <= 0 || Pixels.size() != qsizetype(Width) * Height; }
    quint32 Pixel(int x, int y) const { return Pixels[qsizetype(y) * Width + x]; }
};
