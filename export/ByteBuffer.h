// A growing byte buffer for the page writers, which build each record out of
// many small pieces: an append is a bounds check and a copy.
#pragma once

#include <QByteArray>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

class TByteBuffer {
public:
    // Room for n more bytes at the end; Added(k) then keeps the first k.
    char* Room(size_t n)
    {
        if (size_ + n > bytes_.size()) bytes_.resize(std::max(bytes_.size() * 2, size_ + n + 4096));
        return bytes_.data() + size_;
    }
    void Added(size_t n) { size_ += n; }

    void Put(const char* s, size_t n)
    {
        std::memcpy(Room(n), s, n);
        size_ += n;
    }
    void Put(std::string_view s) { Put(s.data(), s.size()); }
    void Put(const QByteArray& b) { Put(b.constData(), size_t(b.size())); }
    template <size_t N>
    void Put(const char (&literal)[N])
    {
        Put(literal, N - 1);
    }
    void Put(char c)
    {
        *Room(1) = c;
        ++size_;
    }

    size_t Size() const { return size_; }
    bool Empty() const { return size_ == 0; }
    const char* Data() const { return bytes_.data(); }
    void Clear() { size_ = 0; }  // keeps the storage
    void Truncate(size_t n) { size_ = std::min(size_, n); }
    // The bytes without a copy, valid until the next change.
    QByteArray View() const { return QByteArray::fromRawData(bytes_.data(), qsizetype(size_)); }

private:
    std::vector<char> bytes_;
    size_t size_ = 0;
};
