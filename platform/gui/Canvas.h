// The drawing surface that every owner-drawn part of the program paints on.
// It keeps the conventions the painting code was written for: rectangles are
// given by their edges with the right and bottom edge excluded, nothing is
// antialiased, colours are 0x00BBGGRR values or indexes into a fixed table of
// the classic system colours, and fonts given in points are sized for the
// screen's DPI (96 unless a test or the caller sets another). The screen's
// colour depth and DPI are seams so that tests can pin them.
#pragma once

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QString>
#include <QVector>

#include <cstdint>
#include <memory>
#include <optional>

// A colour: 0x00BBGGRR, or clSystemColor | index of a system colour.
using TColor = std::uint32_t;

constexpr TColor RGBColor(int r, int g, int b)
{
    return TColor(r & 0xFF) | (TColor(g & 0xFF) << 8) | (TColor(b & 0xFF) << 16);
}
constexpr int GetRValue(TColor c) { return int(c & 0xFF); }
constexpr int GetGValue(TColor c) { return int((c >> 8) & 0xFF); }
constexpr int GetBValue(TColor c) { return int((c >> 16) & 0xFF); }

constexpr TColor clSystemColor = 0xFF000000u;
// Indexes of the system colour table.
enum TSysColorIndex : int {
    COLOR_SCROLLBAR = 0, COLOR_BACKGROUND = 1, COLOR_ACTIVECAPTION = 2, COLOR_INACTIVECAPTION = 3,
    COLOR_MENU = 4, COLOR_WINDOW = 5, COLOR_WINDOWFRAME = 6, COLOR_MENUTEXT = 7,
    COLOR_WINDOWTEXT = 8, COLOR_CAPTIONTEXT = 9, COLOR_ACTIVEBORDER = 10, COLOR_INACTIVEBORDER = 11,
    COLOR_APPWORKSPACE = 12, COLOR_HIGHLIGHT = 13, COLOR_HIGHLIGHTTEXT = 14, COLOR_BTNFACE = 15,
    COLOR_BTNSHADOW = 16, COLOR_GRAYTEXT = 17, COLOR_BTNTEXT = 18, COLOR_INACTIVECAPTIONTEXT = 19,
    COLOR_BTNHIGHLIGHT = 20, COLOR_3DDKSHADOW = 21, COLOR_3DLIGHT = 22, COLOR_INFOTEXT = 23,
    COLOR_INFOBK = 24, COLOR_HOTLIGHT = 26, COLOR_GRADIENTACTIVECAPTION = 27,
    COLOR_GRADIENTINACTIVECAPTION = 28, COLOR_MENUHILIGHT = 29, COLOR_MENUBAR = 30,
    COLOR_COUNT = 31
};

constexpr TColor clBlack = 0x000000, clMaroon = 0x000080, clGreen = 0x008000, clOlive = 0x008080,
                 clNavy = 0x800000, clPurple = 0x800080, clTeal = 0x808000, clGray = 0x808080,
                 clSilver = 0xC0C0C0, clRed = 0x0000FF, clLime = 0x00FF00, clYellow = 0x00FFFF,
                 clBlue = 0xFF0000, clFuchsia = 0xFF00FF, clAqua = 0xFFFF00, clWhite = 0xFFFFFF;
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;

