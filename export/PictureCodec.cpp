// The installed picture codec, and what the export draws without one.
#include "PictureCodec.h"

#include "SarnError.h"

#include <atomic>

namespace {
std::atomic<const TPictureCodec*> g_codec{nullptr};
}

TPictureCodec::~TPictureCodec() = default;

const TPictureCodec* PictureCodec() { return g_codec.load(std::memory_order_acquire); }

void SetPictureCodec(const TPictureCodec* codec) { g_codec.store(codec, std::memory_order_release); }

const TPictureCodec& RequirePictureCodec()
{
    const TPictureCodec* codec = PictureCodec();
    if (!codec)
        throw ESarnError(QStringLiteral("A picture cannot be read or written: the picture library is not loaded."));
    return *codec;
}

QByteArray PictureOverWhite(const TCellPicture& picture)
{
    if (picture.IsNull()) return {};
    // What the codec read, it draws (as it would the image it read).
    const TPictureCodec* codec = PictureCodec();
    if (codec && (picture.Native || picture.HasAlpha)) return codec->OverWhite(picture);
    if (picture.HasAlpha) return RequirePictureCodec().OverWhite(picture);
    // Opaque pixels cover the ground: their colours are the result.
    QByteArray out(qsizetype(picture.Width) * picture.Height * 3, Qt::Uninitialized);
    char* dst = out.data();
    for (quint32 px : picture.Pixels) {
        *dst++ = char((px >> 16) & 0xFF);
        *dst++ = char((px >> 8) & 0xFF);
        *dst++ = char(px & 0xFF);
    }
    return out;
}
