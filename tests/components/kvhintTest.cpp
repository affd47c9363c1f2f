// Two-part hints: the window's size against the plain hint, and its pixels
// against the texts drawn where the layout puts them.
#include "kvhint.h"

#include <QFontMetrics>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

// The separator whose address the two-part tests pass as hint data; in the expected images the
// text before it is drawn bold as the title, and the separator stays with the value.
const QString kSep = " : ";

QFont HintTestFont()
{
    return QFont("DejaVu Sans", 9);
}

// The font as the canvas draws it: pixel-sized for 96 DPI, no antialiasing.
QFont Drawn(bool bold)
{
    QFont f = HintTestFont();
    // 9 points at 96 DPI come to 9 * 96 / 72 = 12 pixels. A pixel size keeps the measures free of
    // the screen's own DPI, and without antialiasing a text pixel is either exactly clInfoText or
    // untouched, which InkPixels relies on.
    f.setPixelSize(qRound(f.pointSizeF() * 96 / 72.0));
    f.setStyleStrategy(QFont::NoAntialias);
    f.setBold(bold);
    return f;
}

int Width(const QString& s, bool bold)
{
    // Window sizes are checked as sums and differences of these advances; a bold title's extra
    // width, for example, is its bold advance minus its plain advance.
    return QFontMetrics(Drawn(bold)).horizontalAdvance(s);
}

int LineHeight()
{
    return QFontMetrics(Drawn(false)).height();
}

// One piece of text as expected in the window: client offset (1, 1) for
// the frame; clipped to the client area.
struct Piece {
    int X, Y;
    QString Text;
    bool Bold;
    bool Wrap = false;
};

// Builds the image a hint window should render: a clInfoBk fill, a one-pixel clWindowFrame
// rectangle on the outer edge, then each piece in clInfoText.
QImage Expected(int w, int h, const std::vector<Piece>& pieces)
{
    QImage image = MakeCanvasImage(w, h, clInfoBk);
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing, false);
    p.setPen(ToQColor(clWindowFrame));
    p.drawRect(0, 0, w - 1, h - 1);
    // Pieces are given relative to the client area inside the frame, so a piece at (2, 2) lands on
    // pixel (3, 3) of the image.
    p.translate(1, 1);
    const QRect client(0, 0, w - 2, h - 2);
    p.setClipRect(client);
    p.setPen(ToQColor(clInfoText));
    for (const Piece& piece : pieces) {
        p.setFont(Drawn(piece.Bold));
        // The box runs from the piece's origin to the client's bottom-right corner; for w = 100
        // the client's right() is 97, so a piece at x 2 gets 96 pixels before it wraps or is
        // clipped.
        const QRect box(piece.X, piece.Y, client.right() + 1 - piece.X, client.bottom() + 1 - piece.Y);
        p.drawText(box, Qt::AlignLeft | Qt::AlignTop | (piece.Wrap ? Qt::TextWordWrap : 0), piece.Text);
    }
    return image;
}

// A hint window of `Window` shown for `hint` with hint data `data`.
template <class Window>
QImage Show(Window& window, const QString& hint, const void* data, int maxWidth = 600)
{
    window.setFont(HintTestFont());
    const TRect r = window.CalcHintRect(maxWidth, hint, data);
    // CalcHintRect's rectangle sets the window's size; offsetting it by (10, 10) moves it without
    // resizing, so width() and height() afterwards are the measured ones.
    window.ActivateHint(r.Offset(10, 10), hint);
    return window.Render();
}

TRect PlainRect(const QString& hint, int maxWidth = 600)
{
    // The base window, measured with the same font and width limit, is the reference that the
    // two-part sizes are stated against.
    THintWindow plain;
    plain.setFont(HintTestFont());
    return plain.CalcHintRect(maxWidth, hint, nullptr);
}

// Text pixels inside the frame.
int InkPixels(const QImage& image)
{
    // Counts pixels of exactly the text colour strictly inside the one-pixel frame; two images of
    // the same text laid out the same way give equal counts, whatever their heights.
    int n = 0;
    for (int y = 1; y < image.height() - 1; ++y)
        for (int x = 1; x < image.width() - 1; ++x)
            if (FromQColor(image.pixelColor(x, y)) == ColorToRGB(clInfoText)) ++n;
    return n;
}

}  // namespace

TEST(KvHint, PlainHintSizeAndText)
{
    THintWindow plain;
    const QImage image = Show(plain, "Plain hint", nullptr);
    // A plain hint is its text's advance plus 6 wide, with the text starting at client (2, 2).
    const int w = Width("Plain hint", false) + 6;
    EXPECT_EQ(plain.width(), w);
    EXPECT_EQ(plain.height(), LineHeight() + 2 + 4);
    EXPECT_EQ(image, Expected(w, LineHeight() + 6, {{2, 2, "Plain hint", false}}));
}

