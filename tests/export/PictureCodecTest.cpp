// The picture codec against QImage itself: generated pictures (seeded, so
// every run sees the same ones) read through the codec and laid on white
// give the very pixels QImage and QPainter give; the glyphs drawn by hand
// are the ones QPainter draws; without a codec, text and glyphs still
// export and a picture cell fails with a message.
#include "ExportGrid.h"
#include "PictureCodec.h"
#include "QtPictureCodec.h"
#include "SarnError.h"
#include "kvDBGridExportHTML.h"
#include "kvDBGridExportRTF.h"

#include "ExportTestData.h"
#include "TestEnv.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

using exporttest::TMemDataSet;

namespace {

// The glyphs as QPainter draws them: a 13 x 13 box (ticked for true), or a
// page with a band whose shade tells the kinds apart.
QImage PaintedGlyph(int index)
{
    const bool check = index == cgTrue || index == cgFalse;
    QImage img(check ? 13 : 16, check ? 13 : 14, QImage::Format_RGB32);
    img.fill(QColor(255, 255, 255));
    QPainter p(&img);
    p.setPen(QColor(0, 0, 0));
    if (check) {
        p.drawRect(0, 0, 12, 12);
        if (index == cgTrue) {
            p.drawLine(3, 6, 5, 9);
            p.drawLine(5, 9, 9, 3);
        }
    } else {
        static const QColor bands[] = {QColor(128, 128, 128), QColor(255, 255, 0), QColor(0, 128, 0),
                                       QColor(128, 0, 128), QColor(0, 0, 0),       QColor(0, 0, 0),
                                       QColor(0, 0, 0),     QColor(0, 0, 0),       QColor(0, 0, 255)};
        p.drawRect(2, 0, 11, 13);
        p.fillRect(4, 3, 8, 4, bands[(index >= 0 && index <= 8) ? index : 0]);
    }
    return img;
}

// The image drawn at 0,0 on a white RGB888 image of its size, as rows of
// width * 3 bytes.
QByteArray PaintedOverWhite(const QImage& image)
{
    QImage rgb(image.size(), QImage::Format_RGB888);
    rgb.fill(Qt::white);
    {
        QPainter p(&rgb);
        p.drawImage(0, 0, image);
    }
    QByteArray out;
    for (int y = 0; y < rgb.height(); ++y)
        out.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), qsizetype(rgb.width()) * 3);
    return out;
}

QByteArray Encoded(const QImage& img, const char* format)
{
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    EXPECT_TRUE(img.save(&buf, format)) << format;
    return bytes;
}

// The pixels QImage gives for an image, in the picture's layout.
void ExpectSamePixels(const TCellPicture& got, const QImage& want, const std::string& what)
{
    ASSERT_FALSE(want.isNull()) << what;
    ASSERT_EQ(got.Width, want.width()) << what;
    ASSERT_EQ(got.Height, want.height()) << what;
    ASSERT_EQ(got.HasAlpha, want.hasAlphaChannel()) << what;
    const QImage w =
        want.convertToFormat(want.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    int differ = 0;
    for (int y = 0; y < w.height(); ++y)
        for (int x = 0; x < w.width(); ++x)
            if (got.Pixel(x, y) != reinterpret_cast<const quint32*>(w.constScanLine(y))[x]) ++differ;
    EXPECT_EQ(differ, 0) << what;
}

// A generated image of one of the shapes pictures come in: opaque, with
// alpha, indexed with a transparent entry, 16 bits per channel.
QImage RandomImage(std::mt19937& rng, int kind)
{
    std::uniform_int_distribution<int> side(1, 37), byte(0, 255);
    const int w = side(rng), h = side(rng);
    switch (kind) {
    case 0: {
        QImage img(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb(byte(rng), byte(rng), byte(rng)));
        return img;
    }
    case 1: {
        QImage img(w, h, QImage::Format_ARGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Fully clear and fully solid pixels beside partial ones.
                const int pick = byte(rng);
                const int a = pick < 40 ? 0 : pick > 215 ? 255 : byte(rng);
                img.setPixel(x, y, qRgba(byte(rng), byte(rng), byte(rng), a));
            }
        return img;
    }
    case 2: {
        QImage img(w, h, QImage::Format_Indexed8);
        QList<QRgb> table;
        for (int i = 0; i < 16; ++i) table << qRgba(byte(rng), byte(rng), byte(rng), i == 0 ? 0 : 255);
        img.setColorTable(table);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) img.setPixel(x, y, uint(byte(rng) % 16));
        return img;
    }
    default: {
        QImage img(w, h, QImage::Format_RGBA64);
        std::uniform_int_distribution<int> word(0, 65535);
        for (int y = 0; y < h; ++y) {
            auto* line = reinterpret_cast<QRgba64*>(img.scanLine(y));
            for (int x = 0; x < w; ++x)
                line[x] = QRgba64::fromRgba64(quint16(word(rng)), quint16(word(rng)), quint16(word(rng)),
                                              quint16(word(rng)));
        }
        return img;
    }
    }
}

