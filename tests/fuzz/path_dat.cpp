// libFuzzer target for the path history reader ("path.dat"): the input is a
// history file. What reads must write back, and what was written must read
// back to the same bytes; a damaged file gives an error, never a crash, a
// hang or a huge allocation.
#include "ComponentStream.h"
#include "SarnError.h"
#include "PathModel.h"

#include <QBuffer>
#include <QByteArray>
#include <cstddef>
#include <cstdint>

namespace {

QByteArray Written(const TDBInfoList& list)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    WriteDBInfoList(list, buffer);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    // The component stream itself: a stream that reads writes back, and the
    // written form reads back to the same tree (written again, the same bytes).
    try {
        const cstream::TStreamComponent root = cstream::ReadComponentStream(bytes);
        QByteArray once;
        try {
            once = cstream::WriteComponentStream(root);
        } catch (const cstream::EStreamError&) {
            once.clear();  // a tree the writer cannot hold (a name over 255 bytes)
        }
        if (!once.isEmpty() && cstream::WriteComponentStream(cstream::ReadComponentStream(once)) != once)
            __builtin_trap();
    } catch (const ESarnError&) {
    }

    // The history as the window reads it.
    TDBInfoList list;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    try {
        ReadDBInfoList(list, buffer);
    } catch (const ESarnError&) {
        return 0;
    }
    const QByteArray once = Written(list);
    TDBInfoList again;
    QByteArray copy = once;
    QBuffer back(&copy);
    back.open(QIODevice::ReadOnly);
    ReadDBInfoList(again, back);  // what the program wrote must read (a throw here is a finding)
    if (Written(again) != once) __builtin_trap();
    if (again.Count() != list.Count()) __builtin_trap();
    for (int i = 0; i < list.Count(); ++i)
        if (again[i]->Description() != list[i]->Description() || again[i]->Password() != list[i]->Password())
            __builtin_trap();
    return 0;
}
