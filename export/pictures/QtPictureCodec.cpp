// The picture codec on QImage and QPainter.
#include "QtPictureCodec.h"

#include <QPainter>

#include <cstring>

namespace {

class TQtNativePicture : public TNativePicture {
public:
    explicit TQtNativePicture(const QImage& image) : Image(image) {}
    const QImage Image;
};

}  // namespace

TCellPicture ToCellPicture(const QImage& image)
{
    TCellPicture out;
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) return out;
    out.HasAlpha = image.hasAlphaChannel();
    const QImage src =
        image.convertToFormat(out.HasAlpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    out.Width = src.width();
    out.Height = src.height();
    out.Pixels.resize(qsizetype(out.Width) * out.Height);
    for (int y = 0; y < out.Height; ++y)
        std::memcpy(out.Pixels.data() + qsizetype(y) * out.Width, src.constScanLine(y), size_t(out.Width) * 4);
    out.Native = std::make_shared<const TQtNativePicture>(image);
    return out;
}

QImage ToQImage(const TCellPicture& picture)
{
    if (picture.IsNull()) return QImage();
    if (auto* native = dynamic_cast<const TQtNativePicture*>(picture.Native.get())) {
        if (native->Image.width() == picture.Width && native->Image.height() == picture.Height) return native->Image;
    }
    QImage img(picture.Width, picture.Height,
               picture.HasAlpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (img.isNull()) return img;
    for (int y = 0; y < picture.Height; ++y)
        std::memcpy(img.scanLine(y), picture.Pixels.constData() + qsizetype(y) * picture.Width,
                    size_t(picture.Width) * 4);
    return img;
}

TCellPicture TQtPictureCodec::Decode(const QByteArray& bytes, const char* format) const
{
    return ToCellPicture(QImage::fromData(bytes, format));
}

QByteArray TQtPictureCodec::OverWhite(const TCellPicture& picture) const
{
    if (picture.IsNull()) return {};
    QImage rgb(picture.Width, picture.Height, QImage::Format_RGB888);
    rgb.fill(Qt::white);
    {
        QPainter p(&rgb);
        p.drawImage(0, 0, ToQImage(picture));
    }
    const qsizetype rowBytes = qsizetype(picture.Width) * 3;
    QByteArray out(rowBytes * picture.Height, Qt::Uninitialized);
    for (int y = 0; y < picture.Height; ++y) std::memcpy(out.data() + rowBytes * y, rgb.constScanLine(y), size_t(rowBytes));
    return out;
}

TCellPicture TQtPictureCodec::ScaledToFit(const TCellPicture& picture, int maxWidth, int maxHeight) const
{
    return ToCellPicture(ToQImage(picture).scaled(maxWidth, maxHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void InstallQtPictureCodec()
{
    static const TQtPictureCodec codec;
    SetPictureCodec(&codec);
}
