// The picture codec on Qt's image classes, and the conversions between the
// export's picture and QImage.
#pragma once

#include "CellLook.h"
#include "PictureCodec.h"

#include <QImage>

// The picture of an image: premultiplied pixels, HasAlpha as the image has
// an alpha channel, the image itself kept as its native object. A null image
// gives a null picture.
TCellPicture ToCellPicture(const QImage& image);
// The image of a picture: the image it was made from, else one made of its
// pixels (premultiplied ARGB when it has alpha, else RGB32).
QImage ToQImage(const TCellPicture& picture);

class TQtPictureCodec : public TPictureCodec {
public:
    TCellPicture Decode(const QByteArray& bytes, const char* format) const override;
    QByteArray OverWhite(const TCellPicture& picture) const override;
    TCellPicture ScaledToFit(const TCellPicture& picture, int maxWidth, int maxHeight) const override;
};

// Installs one shared TQtPictureCodec as the picture codec.
void InstallQtPictureCodec();