// Puts the codec back, whatever a test did to it.
struct TCodecRestorer {
    const TPictureCodec* saved = PictureCodec();
    ~TCodecRestorer() { SetPictureCodec(saved); }
};

}  // namespace

TEST(PictureCodec, GlyphsAreThePaintedOnes)
{
    for (int index = -1; index <= 10; ++index) {
        SCOPED_TRACE(index);
        const TCellPicture glyph = CellGlyph(index);
        EXPECT_FALSE(glyph.HasAlpha);
        ExpectSamePixels(glyph, PaintedGlyph(index), "glyph");
        EXPECT_EQ(ToQImage(glyph), PaintedGlyph(index));
    }
}

TEST(PictureCodec, GeneratedPicturesReadAndDrawAsQImageDoes)
{
    ASSERT_NE(PictureCodec(), nullptr);
    std::mt19937 rng(20261213);
    struct TFormat {
        const char* write;  // as QImage writes it
        const char* read;   // as the blob rule names it
        bool keepsAlpha;
    };
    const TFormat formats[] = {{"PNG", "PNG", true}, {"BMP", "BMP", false}, {"JPEG", "JPEG", false},
                               {"ICO", "ICO", true}};
    int checked = 0;
    for (int round = 0; round < 12; ++round) {
        for (int kind = 0; kind < 4; ++kind) {
            const QImage source = RandomImage(rng, kind);
            for (const TFormat& f : formats) {
                const std::string what = std::string(f.write) + " kind " + std::to_string(kind) + " round " +
                                         std::to_string(round) + " " + std::to_string(source.width()) + "x" +
                                         std::to_string(source.height());
                const QByteArray bytes = Encoded(source, f.write);
                if (bytes.isEmpty()) continue;
                const QImage want = QImage::fromData(bytes, f.read);
                // What a blob cell shows, and what a graphic field shows.
                bool isGlyph = true;
                const TCellPicture blob = BlobCellPicture(bytes, isGlyph);
                EXPECT_FALSE(isGlyph) << what;
                ExpectSamePixels(blob, want, what + " blob");
                ExpectSamePixels(PictureCodec()->Decode(bytes, nullptr), QImage::fromData(bytes), what + " guessed");
                // Laid on white (the JPEG of an HTML page, the bitmap of an
                // RTF document), from the image as QImage read it.
                EXPECT_TRUE(PictureOverWhite(blob) == PaintedOverWhite(want)) << what;
                // An opaque picture laid on white by hand (as without a
                // codec) gives the same bytes.
                TCellPicture bare = blob;
                bare.Native.reset();
                if (!bare.HasAlpha) { EXPECT_TRUE(PictureOverWhite(bare) == PaintedOverWhite(want)) << what; }
                // The bitmap bytes as the writer made them from the QImage.
                QByteArray dibRows;
                const QByteArray rgb = PaintedOverWhite(want);
                const int rowBytes = (want.width() * 3 + 3) & ~3;
                for (int y = want.height() - 1; y >= 0; --y) {
                    QByteArray row(rowBytes, '\0');
                    for (int x = 0; x < want.width(); ++x)
                        for (int c = 0; c < 3; ++c) row[x * 3 + c] = rgb[(qsizetype(y) * want.width() + x) * 3 + 2 - c];
                    dibRows += row;
                }
                EXPECT_TRUE(TKVExport2RTF::DIBBytes(blob).mid(40) == dibRows) << what;
                ++checked;
            }
            // A picture handed over as an image of its own (a handler's)
            // draws as that image.
            EXPECT_TRUE(PictureOverWhite(ToCellPicture(source)) == PaintedOverWhite(source)) << kind;
        }
    }
    EXPECT_GE(checked, 12 * 4 * 3);
}

