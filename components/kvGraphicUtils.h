// Drawing routines shared by every button-like surface: colour arithmetic,
// transparent bitmap drawing, small text routines, a picture-format sniffer
// and DrawButtonFace, the one painter of button faces (themed or classic).
#pragma once

#include "Canvas.h"
#include "XP.h"

#include <QIODevice>
#include <QImage>
#include <QString>

class QWidget;

// Outline of a face.
enum TkvBtnForm : unsigned char { efRect = 0, efRoundRect = 1, efEllipse = 2 };

// Face states passed to DrawButtonFace.
enum : int { bfsUp = 0, bfsDisabled = 1, bfsDown = 2, bfsHot = 3 };

// Transparent-colour conventions of the bitmap routines.
constexpr TColor clNoTransparency = 0x1FFFFFFF;  // copied as it is
constexpr TColor clBottomLeftPixel = 0x20000000;  // the bitmap's bottom-left pixel

// Per RGB byte x: x > amount ? max(0, x - amount - x / 100) : 0.
TColor DarkenColor(TColor color, unsigned char amount);
// Per RGB byte x: 255 - amount > x ? x + amount : 255.
TColor LightenColor(TColor color, unsigned char amount);

// Copies SrcW x SrcH of `src` at (SrcX, SrcY) stretched into DstW x DstH at
// (DstX, DstY), leaving the pixels of `transparent` (RGB) out.
void StretchBltTransparent(TCanvas& dst, int dstX, int dstY, int dstW, int dstH, const QImage& src, int srcX,
                           int srcY, int srcW, int srcH, TColor transparent);
// Part of a bitmap, stretched; sizes below 1 mean the bitmap's own; see the
// conventions above for `transparentColor`.
void DrawTransparentBitmapRect(TCanvas& canvas, const QImage& bitmap, TColor transparentColor, int x, int y,
                               int dstW, int dstH, int srcX, int srcY, int srcW, int srcH);
void DrawTransparentBitmap(TCanvas& canvas, int x, int y, const QImage& bitmap, TColor transparentColor);

// Measures text into calcRect (starting from `rect`); nothing is drawn.
void DrawTextCalc(TCanvas& canvas, const TRect& rect, const QString& text, bool wordWrap, TRect& calcRect);
// Embossed grey text at (x, y) within w x h.
void DrawDisabledText(TCanvas& canvas, const QString& text, int x, int y, int w, int h);

// Paints one button face. The canvas font is the caption font; State is one
// of bfsUp, bfsDisabled, bfsDown, bfsHot (others paint no state face).
void DrawButtonFace(TCanvas& canvas, QWidget* wnd, const QImage* glyph, const QString& caption, const TRect& rect,
                    TColor color, TColor hiLightColor, TColor focusedTextColor, int numGlyphs, int state,
                    TkvBtnForm edgeForm, int hiLightMode, bool focused, bool flat, bool glyphRight, bool shadowed,
                    bool doFocusText, bool drawFocus, bool ellipsis, bool comboArrow, bool dropDownPart,
                    bool dropDownDown);
// A grid's button: a face without glyph and caption.
void DrawGridButton(TCanvas& canvas, QWidget* wnd, const TRect& rect, bool flat, bool enabled, bool down,
                    bool ellipsis, bool comboArrow, bool shadowed, TkvBtnForm edgeForm);

// Bits per pixel of the screen.
int GetScreenColorDepth();
// The rule of every Shadowed property: True is accepted only on a screen of
// 9 or more bits per pixel or with themes active.
bool ShadowedAllowed();

// S shortened with "..." until it fits width ("..." at worst).
QString EllipsisText(const QString& s, TCanvas& canvas, int width);

// Picture class by signature.
enum TGraphicClass { gcNone, gcMetafile, gcBitmap, gcJPEG, gcIcon };
// Reads from the start of the stream; its position is restored.
TGraphicClass GetGraphicClassOfStream(QIODevice& stream);

// The system's combo-box arrow bitmap (black arrow on button face).
QImage ComboArrowBitmap();