TEST(KvHint, OneLineHintHasABoldTitleAndIsWiderByItsExtraWidth)
{
    TkvHint hint;
    const QString text = "Customer : 42 Main Street";
    const QImage image = Show(hint, text, &kSep);
    EXPECT_FALSE(hint.TwoLine());
    EXPECT_EQ(hint.Separator(), kSep);
    const TRect plain = PlainRect(text);
    // Only the bold title widens the window: a one-line two-part hint is the plain width plus the
    // title's bold-minus-plain difference, and 4 taller.
    const int extra = Width("Customer", true) - Width("Customer", false);
    ASSERT_GT(extra, 0);
    EXPECT_EQ(hint.width(), plain.Width() + extra);
    EXPECT_EQ(hint.height(), plain.Height() + 4);
    // The title in bold, then the separator and the value right after it.
    EXPECT_EQ(image, Expected(hint.width(), hint.height(),
                              {{2, 2, "Customer", true}, {2 + Width("Customer", true), 2, " : 42 Main Street", false}}));
}

TEST(KvHint, MultiLineHintPutsTheTitleOnALineOfItsOwn)
{
    TkvHint hint;
    const QString text = "Notes : first line\nsecond line";
    const QImage image = Show(hint, text, &kSep);
    EXPECT_TRUE(hint.TwoLine());
    const TRect plain = PlainRect(text);
    // On two lines the window is 4 wider for the value's indent, and taller by a title line plus
    // 2, plus the same 4.
    EXPECT_EQ(hint.width(), plain.Width() + 4);
    EXPECT_EQ(hint.height(), plain.Height() + LineHeight() + 2 + 4);
    // The remainder without the separator, indented by 4 under the title.
    EXPECT_EQ(image, Expected(hint.width(), hint.height(),
                              {{2, 2, "Notes", true}, {6, 2 + LineHeight() + 2, "first line\nsecond line", false, true}}));
}

TEST(KvHint, AWrappedHintKeepsAllOfItsTextInsideTheWindow)
{
    TkvHint hint;
    const QString text = "Memo : alpha beta gamma delta epsilon zeta eta theta iota kappa lambda";
    // A limit of about three words' width makes the remainder wrap over several lines.
    const int maxWidth = Width("alpha beta gamma", false) + 4;
    const QImage image = Show(hint, text, &kSep, maxWidth);
    EXPECT_TRUE(hint.TwoLine());
    // Every word of the remainder is drawn: the same ink as the remainder
    // laid out without any clipping.
    const QImage expected = Expected(hint.width(), hint.height(),
                                     {{2, 2, "Memo", true}, {6, 2 + LineHeight() + 2, text.mid(7), false, true}});
    EXPECT_EQ(image, expected);
    // The same layout with ten spare lines of height clips nothing, so equal ink counts mean the
    // measured window already holds every wrapped line.
    QImage tall = Expected(hint.width(), hint.height() + 10 * LineHeight(),
                           {{2, 2, "Memo", true}, {6, 2 + LineHeight() + 2, text.mid(7), false, true}});
    EXPECT_EQ(InkPixels(image), InkPixels(tall));
}

TEST(KvHint, HintsWithoutATitleAreDrawnPlain)
{
    struct Case {
        const char* name;
        QString text;
        const QString* data;
    } cases[] = {
        {"begins with the separator", " : value", &kSep},
        {"no separator in the text", "just a value", &kSep},
        {"no hint data", "Title : value", nullptr},
        {"empty separator", "Title : value", nullptr},
        {"separator after a multi-line text", "line one\nTitle value", &kSep},
    };
    const QString empty;
    // The empty-separator case needs a QString that lives as long as the loop; its entry was built
    // with a null pointer and gets that string's address here.
    cases[3].data = &empty;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TkvHint hint;
        const QImage image = Show(hint, c.text, c.data);
        THintWindow plain;
        const QImage plainImage = Show(plain, c.text, nullptr);
        EXPECT_FALSE(hint.TwoLine());
        EXPECT_EQ(hint.size(), plain.size());
        EXPECT_EQ(image, plainImage);
    }
}

TEST(KvHint, AmpersandsAreDrawnLiterally)
{
    TkvHint hint;
    const QString text = "R&D : a&b";
    const QImage image = Show(hint, text, &kSep);
    // The ampersand is measured as a drawn character in both widths, not as a mnemonic marker.
    EXPECT_EQ(hint.width(), PlainRect(text).Width() + Width("R&D", true) - Width("R&D", false));
    EXPECT_EQ(image, Expected(hint.width(), hint.height(),
                              {{2, 2, "R&D", true}, {2 + Width("R&D", true), 2, " : a&b", false}}));
}

TEST(KvHint, LeadingBlanksOfTheTitleDoNotWidenTheWindow)
{
    TkvHint hint;
    const QString text = "   Id : 7";
    Show(hint, text, &kSep);
    // Only "Id" is measured bold, so the leading blanks add no bold width.
    EXPECT_EQ(hint.width(), PlainRect(text).Width() + Width("Id", true) - Width("Id", false));
}

TEST(KvHint, EachMeasureStartsAfresh)
{
    TkvHint hint;
    Show(hint, "A : b\nc", &kSep);
    EXPECT_TRUE(hint.TwoLine());
    // Measuring again without data clears the two-line state and the separator, so a reused window
    // draws just like a plain one.
    const QImage image = Show(hint, "A : b", nullptr);
    EXPECT_FALSE(hint.TwoLine());
    EXPECT_TRUE(hint.Separator().isEmpty());
    THintWindow plain;
    EXPECT_EQ(image, Show(plain, "A : b", nullptr));
}