TEST(PictureCodec, ScalingAWidePictureMatchesQImage)
{
    std::mt19937 rng(31);
    std::uniform_int_distribution<int> byte(0, 255);
    for (bool alpha : {false, true}) {
        QImage img(32767 + 1 + int(rng() % 5000), 1 + int(rng() % 3), alpha ? QImage::Format_ARGB32 : QImage::Format_RGB888);
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                img.setPixel(x, y, qRgba(byte(rng), byte(rng), byte(rng), alpha ? byte(rng) : 255));
        const QImage want = img.scaled(32767, 32767, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        ExpectSamePixels(PictureCodec()->ScaledToFit(ToCellPicture(img), 32767, 32767), want,
                         alpha ? "alpha" : "opaque");
    }
}

TEST(PictureCodec, WithoutACodecTextAndGlyphsExportAndPicturesFail)
{
    QTemporaryDir dir;
    const QByteArray png = Encoded(PaintedGlyph(cgTrue), "PNG");
    TMemDataSet ds({{"Name", ftString, 10}, {"Flag", ftBoolean}, {"Pic", ftGraphic}},
                   {{"a <b>", true, QVariant()}, {"c", false, QVariant()}});
    auto page = [&](const QString& name) {
        TDataSetExportGrid grid(&ds);
        grid.SetDrawBool(true);
        TKVExport2HTML e;
        e.SetIncludeImages(true);
        e.SetGrid(&grid);
        e.BuildDefaultMappings();
        e.SaveToFile(dir.filePath(name));
        return testenv::ReadFile(dir.filePath(name)).replace(name.left(name.size() - 4).toUtf8(), "page");
    };
    const QByteArray withCodec = page("with.htm");
    TCodecRestorer restore;
    SetPictureCodec(nullptr);
    // Text and glyphs: the same page, the same glyph files.
    EXPECT_EQ(page("without.htm"), withCodec);
    EXPECT_EQ(testenv::ReadFile(dir.filePath("without_files/kelexpDBG_TRUE.jpg")),
              testenv::ReadFile(dir.filePath("with_files/kelexpDBG_TRUE.jpg")));
    // Blobs the rule shows as glyphs need no codec either.
    bool isGlyph = false;
    EXPECT_EQ(ToQImage(BlobCellPicture("{\\rtf1 text}", isGlyph)), PaintedGlyph(cgRichText));
    EXPECT_TRUE(isGlyph);
    EXPECT_EQ(ToQImage(BlobCellPicture("MZ not a picture", isGlyph)), PaintedGlyph(cgBlob));
    // An opaque picture lays on white by itself; one with alpha needs the codec.
    EXPECT_EQ(PictureOverWhite(CellGlyph(cgTrue)), PaintedOverWhite(PaintedGlyph(cgTrue)));
    TCellPicture clear = ToCellPicture(QImage(2, 2, QImage::Format_ARGB32));
    ASSERT_TRUE(clear.HasAlpha);
    EXPECT_THROW(PictureOverWhite(clear), ESarnError);

    // A picture to read fails with a message, in a blob and in a page.
    try {
        BlobCellPicture(png, isGlyph);
        ADD_FAILURE() << "a PNG was read without a codec";
    } catch (const ESarnError& e) {
        EXPECT_TRUE(e.Message().contains("picture library is not loaded")) << e.Message().toStdString();
    }
    TMemDataSet pics({{"Pic", ftGraphic}}, {{png}});
    TDataSetExportGrid grid(&pics);
    grid.SetDrawGraphic(true);
    TKVExport2HTML e;
    e.SetIncludeImages(true);
    e.SetGrid(&grid);
    e.BuildDefaultMappings();
    EXPECT_THROW(e.SaveToFile(dir.filePath("pics.htm")), ESarnError);
    TKVExport2RTF r;
    r.SetIncludeImages(true);
    r.SetGrid(&grid);
    r.BuildDefaultMappings();
    EXPECT_THROW(r.SaveToFile(dir.filePath("pics.rtf")), ESarnError);
    // Put back, the same export writes the picture.
    SetPictureCodec(restore.saved);
    e.SaveToFile(dir.filePath("pics.htm"));
    EXPECT_EQ(QImage(dir.filePath("pics_files/kelexp000001.jpg")).size(), QSize(13, 13));
}