constexpr TColor clScrollBar = clSystemColor | COLOR_SCROLLBAR;
constexpr TColor clBackground = clSystemColor | COLOR_BACKGROUND;
constexpr TColor clActiveCaption = clSystemColor | COLOR_ACTIVECAPTION;
constexpr TColor clInactiveCaption = clSystemColor | COLOR_INACTIVECAPTION;
constexpr TColor clMenu = clSystemColor | COLOR_MENU;
constexpr TColor clWindow = clSystemColor | COLOR_WINDOW;
constexpr TColor clWindowFrame = clSystemColor | COLOR_WINDOWFRAME;
constexpr TColor clMenuText = clSystemColor | COLOR_MENUTEXT;
constexpr TColor clWindowText = clSystemColor | COLOR_WINDOWTEXT;
constexpr TColor clCaptionText = clSystemColor | COLOR_CAPTIONTEXT;
constexpr TColor clActiveBorder = clSystemColor | COLOR_ACTIVEBORDER;
constexpr TColor clInactiveBorder = clSystemColor | COLOR_INACTIVEBORDER;
constexpr TColor clAppWorkSpace = clSystemColor | COLOR_APPWORKSPACE;
constexpr TColor clHighlight = clSystemColor | COLOR_HIGHLIGHT;
constexpr TColor clHighlightText = clSystemColor | COLOR_HIGHLIGHTTEXT;
constexpr TColor clBtnFace = clSystemColor | COLOR_BTNFACE;
constexpr TColor clBtnShadow = clSystemColor | COLOR_BTNSHADOW;
constexpr TColor clGrayText = clSystemColor | COLOR_GRAYTEXT;
constexpr TColor clBtnText = clSystemColor | COLOR_BTNTEXT;
constexpr TColor clInactiveCaptionText = clSystemColor | COLOR_INACTIVECAPTIONTEXT;
constexpr TColor clBtnHighlight = clSystemColor | COLOR_BTNHIGHLIGHT;
constexpr TColor cl3DDkShadow = clSystemColor | COLOR_3DDKSHADOW;
constexpr TColor cl3DLight = clSystemColor | COLOR_3DLIGHT;
constexpr TColor clInfoText = clSystemColor | COLOR_INFOTEXT;
constexpr TColor clInfoBk = clSystemColor | COLOR_INFOBK;

// The classic colour of a system colour index (black for an unknown index).
TColor GetSysColor(int index);
// A system colour resolved through the classic table; any other value keeps
// its low 24 bits.
TColor ColorToRGB(TColor color);
QColor ToQColor(TColor color);
TColor FromQColor(const QColor& color);

// A rectangle by its edges; Right and Bottom are outside it.
struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    QRect ToQRect() const { return QRect(Left, Top, Right - Left, Bottom - Top); }
    static TRect FromQRect(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }
    TRect Offset(int dx, int dy) const { return {Left + dx, Top + dy, Right + dx, Bottom + dy}; }
    TRect Inflate(int dx, int dy) const { return {Left - dx, Top - dy, Right + dx, Bottom + dy}; }
    bool operator==(const TRect&) const = default;
};
inline TRect Rect(int l, int t, int r, int b) { return {l, t, r, b}; }

// Regions, with the same edge convention.
QRegion CreateRectRgn(int l, int t, int r, int b);
QRegion CreateRoundRectRgn(int l, int t, int r, int b, int cornerW, int cornerH);
QRegion CreateEllipticRgn(int l, int t, int r, int b);

enum TPenStyle { psSolid, psClear };
enum TBrushStyle { bsSolid, bsClear };

struct TCanvasPen {
    TColor Color = clBlack;
    TPenStyle Style = psSolid;
};
struct TCanvasBrush {
    TColor Color = clWhite;
    TBrushStyle Style = bsSolid;
};
struct TCanvasFont {
    QFont Font;
    TColor Color = clWindowText;
};

