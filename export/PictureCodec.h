// What the export needs of a graphics library: reading a picture from the
// bytes of a field and drawing a picture on white. It is reached through the
// codec installed here, so that the writers and a run without pictures load
// no graphics library at all. The program installs the codec of
// export/pictures (InstallQtPictureCodec) or one that loads it when first
// asked.
#pragma once

#include "CellLook.h"

#include <QByteArray>

class TPictureCodec {
public:
    virtual ~TPictureCodec();
    // The picture the bytes hold in the named format ("BMP", "JPEG", "PNG",
    // "GIF", "ICO"), or, with no format, in any format the bytes show; a null
    // picture when they hold none that can be read.
    virtual TCellPicture Decode(const QByteArray& bytes, const char* format) const = 0;
    // The picture drawn at 0,0 on a white ground of its size: Height rows of
    // Width red, green and blue bytes, from the top.
    virtual QByteArray OverWhite(const TCellPicture& picture) const = 0;
    // The picture scaled smoothly to fit in maxWidth x maxHeight, keeping its
    // proportions.
    virtual TCellPicture ScaledToFit(const TCellPicture& picture, int maxWidth, int maxHeight) const = 0;
};

// The codec in use; none (nullptr) until one is installed. Installing does
// not take ownership; nullptr removes it.
const TPictureCodec* PictureCodec();
void SetPictureCodec(const TPictureCodec* codec);

// The installed codec; throws ESarnError saying that pictures cannot be
// read or written when there is none.
const TPictureCodec& RequirePictureCodec();

// The picture drawn on white as OverWhite gives it. A picture without
// transparency needs no codec (one is used when installed and the picture
// is one it read).
QByteArray PictureOverWhite(const TCellPicture& picture);