// Text layout flags of DrawText.
enum : unsigned {
    DT_LEFT = 0x0, DT_CENTER = 0x1, DT_RIGHT = 0x2, DT_VCENTER = 0x4, DT_BOTTOM = 0x8,
    DT_WORDBREAK = 0x10, DT_SINGLELINE = 0x20, DT_EXPANDTABS = 0x40, DT_CALCRECT = 0x400,
    DT_NOPREFIX = 0x800
};
// Edges and sides of DrawEdge.
enum : unsigned {
    BDR_RAISEDOUTER = 0x1, BDR_SUNKENOUTER = 0x2, BDR_RAISEDINNER = 0x4, BDR_SUNKENINNER = 0x8,
    EDGE_RAISED = BDR_RAISEDOUTER | BDR_RAISEDINNER, EDGE_SUNKEN = BDR_SUNKENOUTER | BDR_SUNKENINNER,
    EDGE_ETCHED = BDR_SUNKENOUTER | BDR_RAISEDINNER, EDGE_BUMP = BDR_RAISEDOUTER | BDR_SUNKENINNER,
    BF_LEFT = 0x1, BF_TOP = 0x2, BF_RIGHT = 0x4, BF_BOTTOM = 0x8,
    BF_RECT = BF_LEFT | BF_TOP | BF_RIGHT | BF_BOTTOM
};

// One drawing surface: a paint device (an image, a widget inside its paint
// event) or a painter that someone else began. Pen, brush and font are read
// at each call, as a device context's selected objects are.
class TCanvas {
public:
    explicit TCanvas(QPaintDevice* device);
    explicit TCanvas(QPainter* painter);  // not owned
    ~TCanvas();
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    TCanvasPen Pen;
    TCanvasBrush Brush;
    TCanvasFont Font;
    // Text is drawn without a background box unless this is false.
    bool TransparentText = true;

    QPainter& Painter() { return *painter_; }

    // The brush over [Left, Right) x [Top, Bottom).
    void FillRect(const TRect& r);
    // Outline with the pen on the rectangle's outermost pixels, inside with
    // the brush (a clear pen leaves the last column and row unpainted).
    void Rectangle(const TRect& r);
    void RoundRect(const TRect& r, int cornerW, int cornerH);
    void Ellipse(const TRect& r);
    void Polygon(const QVector<QPoint>& points);
    void MoveTo(int x, int y);
    // A line from the current point up to, not including, (x, y).
    void LineTo(int x, int y);
    void FillRegion(const QRegion& region, TColor color);
    // The brush over w x h pixels at (x, y).
    void PatBlt(int x, int y, int w, int h);
    // Classic 3D edges with the system colours.
    void DrawEdge(const TRect& r, unsigned edge, unsigned flags);
    // The dotted focus frame, drawn by inverting every other pixel of the
    // rectangle's outline; drawing it twice removes it.
    void DrawFocusRect(const TRect& r);

    int TextWidth(const QString& text);
    int TextHeight(const QString& text);
    // Draws (or with DT_CALCRECT measures, setting Right and Bottom) text in
    // the rectangle; "&" marks the accelerator unless DT_NOPREFIX. Answers
    // the height of the text.
    int DrawText(const QString& text, TRect& r, unsigned flags);
    void TextOut(int x, int y, const QString& text);
    // Embossed disabled text: highlight one pixel down-right, shadow above.
    void DrawDisabledText(const QString& text, int x, int y, int w, int h);

    // Images: copied pixel for pixel (no smoothing when stretched).
    void Draw(int x, int y, const QImage& image);
    void StretchDraw(const TRect& dst, const QImage& image, const QRect& src);

    // Clipping: the region in device coordinates, or none.
    void SetClipRegion(const QRegion& region);
    void ClearClip();
    void ExcludeClipRect(const TRect& r);

    // The font sized for the screen DPI as it is drawn.
    QFont EffectiveFont() const;

private:
    void ApplyPen();
    void ApplyBrush();
    QRect DeviceBounds() const;

    std::unique_ptr<QPainter> own_;
    QPainter* painter_ = nullptr;
    QPoint penPos_;
};

// Screen facts, seams for tests. Depth in bits per pixel of the screen;
// DPI used to size point fonts (96 by default).
int ScreenColorDepth();
void SetScreenColorDepthForTesting(std::optional<int> bitsPerPixel);
int ScreenPixelsPerInch();
void SetScreenPixelsPerInch(int dpi);

// An image to paint on at the screen DPI, filled with one colour.
QImage MakeCanvasImage(int width, int height, TColor fill = clWhite);
