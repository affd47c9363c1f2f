// Paradox tables through pxlib; see ParadoxTable.h.
//
// A blob field keeps, in its last 10 bytes, the blob's place in the blob
// file (4 bytes: the 4096-byte block, whose low byte is the slot within a
// block of small blobs or 0xFF for a blob of its own), its size (4 bytes)
// and a modification number (2 bytes); the bytes before them (the leader)
// repeat the blob's beginning. In the blob file a block of its own starts
// with type 2, its length in blocks (2 bytes), the blob's size (4) and the
// modification number (2), followed by the data; a block of small blobs
// (type 3) has a 12-byte header and a table of 64 five-byte slots whose
// first byte is the data's offset within the block in units of 16 bytes.
#include "ParadoxTable.h"

#include "CodePage.h"
#include "SarnError.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
extern "C" {
#include <paradox.h>
}
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>

namespace dbf {
namespace {

// pxlib is loaded when the first Paradox table is opened or created, not when
// the program starts: with the libraries it brings (libgsf, GIO, GObject and
// theirs) it made every start a tenth slower, runs that never see a Paradox
// table too.
struct TPxApi {
    // Each member holds the address of the pxlib function of the same name, bound by Px(). All of
    // them stay null when the library cannot be loaded, and Px() throws before any of them is
    // handed out.
    decltype(&::PX_GregorianToSdn) GregorianToSdn = nullptr;
    decltype(&::PX_SdnToGregorian) SdnToGregorian = nullptr;
    decltype(&::PX_close) Close = nullptr;
    decltype(&::PX_create_file) CreateFile = nullptr;
    decltype(&::PX_delete) Delete = nullptr;
    decltype(&::PX_delete_record) DeleteRecord = nullptr;
    decltype(&::PX_get_data_bcd) GetDataBcd = nullptr;
    decltype(&::PX_get_data_byte) GetDataByte = nullptr;
    decltype(&::PX_get_data_double) GetDataDouble = nullptr;
    decltype(&::PX_get_data_long) GetDataLong = nullptr;
    decltype(&::PX_get_data_short) GetDataShort = nullptr;
    decltype(&::PX_get_num_records) GetNumRecords = nullptr;
    decltype(&::PX_get_record2) GetRecord2 = nullptr;
    decltype(&::PX_insert_record) InsertRecord = nullptr;
    decltype(&::PX_new3) New3 = nullptr;
    decltype(&::PX_open_fp) OpenFp = nullptr;
    decltype(&::PX_put_data_bcd) PutDataBcd = nullptr;
    decltype(&::PX_set_blob_file) SetBlobFile = nullptr;
    decltype(&::PX_set_tablename) SetTablename = nullptr;
    decltype(&::PX_set_value) SetValue = nullptr;
    decltype(&::PX_update_record) UpdateRecord = nullptr;
    QString Error;  // why the library could not be used; empty when it can
};

// Loads libpx.so.0 and binds every entry the first time it is called. The lambda runs once, to
// initialise the static, so a failed load is not tried again, and every later call throws the same
// EDatabaseError. The library handle is never closed, so the bound addresses stay valid for the
// program's life.
const TPxApi& Px()
{
    static const TPxApi api = [] {
        TPxApi api;
        // RTLD_NOW resolves the library's own symbols at load time, so a broken install fails here
        // rather than in a later call. RTLD_LOCAL keeps its symbols out of the global namespace.
        void* lib = dlopen("libpx.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            const char* why = dlerror();
            api.Error = QStringLiteral("The Paradox table library (libpx.so.0) cannot be loaded: %1")
                            .arg(QString::fromLocal8Bit(why ? why : "not found"));
            return api;
        }
        // Casts dlsym's void* to the exact pointer type of the member it fills. Every entry is
        // still tried, but Error names only the first symbol that is missing.
        auto bind = [&](auto& entry, const char* name) {
            entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(dlsym(lib, name));
            if (!entry && api.Error.isEmpty())
                api.Error = QStringLiteral("The Paradox table library (libpx.so.0) lacks %1").arg(QLatin1String(name));
        };
            bind(api.GregorianToSdn, "PX_GregorianToSdn");
            bind(api.SdnToGregorian, "PX_SdnToGregorian");
            bind(api.Close, "PX_close");
            bind(api.CreateFile, "PX_create_file");
            bind(api.Delete, "PX_delete");
            bind(api.DeleteRecord, "PX_delete_record");
            bind(api.GetDataBcd, "PX_get_data_bcd");
            bind(api.GetDataByte, "PX_get_data_byte");
            bind(api.GetDataDouble, "PX_get_data_double");
            bind(api.GetDataLong, "PX_get_data_long");
            bind(api.GetDataShort, "PX_get_data_short");
            bind(api.GetNumRecords, "PX_get_num_records");
            bind(api.GetRecord2, "PX_get_record2");
            bind(api.InsertRecord, "PX_insert_record");
            bind(api.New3, "PX_new3");
            bind(api.OpenFp, "PX_open_fp");
            bind(api.PutDataBcd, "PX_put_data_bcd");
            bind(api.SetBlobFile, "PX_set_blob_file");
            bind(api.SetTablename, "PX_set_tablename");
            bind(api.SetValue, "PX_set_value");
            bind(api.UpdateRecord, "PX_update_record");
        return api;
    }();
    // Checked on each call, not just the first, so every caller gets an exception instead of a
    // null function pointer.
    if (!api.Error.isEmpty()) throw EDatabaseError(api.Error);
    return api;
}

constexpr long kSdnOfDayZero = 1721425;  // pxlib counts days from 1 January of year 1 as day 1
// Milliseconds in a day, used to split a timestamp into a day count and a time of day.
constexpr int64_t kMsPerDay = 86400000;

// Every error in this file goes through here, prefixed with the path written in the platform's
// separator style.
[[noreturn]] void Fail(const QString& fileName, const QString& what)
{
    throw EDatabaseError(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(fileName), what));
}

// Little-endian readers and writers for header, block and blob fields. They work byte by byte, so
// they depend neither on the host's byte order nor on alignment.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
void PutLe32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }
void PutLe16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }

// These are the five field types whose values live in the blob file behind a 10-byte tail.
// ReadBlob, PutBlob, Decode and WriteRecord's patch step all branch on this test.
bool IsBlobType(int t)
{
    return t == pxfMemoBLOb || t == pxfBLOb || t == pxfFmtMemoBLOb || t == pxfOLE || t == pxfGraphic;
}

// pxlib reports through this; the last error is kept for the exception.
struct TErrorSink {
    // Filled by ErrorHandler. Callers clear it before a pxlib call, so that a message in a failure
    // report belongs to that call.
    QString Last;
};

// Receives the sink pointer that was given to PX_new3 as user data. Warnings, and calls without a
// sink, are dropped. Each error overwrites the one before it, so only the latest is reported.
void ErrorHandler(pxdoc_t*, int type, const char* msg, void* data)
{
    if (type == PX_Warning || !data) return;
    static_cast<TErrorSink*>(data)->Last = QString::fromLocal8Bit(msg ? msg : "");
}

// The file beside `fileName` with another extension, found without regard
// to case; the exact name when there is none.
QString Sibling(const QString& fileName, const QString& ext, bool* exists = nullptr)
{
    const QFileInfo fi(fileName);
    const QDir dir = fi.absoluteDir();
    const QString want = fi.completeBaseName() + QLatin1Char('.') + ext;
    // Set to true early and reset only on the fall-through path, so both ways of finding the file
    // report true.
    if (exists) *exists = true;
    // The exact name is tried first, and only then is the directory listed and compared without
    // regard to case, so "orders.db" finds "ORDERS.MB".
    if (dir.exists(want)) return dir.filePath(want);
    for (const QString& e : dir.entryList(QDir::Files))
        if (e.compare(want, Qt::CaseInsensitive) == 0) return dir.filePath(e);
    if (exists) *exists = false;
    // With no match, the new name follows the case of the table's suffix: "ORDERS.DB" gives
    // "ORDERS.MB" and "orders.db" gives "orders.mb".
    return dir.filePath(fi.completeBaseName() + QLatin1Char('.') + (fi.suffix() == fi.suffix().toUpper() && !fi.suffix().isEmpty() ? ext.toUpper() : ext));
}

// Holds one pxval_t per field for PX_insert_record and PX_update_record. Each starts zeroed and
// marked null, so a field the writer skips reaches pxlib as null. Keep owns the bytes that string
// values point into, so it must outlive the pxlib call. The blocks come from calloc and are
// released with free.
struct TPxVals {
    pxdoc_t* Doc;
    std::vector<pxval_t*> V;
    std::vector<QByteArray> Keep;
    TPxVals(pxdoc_t* doc, size_t n) : Doc(doc), V(n, nullptr)
    {
        for (auto& v : V) {
            v = static_cast<pxval_t*>(std::calloc(1, sizeof(pxval_t)));
            v->isnull = 1;
        }
    }
    ~TPxVals()
    {
        for (auto* v : V) std::free(v);
    }
};

}  // namespace

namespace {

// Swallows pxlib's messages in the trial child, which has nowhere to report them.
void QuietHandler(pxdoc_t*, int, const char*, void*) {}

// pxlib walks a table's blocks when it opens it and trusts what it finds:
// fields of a damaged header can send it reading on without end. It opens
// the table once in a child process first; false, with the reason, when
// the child does not end within a minute or dies.
bool PxlibOpensInTime(const QString& fileName, QString* why)
{
    const TPxApi& api = Px();  // loaded before the child is made
    const QByteArray native = QFile::encodeName(fileName);
    const pid_t pid = ::fork();
    if (pid < 0) return true;  // no child to try it in: open as before
    // The child opens the table with a document of its own and leaves through _exit, so the
    // parent's exit handlers and buffered streams do not run in it. Whether the open succeeds does
    // not matter here, only that it ends.
    if (pid == 0) {
        if (FILE* fp = std::fopen(native.constData(), "rb")) {
            if (pxdoc_t* doc = api.New3(QuietHandler, nullptr, nullptr, nullptr, nullptr)) api.OpenFp(doc, fp);
        }
        ::_exit(0);
    }
    int status = 0;
    // Polls with a growing pause in microseconds (100, 200, 400 … up to 20000), so a quick open is
    // noticed within a fraction of a millisecond and a slow one costs about 50 polls a second.
    // waited sums the pauses, and 60,000,000 of them make the minute.
    for (long waited = 0, step = 100;; waited += step, step = std::min(step * 2, 20000L)) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        // A failed wait is treated like a clean open, and the table is then opened in this process
        // as usual.
        if (r < 0) return true;
        // Past the minute, the child is killed and then reaped, so no zombie is left behind.
        if (waited > 60L * 1000 * 1000) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            *why = QStringLiteral("the table is damaged: opening it does not end (its header or blocks do not hold together)");
            return false;
        }
        ::usleep(useconds_t(step));
    }
    // Only death by a signal counts as damage. A child that exits normally passes whatever its
    // code, because a table pxlib rejects is reported afterwards by OpenDoc, with pxlib's own
    // message.
    if (WIFSIGNALED(status)) {
        *why = QStringLiteral("the table is damaged: its header or blocks do not hold together (the table library stopped "
                              "on signal %1)")
                   .arg(WTERMSIG(status));
        return false;
    }
    return true;
}

}  // namespace

// ---- opening ---------------------------------------------------------------

bool TParadoxTable::LooksLikeParadox(const QString& fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray h = f.read(0x60);
    // The header is checked by offset: record length at 0 must be nonzero, header size at 2 at
    // least 0x58 and a multiple of 0x800, file type at 4 a DB type, block size at 5 from 1 to 32
    // KB. A header size of 0x800 passes; 0x900 fails.
    if (h.size() < 0x60) return false;
    const auto* p = reinterpret_cast<const uint8_t*>(h.constData());
    const int headerSize = Le16(p + 2);
    const uint8_t fileType = p[4];
    const uint8_t blockKb = p[5];
    return (fileType == pxfFileTypIndexDB || fileType == pxfFileTypNonIndexDB) && headerSize >= 0x58 &&
           (headerSize % 0x800) == 0 && blockKb >= 1 && blockKb <= 32 && Le16(p) > 0;
}

std::unique_ptr<TParadoxTable> TParadoxTable::Open(const QString& fileName, bool writable)
{
    std::unique_ptr<TParadoxTable> t(new TParadoxTable);
    t->fileName_ = fileName;
    // The checks run from the cheapest to the costliest: existence, the header signature, the
    // block chain in this process, the trial open in a child, and only then the real open. Any
    // failure throws through Fail, and the unique_ptr frees the partly built table.
    if (!QFileInfo(fileName).isFile()) Fail(fileName, QStringLiteral("the table does not exist"));
    // When the signature fails, the header is read again only to put its raw numbers into the
    // message.
    if (!LooksLikeParadox(fileName)) {
        QFile f(fileName);
        const QByteArray h = f.open(QIODevice::ReadOnly) ? f.read(0x60) : QByteArray();
        if (h.size() < 0x60)
            Fail(fileName, QStringLiteral("not a Paradox table: the file ends inside its header (%1 bytes)").arg(h.size()));
        const auto* p = reinterpret_cast<const uint8_t*>(h.constData());
        Fail(fileName, QStringLiteral("not a Paradox table: its header is damaged or of another kind of file (record "
                                      "length %1, header size %2, file type %3, block size %4 KB)")
                           .arg(Le16(p))
                           .arg(Le16(p + 2))
                           .arg(p[4])
                           .arg(p[5]));
    }
    // Write access is asked for only when the file's permissions allow it. OpenDoc may still drop
    // it if the file cannot be opened with r+b.
    t->writable_ = writable && QFileInfo(fileName).isWritable();
    // Tried in a child once, when the table is first opened (not on every
    // reopening after a write).
    CheckBlocks(fileName);
    if (QString why; !PxlibOpensInTime(fileName, &why)) Fail(fileName, why);
    t->OpenDoc();
    return t;
}

// A transaction still open at destruction is rolled back, restoring the files to their state
// before its first write. Errors are swallowed because a destructor must not throw, and the
// document is closed either way.
TParadoxTable::~TParadoxTable()
{
    if (inTransaction_) {
        try { Rollback(); } catch (...) {}
    }
    CloseDoc();
}

namespace {
// State kept outside pxlib for each document: the FILE it reads and writes through, and the sink
// its error handler fills. It lives on the heap, so the sink's address, which pxlib holds, stays
// fixed while the map changes.
struct TDocState {
    FILE* Fp = nullptr;
    TErrorSink Sink;
};
// Maps each open pxlib document to its state; OpenDoc adds an entry, and CloseDoc frees and
// removes it. One map serves every table in the process.
std::map<const px_doc*, TDocState*>& States()
{
    static std::map<const px_doc*, TDocState*> s;
    return s;
}
}  // namespace

// Opens the table through pxlib and rebuilds everything taken from the header: fields and offsets,
// record length, code page, blob and index siblings, the read-only reason, and the size and time
// that Refresh compares with. It runs after every close (commit, restore, patching, refresh), and
// the block check runs with it each time.
void TParadoxTable::OpenDoc()
{
    CheckBlocks(fileName_);
    auto* state = new TDocState;
    const QByteArray native = QFile::encodeName(fileName_);
    // If the file cannot be opened for writing, the table becomes read-only, and readOnlyWhy_
    // below says so.
    state->Fp = std::fopen(native.constData(), writable_ ? "r+b" : "rb");
    if (!state->Fp && writable_) {
        writable_ = false;
        state->Fp = std::fopen(native.constData(), "rb");
    }
    if (!state->Fp) {
        delete state;
        Fail(fileName_, QStringLiteral("cannot open the table: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
    pxdoc_t* doc = Px().New3(ErrorHandler, nullptr, nullptr, nullptr, &state->Sink);
    // On failure, pxlib's last message, if there is one, goes into the report. The document, the
    // FILE and the state are released first, since nothing else owns them yet.
    if (!doc || Px().OpenFp(doc, state->Fp) < 0) {
        const QString why = state->Sink.Last;
        if (doc) Px().Delete(doc);
        std::fclose(state->Fp);
        delete state;
        Fail(fileName_, QStringLiteral("not a readable Paradox table%1").arg(why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why)));
    }
    // Registered only after a successful open, so CloseDoc never finds a half-made state.
    doc_ = doc;
    States()[doc_] = state;

    const pxhead_t* h = doc->px_head;
    version_ = h->px_fileversion;
    recLen_ = h->px_recordsize;
    fields_.clear();
    hasBlobs_ = false;
    int offset = 0;
    // Offsets are the running sum of lengths in header order: fields of 4, 8 and 10 bytes sit at
    // 0, 4 and 12.
    for (int i = 0; i < h->px_numfields; ++i) {
        const pxfield_t& pf = h->px_fields[i];
        TParadoxField f;
        f.Name = QString::fromLatin1(pf.px_fname ? pf.px_fname : "");
        f.Type = uint8_t(pf.px_ftype);
        f.Length = pf.px_flen;
        f.Decimals = pf.px_fdc;
        f.Offset = offset;
        offset += f.Length;
        if (IsBlobType(f.Type)) hasBlobs_ = true;
        fields_.push_back(f);
    }
    // A header whose fields run past the record length, or that has no fields, is refused after
    // closing, since Decode would read beyond the record.
    if (offset > recLen_ || fields_.empty()) {
        CloseDoc();
        Fail(fileName_, QStringLiteral("the fields do not fit the record length %1").arg(recLen_));
    }
    // A code page of 0 in the header means 437. A number the codepage module does not know falls
    // back to 1252, so text conversion always has a code page to use.
    const int cp = h->px_doscodepage;
    codePage_ = cp > 0 ? QString::number(cp) : QStringLiteral("437");
    if (!codepage::IsKnown(codePage_)) codePage_ = QStringLiteral("1252");

    // Siblings that are missing are kept as empty names: ReadFiles skips them, and ReadBlob and
    // PutBlob report the blob file as missing.
    bool exists = false;
    blobName_ = Sibling(fileName_, QStringLiteral("mb"), &exists);
    if (!exists) blobName_.clear();
    indexName_ = Sibling(fileName_, QStringLiteral("px"), &exists);
    if (!exists) indexName_.clear();

    // Only the first reason found is kept, in the order keyed, encrypted, write-protected, not
    // writable, blob file missing. An empty reason means writes are allowed.
    readOnlyWhy_.clear();
    if (h->px_filetype == pxfFileTypIndexDB || h->px_primarykeyfields > 0)
        readOnlyWhy_ = QStringLiteral("the table is keyed (it has a primary index), and keyed Paradox tables can only be read");
    else if (h->px_encryption != 0)
        readOnlyWhy_ = QStringLiteral("the table is encrypted, and encrypted Paradox tables can only be read");
    else if (h->px_writeprotected)
        readOnlyWhy_ = QStringLiteral("the table is write-protected");
    else if (!writable_)
        readOnlyWhy_ = QStringLiteral("the table is read-only");
    else if (hasBlobs_ && blobName_.isEmpty())
        readOnlyWhy_ = QStringLiteral("the blob file %1 is missing").arg(QFileInfo(fileName_).completeBaseName() + QStringLiteral(".mb"));

    // The size, and the modification time in nanoseconds, let Refresh notice another writer. If
    // stat fails, both keep their earlier values.
    struct stat st {};
    if (::stat(QFile::encodeName(fileName_).constData(), &st) == 0) {
        fileSize_ = st.st_size;
        fileTime_ = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
}

// pxlib reads the records the header counts whether or not the file holds
// them (a short read gives zeros or half a record), and follows the chain
// of data blocks without looking back (a chain that runs in a circle never
// ends): before pxlib opens the table, the chain must run from the first
// block to its end without coming back, within the file, and its blocks
// must hold every record the header counts, each whole. The header's
// fields are read from its bytes: record length at 0, header size at 2,
// block size in KB at 5, records at 6, blocks in use at 12, first block at
// 14.
void TParadoxTable::CheckBlocks(const QString& fileName)
{
    // If the file cannot be read or its header is short, the check is left to the other checks and
    // to pxlib.
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) return;
    const QByteArray head = f.read(0x60);
    if (head.size() < 0x60) return;
    const auto* p = reinterpret_cast<const uint8_t*>(head.constData());
    // The block size byte counts kilobytes, so a byte of 2 gives 2048.
    const int64_t recLen = Le16(p), headerSize = Le16(p + 2), blockSize = int64_t(p[5]) * 1024;
    const int64_t total = int64_t(uint32_t(p[6] | p[7] << 8 | p[8] << 16 | uint32_t(p[9]) << 24));
    const uint32_t first = Le16(p + 14);
    // Zero values would divide by zero below. OpenDoc calls this too, and not only after
    // LooksLikeParadox has run.
    if (recLen <= 0 || blockSize <= 0) return;
    const int64_t size = f.size();
    // Reports the first record the file cannot hold whole, numbered from 1, together with the
    // header's count and the file size.
    auto cut = [&](int64_t record) {
        Fail(fileName, QStringLiteral("the file ends inside record %1 of the %2 its header counts (it is cut short "
                                      "at %3 bytes); no record from there on can be read")
                           .arg(record)
                           .arg(total)
                           .arg(size));
    };
    // Blocks the file has room for, and those already passed.
    const int64_t room = size > headerSize ? (size - headerSize + blockSize - 1) / blockSize : 0;
    // One flag per possible block number. Next-block fields are 2 bytes wide, so 65536 slots cover
    // all of them, and room caps the vector for small files. A block past room is refused before
    // seen is indexed.
    std::vector<bool> seen(size_t(std::min<int64_t>(room, 65536)) + 1, false);
    int64_t counted = 0;
    // Walks the chain from the header's first block until a next-block field of 0. With a
    // 2048-byte header, 2 KB blocks and a 7000-byte file, room is (4952 + 2047) / 2048 = 3. A
    // partly filled last block still counts, and block 4 lies past the end.
    for (uint32_t block = first; block != 0;) {
        // A block past the end is reported as a cut-short file while records are still owed, and
        // otherwise as a broken chain.
        if (int64_t(block) > room) {
            if (counted < total) cut(counted + 1);
            Fail(fileName, QStringLiteral("the chain of data blocks leads past the end of the file (to block %1)").arg(block));
        }
        if (seen[block]) Fail(fileName, QStringLiteral("the chain of data blocks is damaged: it comes back to block %1").arg(block));
        seen[block] = true;
        // Block 1 starts right after the header. Each block opens with 6 bytes: the next block at
        // 0, and at 4 a signed value from which its record count comes.
        const int64_t pos = headerSize + int64_t(block - 1) * blockSize;
        uint8_t bh[6];
        if (pos + 6 > size || !f.seek(pos) || f.read(reinterpret_cast<char*>(bh), 6) != 6) cut(counted + 1);
        const int16_t add = int16_t(Le16(bh + 4));
        // A value of 200 with 100-byte records counts 200 / 100 + 1 = 3 records; a negative value
        // counts none.
        const int64_t n = add >= 0 ? add / recLen + 1 : 0;
        // The records must fit behind the 6-byte block header: a 2048-byte block holds at most 20
        // records of 100 bytes.
        if (n * recLen > blockSize - 6)
            Fail(fileName, QStringLiteral("data block %1 claims more records than it can hold").arg(block));
        // When a block's records run past the end, the first record that is not whole comes from
        // the bytes left: with 250 bytes after the block header and 100-byte records, counted + 3
        // is named.
        if (pos + 6 + n * recLen > size) cut(counted + (size - pos - 6) / recLen + 1);
        counted += n;
        block = Le16(bh);
    }
    // More records than the header counts are allowed; fewer are refused, because pxlib would read
    // the missing ones as zeros.
    if (counted < total)
        Fail(fileName, QStringLiteral("its header counts %1 records, but its data blocks hold %2").arg(total).arg(counted));
}

// Close comes before Delete, and the FILE is closed only after both, because pxlib writes through
// it when the table is closed.
void TParadoxTable::CloseDoc()
{
    // Closing twice does nothing, because doc_ is null after the first close.
    if (!doc_) return;
    auto it = States().find(doc_);
    TDocState* state = it == States().end() ? nullptr : it->second;
    Px().Close(doc_);
    Px().Delete(doc_);
    if (state) {
        std::fclose(state->Fp);
        delete state;
        States().erase(it);
    }
    doc_ = nullptr;
}

// A missing document, or a negative count from pxlib, reads as 0.
uint32_t TParadoxTable::RecordCount() const
{
    const int n = doc_ ? Px().GetNumRecords(doc_) : 0;
    return n > 0 ? uint32_t(n) : 0;
}

// Maps field types to SQL-style names. Blob types other than memos and graphics, and any type not
// listed, report as BLOB. BCD shows 32 digits with the field's decimals, the same limit
// WriteRecord enforces.
QString TParadoxTable::DeclaredType(const TParadoxField& f)
{
    switch (f.Type) {
    case pxfAlpha: return QStringLiteral("VARCHAR(%1)").arg(f.Length);
    case pxfDate: return QStringLiteral("DATE");
    case pxfShort: return QStringLiteral("SMALLINT");
    case pxfLong: case pxfAutoInc: return QStringLiteral("INTEGER");
    case pxfCurrency: return QStringLiteral("MONEY");
    case pxfNumber: return QStringLiteral("DOUBLE");
    case pxfLogical: return QStringLiteral("BOOLEAN");
    case pxfMemoBLOb: case pxfFmtMemoBLOb: return QStringLiteral("TEXT");
    case pxfGraphic: return QStringLiteral("GRAPHIC");
    case pxfTime: return QStringLiteral("TIME");
    case pxfTimestamp: return QStringLiteral("TIMESTAMP");
    case pxfBCD: return QStringLiteral("NUMERIC(32,%1)").arg(f.Decimals);
    case pxfBytes: return QStringLiteral("BINARY(%1)").arg(f.Length);
    default: return QStringLiteral("BLOB");
    }
}

// ---- reading ---------------------------------------------------------------

void TParadoxTable::ReadRecord(uint32_t pos, std::vector<uint8_t>& buffer) const
{
    // pos is zero-based, while messages number records from 1. The buffer is zeroed to the record
    // length first, so a short read leaves no earlier bytes in it.
    buffer.assign(size_t(recLen_), 0);
    int deleted = 0;
    pxdatablockinfo_t info {};
    if (!Px().GetRecord2(doc_, int(pos), reinterpret_cast<char*>(buffer.data()), &deleted, &info))
        Fail(fileName_, QStringLiteral("cannot read record %1").arg(pos + 1));
    // pxlib hands over whatever a short read left (zeros, or half a record)
    // for records the header counts past the file's end.
    int64_t size = fileSize_;
    // recordpos is the record's offset in the file as pxlib reports it. The cached size is tried
    // first, so ordinary reads need no system call.
    if (info.recordpos < 0 || int64_t(info.recordpos) + recLen_ > size) {
        // Records this connection appended lie past the size seen at
        // opening: ask the file itself.
        auto it = States().find(doc_);
        struct stat st {};
        // Flushing first makes bytes still in the FILE's buffer count toward the size fstat
        // reports.
        if (it != States().end() && it->second->Fp && std::fflush(it->second->Fp) == 0 &&
            ::fstat(fileno(it->second->Fp), &st) == 0)
            size = st.st_size;
    }
    if (info.recordpos < 0 || int64_t(info.recordpos) + recLen_ > size)
        Fail(fileName_, QStringLiteral("the file ends before the end of record %1 (the header counts %2 records; "
                                       "the file is cut short at %3 bytes)")
                            .arg(pos + 1)
                            .arg(RecordCount())
                            .arg(size));
}

// Pure ASCII is passed through unchanged. Any byte of 0x80 or more sends the whole value through
// codepage::Decode into UTF-8.
std::string TParadoxTable::TextFromBytes(const QByteArray& bytes) const
{
    bool ascii = true;
    for (char c : bytes) if (uint8_t(c) >= 0x80) { ascii = false; break; }
    if (ascii) return bytes.toStdString();
    return codepage::Decode(bytes, codePage_).toUtf8().toStdString();
}

// The reverse for writing: the caller's UTF-8 is converted into the table's code page.
QByteArray TParadoxTable::BytesFromText(const std::string& utf8) const
{
    return codepage::Encode(QString::fromStdString(utf8), codePage_);
}

// p points at the field inside the record. Its last 10 bytes hold the place, the size and the
// modification number.
QByteArray TParadoxTable::ReadBlob(const TParadoxField& f, const uint8_t* p) const
{
    const int leader = f.Length - 10;
    const uint8_t* tail = p + leader;
    const uint32_t offset = Le32(tail);
    const uint32_t size = Le32(tail + 4);
    // A size of 0 is an empty value, whatever the other bytes say; Decode turns it into null.
    if (size == 0) return QByteArray();
    // A place of 0 means the whole value sits in the leader. A size larger than the leader is
    // refused, so nothing is read past the field.
    if (offset == 0) {
        if (int64_t(size) > leader) Fail(fileName_, QStringLiteral("the blob of the field %1 is damaged").arg(f.Name));
        return QByteArray(reinterpret_cast<const char*>(p), qsizetype(size));
    }
    if (blobName_.isEmpty())
        Fail(fileName_, QStringLiteral("the blob file %1 is missing").arg(QFileInfo(fileName_).completeBaseName() + QStringLiteral(".mb")));
    // The blob file is opened anew for each value, so nothing of it is held between reads.
    QFile mb(blobName_);
    if (!mb.open(QIODevice::ReadOnly)) Fail(blobName_, QStringLiteral("cannot open the blob file"));
    // The low byte is the slot, and the rest is the byte offset of the 4096-byte block. A place of
    // 0x3005 reads slot 5 of the block at 0x3000; 0x20FF reads the blob of its own at 0x2000.
    const int64_t block = offset & 0xFFFFFF00u;
    const uint32_t slot = offset & 0xFFu;
    auto damaged = [&] {
        Fail(blobName_, QStringLiteral("the blob at %1 of the field %2 lies outside the blob file or is damaged").arg(offset).arg(f.Name));
    };
    if (block + 12 > mb.size() || !mb.seek(block)) damaged();
    const QByteArray head = mb.read(12);
    if (head.size() < 12) damaged();
    const auto* hp = reinterpret_cast<const uint8_t*>(head.constData());
    int64_t dataAt = 0;
    if (slot == 0xFF) {
        if (hp[0] != 2) damaged();
        // The data of a block of its own follows its 9-byte header: type 1 byte, length 2, size 4,
        // modification number 2.
        dataAt = block + 9;
    } else {
        // A block of small blobs has 64 slots. A table entry's first byte times 16 gives the
        // data's offset, so a byte of 5 puts the data 80 bytes into the block.
        if (hp[0] != 3 || slot >= 64) damaged();
        if (!mb.seek(block + 12 + int64_t(slot) * 5)) damaged();
        const QByteArray entry = mb.read(5);
        if (entry.size() < 5) damaged();
        dataAt = block + int64_t(uint8_t(entry[0])) * 16;
    }
    // Every read is checked against the file size first, so a damaged place gives an error rather
    // than a short value.
    if (dataAt + int64_t(size) > mb.size() || !mb.seek(dataAt)) damaged();
    QByteArray data = mb.read(qint64(size));
    if (data.size() != qsizetype(size)) damaged();
    return data;
}

// Fills out from the field's bytes in the raw record. out starts as null, and each case leaves it
// null when the field is empty or pxlib cannot read it.
void TParadoxTable::Decode(const TParadoxField& f, const uint8_t* record, TValue& out) const
{
    out.Kind = TValue::vkNull;
    out.Bytes.clear();
    auto* p = const_cast<char*>(reinterpret_cast<const char*>(record + f.Offset));
    // A NULL of a fixed-size field is all zero bytes (pxlib's number readers
    // do not all say so).
    switch (f.Type) {
    case pxfDate: case pxfTime: case pxfTimestamp: case pxfShort: case pxfLong: case pxfAutoInc: case pxfCurrency:
    case pxfNumber: case pxfLogical: case pxfBCD: {
        bool any = false;
        for (int i = 0; i < f.Length && !any; ++i) any = p[i] != 0;
        if (!any) return;
        break;
    }
    default: break;
    }
    switch (f.Type) {
    case pxfAlpha: {
        // Alpha fields are padded with zero bytes. The text ends at the first zero or at the
        // field's length, and empty text is null.
        int n = 0;
        while (n < f.Length && p[n] != 0) ++n;
        if (n == 0) return;
        out.Kind = TValue::vkText;
        out.Bytes = TextFromBytes(QByteArray(p, n));
        return;
    }
    case pxfDate: case pxfTime: case pxfTimestamp: {
        int64_t days = 0, ms = 0;
        // A timestamp is a double of milliseconds counted from day zero. A date holds days and a
        // time holds milliseconds since midnight, each as a 4-byte long.
        if (f.Type == pxfTimestamp) {
            double v = 0;
            if (Px().GetDataDouble(doc_, p, 8, &v) <= 0) return;
            // For example, 730000 × 86400000 + 45296789 splits into 730000 days and 45296789 ms.
            const int64_t total = int64_t(std::llround(v));
            days = total / kMsPerDay;
            ms = total % kMsPerDay;
        } else {
            long v = 0;
            if (Px().GetDataLong(doc_, p, 4, &v) <= 0) return;
            if (f.Type == pxfDate) days = v;
            else ms = v;
        }
        char buf[48];
        int n = 0;
        // With ms = 45296789, h is 12, mi 34, s 56 and z 789, giving "12:34:56.789". Milliseconds
        // are written only when nonzero.
        const int h = int(ms / 3600000), mi = int(ms / 60000 % 60), s = int(ms / 1000 % 60), z = int(ms % 1000);
        if (f.Type == pxfTime) {
            n = z ? std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", h, mi, s, z)
                  : std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", h, mi, s);
        } else {
            int y = 0, mo = 0, d = 0;
            // Adding kSdnOfDayZero turns the day count into the serial day number the calendar
            // converter takes, so day 1 becomes 1 January of year 1.
            Px().SdnToGregorian(long(days) + kSdnOfDayZero, &y, &mo, &d);
            if (f.Type == pxfDate) n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, mo, d);
            else n = z ? std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, mo, d, h, mi, s, z)
                       : std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
        }
        out.Kind = TValue::vkText;
        out.Bytes.assign(buf, size_t(n));
        return;
    }
    case pxfShort: {
        short v = 0;
        if (Px().GetDataShort(doc_, p, 2, &v) <= 0) return;
        out.Kind = TValue::vkInt;
        out.Int = v;
        return;
    }
    case pxfLong: case pxfAutoInc: {
        long v = 0;
        if (Px().GetDataLong(doc_, p, 4, &v) <= 0) return;
        out.Kind = TValue::vkInt;
        out.Int = v;
        return;
    }
    case pxfCurrency: case pxfNumber: {
        double v = 0;
        if (Px().GetDataDouble(doc_, p, 8, &v) <= 0) return;
        out.Kind = TValue::vkDouble;
        out.Double = v;
        return;
    }
    case pxfLogical: {
        char v = 0;
        if (Px().GetDataByte(doc_, p, 1, &v) <= 0) return;
        out.Kind = TValue::vkInt;
        // Any nonzero byte reads as 1, so all true values compare equal.
        out.Int = v != 0 ? 1 : 0;
        return;
    }
    case pxfBCD: {
        char* s = nullptr;
        // pxlib allocates the text, and it is released through the document's own free function on
        // every path.
        const int rc = Px().GetDataBcd(doc_, reinterpret_cast<unsigned char*>(p), f.Decimals, &s);
        if (rc <= 0 || !s) {
            if (s) doc_->free(doc_, s);
            return;
        }
        const QString text = QString::fromLatin1(s).trimmed();
        doc_->free(doc_, s);
        bool ok = false;
        // With no decimals, a value that fits in 64 bits comes out as an integer. Otherwise it
        // comes out as a double, and text that is neither stays text.
        if (f.Decimals == 0) {
            const qlonglong i = text.toLongLong(&ok);
            if (ok) { out.Kind = TValue::vkInt; out.Int = i; return; }
        }
        const double d = text.toDouble(&ok);
        if (ok) { out.Kind = TValue::vkDouble; out.Double = d; }
        else { out.Kind = TValue::vkText; out.Bytes = text.toStdString(); }
        return;
    }
    case pxfBytes: {
        // A Bytes field is null only when every byte is zero. Otherwise all f.Length bytes are
        // returned, trailing zeros included.
        bool any = false;
        for (int i = 0; i < f.Length && !any; ++i) any = p[i] != 0;
        if (!any) return;
        out.Kind = TValue::vkBlob;
        out.Bytes.assign(p, size_t(f.Length));
        return;
    }
    default:
        // Blob fields shorter than the 10-byte tail cannot be read and fall through to the error
        // below.
        if (IsBlobType(f.Type) && f.Length >= 10) {
            const QByteArray data = ReadBlob(f, record + f.Offset);
            if (data.isEmpty()) return;
            if (f.Type == pxfMemoBLOb || f.Type == pxfFmtMemoBLOb) {
                // Memo text loses its trailing zero bytes before code page conversion; other blobs
                // keep their bytes exactly.
                QByteArray text = data;
                while (!text.isEmpty() && text.back() == '\0') text.chop(1);
                out.Kind = TValue::vkText;
                out.Bytes = TextFromBytes(text);
            } else {
                out.Kind = TValue::vkBlob;
                out.Bytes = data.toStdString();
            }
            return;
        }
        Fail(fileName_, QStringLiteral("the field %1 has the type %2, which cannot be read").arg(f.Name).arg(f.Type));
    }
}

// Reopens when the file's size or modification time differs from what OpenDoc saw, so another
// writer's changes become visible. Inside a transaction it does nothing, since snapshots and
// writes rely on the document already open. generation_ rises on every refresh, restore, commit
// and write.
void TParadoxTable::Refresh()
{
    if (inTransaction_) return;
    struct stat st {};
    if (::stat(QFile::encodeName(fileName_).constData(), &st) != 0) return;
    const int64_t t = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (st.st_size == fileSize_ && t == fileTime_) return;
    CloseDoc();
    OpenDoc();
    ++generation_;
}

// ---- writing ---------------------------------------------------------------

void TParadoxTable::CheckWritable() const
{
    // The read-only reason is checked before the transaction, so a read-only table always reports
    // why it cannot be written.
    if (!readOnlyWhy_.isEmpty()) Fail(fileName_, readOnlyWhy_);
    if (!inTransaction_) Fail(fileName_, QStringLiteral("write outside a transaction"));
}

// Reads the whole table, blob and index files into memory, keyed by path. Empty sibling names are
// skipped, and a file that cannot be read fails.
std::map<QString, QByteArray> TParadoxTable::ReadFiles() const
{
    std::map<QString, QByteArray> files;
    for (const QString& name : {fileName_, blobName_, indexName_}) {
        if (name.isEmpty()) continue;
        QFile f(name);
        if (!f.open(QIODevice::ReadOnly)) Fail(name, QStringLiteral("cannot read the file: %1").arg(f.errorString()));
        files[name] = f.readAll();
    }
    return files;
}

void TParadoxTable::Restore(const std::map<QString, QByteArray>& files)
{
    // The document is closed first, so a later close cannot write pxlib's cached block over the
    // restored bytes.
    CloseDoc();
    QString failed;
    for (const auto& [name, bytes] : files) {
        QFile f(name);
        // resize cuts off whatever grew after the copy, such as appended records or blobs added to
        // the blob file. Every file is tried even after one fails, and the last name that failed
        // is reported after the table is reopened.
        if (!f.open(QIODevice::ReadWrite) || f.write(bytes) != bytes.size() || !f.resize(bytes.size()) || !f.flush())
            failed = name;
    }
    OpenDoc();
    ++generation_;
    if (!failed.isEmpty()) Fail(failed, QStringLiteral("cannot restore the file"));
}

// Only the transaction's first write copies the files. Later writes find dirty_ set, so original_
// keeps the state from before any change.
void TParadoxTable::Snapshot()
{
    if (dirty_) return;
    original_ = ReadFiles();
    dirty_ = true;
}

// A read-only table fails before any transaction starts, and a nested Begin is ignored. Refresh
// runs first, so the transaction starts from the file's current content.
void TParadoxTable::Begin()
{
    if (!readOnlyWhy_.isEmpty()) Fail(fileName_, readOnlyWhy_);
    if (inTransaction_) return;
    Refresh();
    inTransaction_ = true;
    dirty_ = false;
    original_.clear();
    marks_.clear();
}

// A mark taken before any write holds no files; rolling back to it restores original_. After a
// write, the document is closed and reopened first, so pxlib's cached block is on disk when the
// files are copied.
void TParadoxTable::Savepoint(int level)
{
    if (!inTransaction_) return;
    TMark m{level, dirty_, {}};
    if (dirty_) {
        CloseDoc();
        OpenDoc();
        m.Files = ReadFiles();
    }
    marks_.push_back(std::move(m));
}

// Drops the mark at this level and every deeper one, leaving the files as they are.
void TParadoxTable::Release(int level)
{
    while (!marks_.empty() && marks_.back().Level >= level) marks_.pop_back();
}

// Marks deeper than level are dropped, but the one at level stays, so the same savepoint can be
// rolled back to again. A level with no mark does nothing.
void TParadoxTable::RollbackTo(int level)
{
    if (!inTransaction_) return;
    while (!marks_.empty() && marks_.back().Level > level) marks_.pop_back();
    if (marks_.empty() || marks_.back().Level != level) return;
    const TMark& m = marks_.back();
    // dirty_ stays set after either restore, so a later Rollback still restores original_.
    if (m.Dirty) Restore(m.Files);
    else if (dirty_) Restore(original_);
}

void TParadoxTable::Rollback()
{
    // The flags are reset before restoring, so a Restore that throws still leaves no transaction
    // open for the destructor to roll back again.
    if (!inTransaction_) return;
    inTransaction_ = false;
    marks_.clear();
    if (dirty_) {
        dirty_ = false;
        Restore(original_);
    }
    original_.clear();
}

// Nothing is copied back. Committing drops the copy and the marks, and after writes it reopens the
// table, so the header and last block reach the disk and the size and time Refresh compares are
// current.
void TParadoxTable::Commit()
{
    if (!inTransaction_) return;
    inTransaction_ = false;
    marks_.clear();
    original_.clear();
    if (dirty_) {
        dirty_ = false;
        CloseDoc();  // pxlib writes its header and the last block when the table is closed
        OpenDoc();
        ++generation_;
    }
}

// Writes one value into a new block of its own at the end of the blob file, and fills dst, the
// field's bytes in the record, with the leader and the 10-byte tail. Nulls and empty values leave
// the field all zero, which ReadBlob reads as size 0.
void TParadoxTable::PutBlob(const TParadoxField& f, const TValue& v, uint8_t* dst)
{
    std::memset(dst, 0, size_t(f.Length));
    if (v.Kind == TValue::vkNull) return;
    QByteArray data;
    const bool text = f.Type == pxfMemoBLOb || f.Type == pxfFmtMemoBLOb;
    // Numbers are stored as their text, and memo text is converted to the table's code page.
    // Anything else keeps its bytes as they are.
    if (v.Kind == TValue::vkInt) data = QByteArray::number(qlonglong(v.Int));
    else if (v.Kind == TValue::vkDouble) data = QByteArray::number(v.Double, 'g', 15);
    else if (text && v.Kind == TValue::vkText) data = BytesFromText(v.Bytes);
    else data = QByteArray(v.Bytes.data(), qsizetype(v.Bytes.size()));
    if (data.isEmpty()) return;
    if (blobName_.isEmpty())
        Fail(fileName_, QStringLiteral("the blob file %1 is missing").arg(QFileInfo(fileName_).completeBaseName() + QStringLiteral(".mb")));
    QFile mb(blobName_);
    if (!mb.open(QIODevice::ReadWrite)) Fail(blobName_, QStringLiteral("cannot open the blob file: %1").arg(mb.errorString()));
    // The block starts at the file size rounded up to 4096, so a 5000-byte file puts it at 8192.
    // Its length counts the 9-byte header: 4087 bytes of data fill one block, while 4088 need two.
    const int64_t block = (mb.size() + 4095) / 4096 * 4096;
    const int64_t blocks = (int64_t(data.size()) + 9 + 4095) / 4096;
    // The length must fit its 2-byte field, and the block's end must not pass 0xFFFFFF00, so the
    // place, with 0xFF in its low byte, still fits in 4 bytes.
    if (blocks > 0xFFFF || block + blocks * 4096 > int64_t(0xFFFFFF00u))
        Fail(blobName_, QStringLiteral("the value of the field %1 does not fit the blob file").arg(f.Name));
    QByteArray bytes(qsizetype(blocks * 4096), '\0');
    auto* b = reinterpret_cast<uint8_t*>(bytes.data());
    b[0] = 2;
    PutLe16(b + 1, uint32_t(blocks));
    PutLe32(b + 3, uint32_t(data.size()));
    // Every value written here gets modification number 1, in the block header and in the tail
    // alike.
    PutLe16(b + 7, 1);
    std::memcpy(b + 9, data.constData(), size_t(data.size()));
    if (!mb.seek(block) || mb.write(bytes) != bytes.size() || !mb.flush())
        Fail(blobName_, QStringLiteral("cannot write the blob file: %1").arg(mb.errorString()));
    const int leader = f.Length - 10;
    // The leader repeats as much of the value's beginning as fits; a shorter value leaves the rest
    // zero.
    std::memcpy(dst, data.constData(), size_t(std::min<qsizetype>(leader, data.size())));
    // A low byte of 0xFF marks a block of its own, which is what ReadBlob expects.
    PutLe32(dst + leader, uint32_t(block) | 0xFFu);
    PutLe32(dst + leader + 4, uint32_t(data.size()));
    PutLe16(dst + leader + 8, 1);
}

// Builds pxlib's value array from the caller's values and has pxlib insert or update the record,
// then writes BCD values and blob pointers straight into the file. Append passes pos -1; otherwise
// pos is the zero-based record to replace. keep marks blob fields whose old bytes stay.
void TParadoxTable::WriteRecord(int pos, const std::vector<TValue>& values, bool append, uint32_t* outPos,
                                const std::vector<bool>& keep)
{
    // The checks come first and the copy second, so the copy holds the files as they were before
    // this write.
    CheckWritable();
    Snapshot();
    // Blob fields the statement leaves alone keep their bytes (and their
    // place in the blob file).
    std::vector<uint8_t> old;
    // The old record is read only when updating with a keep list.
    if (!append && !keep.empty()) ReadRecord(uint32_t(pos), old);
    TPxVals vals(doc_, fields_.size());
    bool patched = false;
    std::map<size_t, QByteArray> bcd;
    for (size_t i = 0; i < fields_.size(); ++i) {
        const TParadoxField& f = fields_[i];
        // Fields past the end of values are written as null.
        static const TValue kNull;
        const TValue& v = i < values.size() ? values[i] : kNull;
        pxval_t* x = vals.V[i];
        x->type = f.Type;
        // A kept blob reaches pxlib as null, and its old bytes are put back in the patch step.
        if (!old.empty() && i < keep.size() && keep[i] && IsBlobType(f.Type)) {
            patched = true;
            continue;
        }
        if (v.Kind == TValue::vkNull) continue;
        // The text form is trimmed once, and every type's parsing uses it.
        const QString s = QString::fromStdString(v.Bytes).trimmed();
        auto notA = [&](const QString& kind) {
            Fail(fileName_, QStringLiteral("the value \"%1\" of the field %2 is not %3").arg(QString::fromStdString(v.Bytes.substr(0, 40)), f.Name, kind));
        };
        auto tooBig = [&](const QString& what) {
            Fail(fileName_, QStringLiteral("the value %1 does not fit the field %2 (%3)").arg(what, f.Name, DeclaredType(f)));
        };
        // Integers and doubles pass through. Text may use a decimal comma, so "3,5" gives 3.5, and
        // anything that is not a finite number is refused.
        auto number = [&]() -> double {
            if (v.Kind == TValue::vkInt) return double(v.Int);
            if (v.Kind == TValue::vkDouble) return v.Double;
            bool ok = false;
            QString t = s;
            t.replace(QLatin1Char(','), QLatin1Char('.'));
            const double d = t.toDouble(&ok);
            if (!ok || !std::isfinite(d)) notA(QStringLiteral("a number"));
            return d;
        };
        switch (f.Type) {
        case pxfAlpha: {
            // Numbers become text. The length is measured after code page conversion, and an empty
            // result stays null.
            QByteArray b = v.Kind == TValue::vkInt ? QByteArray::number(qlonglong(v.Int))
                         : v.Kind == TValue::vkDouble ? QByteArray::number(v.Double, 'g', 15)
                                                      : BytesFromText(v.Bytes);
            if (b.size() > f.Length) tooBig(QStringLiteral("of %1 characters").arg(b.size()));
            if (b.isEmpty()) continue;
            vals.Keep.push_back(b);
            // str.val points into Keep's copy, which lives as long as vals does.
            x->value.str.val = vals.Keep.back().data();
            x->value.str.len = int(b.size());
            break;
        }
        case pxfDate: case pxfTimestamp: {
            // The forms are tried in order: ISO with optional milliseconds, "yyyy-MM-dd
            // HH:mm:ss.zzz", "yyyy-MM-dd HH:mm:ss", and last a bare date from the first 10
            // characters, at midnight. Only years 1 to 9999 pass.
            QDateTime dt = QDateTime::fromString(s, Qt::ISODateWithMs);
            if (!dt.isValid()) dt = QDateTime::fromString(s, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
            if (!dt.isValid()) dt = QDateTime::fromString(s, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            if (!dt.isValid()) dt = QDateTime(QDate::fromString(s.left(10), Qt::ISODate), QTime(0, 0));
            if (!dt.isValid() || dt.date().year() < 1 || dt.date().year() > 9999)
                notA(f.Type == pxfDate ? QStringLiteral("a date") : QStringLiteral("a time stamp"));
            const QDate d = dt.date();
            // 1 January of year 1 becomes day 1. A timestamp adds the time of day in milliseconds,
            // so noon on day 1 gives 86400000 + 43200000.
            const long days = Px().GregorianToSdn(d.year(), d.month(), d.day()) - kSdnOfDayZero;
            if (f.Type == pxfDate) x->value.lval = days;
            else x->value.dval = double(int64_t(days) * kMsPerDay + dt.time().msecsSinceStartOfDay());
            break;
        }
        case pxfTime: {
            // The formats accept a one-digit hour; failing them, an ISO date-time gives its time
            // part.
            QTime t;
            for (const char* fmt : {"H:mm:ss.zzz", "H:mm:ss", "H:mm"})
                if (!t.isValid()) t = QTime::fromString(s, QLatin1String(fmt));
            if (!t.isValid()) {
                const QDateTime dt = QDateTime::fromString(s, Qt::ISODateWithMs);
                if (dt.isValid()) t = dt.time();
            }
            if (!t.isValid()) notA(QStringLiteral("a time"));
            x->value.lval = t.msecsSinceStartOfDay();
            break;
        }
        case pxfShort: case pxfLong: case pxfAutoInc: {
            const double d = number();
            // The limits are symmetric, ±32767 for shorts and ±2147483647 for longs, with half a
            // unit of slack for rounding: 32767.4 is written as 32767, while 32767.6 is refused.
            const double lo = f.Type == pxfShort ? -32767 : -2147483647.0, hi = f.Type == pxfShort ? 32767 : 2147483647.0;
            if (d < lo - 0.5 || d > hi + 0.5) tooBig(QString::number(d, 'g', 17));
            // Integer input is taken as it is; anything else is rounded to the nearest integer.
            x->value.lval = v.Kind == TValue::vkInt ? long(v.Int) : long(std::llround(d));
            break;
        }
        case pxfCurrency: case pxfNumber:
            x->value.dval = number();
            break;
        case pxfLogical: {
            // A number is true when nonzero. Text accepts t, true, y, yes and 1, or f, false, n,
            // no and 0, in any case, and empty text stays null.
            if (v.Kind == TValue::vkInt || v.Kind == TValue::vkDouble) x->value.lval = number() != 0;
            else {
                const QString l = s.toLower();
                if (l == "t" || l == "true" || l == "y" || l == "yes" || l == "1") x->value.lval = 1;
                else if (l == "f" || l == "false" || l == "n" || l == "no" || l == "0") x->value.lval = 0;
                else if (l.isEmpty()) continue;
                else notA(QStringLiteral("a logical value"));
            }
            break;
        }
        case pxfBCD: {
            // Written below into the record: pxlib's record insertion
            // encodes BCD with the field's byte length in place of its
            // decimals.
            QByteArray b;
            // Text is kept as digits rather than passed through a double, so no digits are lost,
            // and exponent forms are refused. Numbers are formatted with the field's decimals.
            if (v.Kind == TValue::vkText) {
                QString t = s;
                t.replace(QLatin1Char(','), QLatin1Char('.'));
                if (t.startsWith(QLatin1Char('+'))) t.remove(0, 1);
                bool ok = false;
                t.toDouble(&ok);
                if (!ok || t.contains(QLatin1Char('e'), Qt::CaseInsensitive)) notA(QStringLiteral("a number"));
                b = t.toLatin1();
            } else {
                b = v.Kind == TValue::vkInt ? QByteArray::number(qlonglong(v.Int)) : QByteArray::number(number(), 'f', f.Decimals);
            }
            const qsizetype point = b.indexOf('.');
            // Whole digits exclude the sign: "-123.45" has 3, and a field with 2 decimals allows
            // at most 30.
            const qsizetype whole = (point < 0 ? b.size() : point) - (b.startsWith('-') ? 1 : 0);
            if (whole > 32 - f.Decimals) tooBig(QString::fromLatin1(b));
            bcd[i] = b;
            patched = true;
            continue;
        }
        case pxfBytes: {
            QByteArray b(v.Bytes.data(), qsizetype(v.Bytes.size()));
            if (b.size() > f.Length) tooBig(QStringLiteral("of %1 bytes").arg(b.size()));
            // Shorter byte values are padded with zeros to the field's length.
            b.append(QByteArray(f.Length - b.size(), '\0'));
            vals.Keep.push_back(b);
            x->value.str.val = vals.Keep.back().data();
            x->value.str.len = int(b.size());
            break;
        }
        default:
            if (IsBlobType(f.Type)) {
                patched = true;
                continue;  // written below, into the blob file
            }
            Fail(fileName_, QStringLiteral("the field %1 of type %2 cannot be written").arg(f.Name).arg(f.Type));
        }
        x->isnull = 0;
    }
    // The sink is cleared, so any message in the errors below comes from this call.
    auto& sink = States()[doc_]->Sink;
    sink.Last.clear();
    int at = pos;
    if (append) {
        // InsertRecord returns the new record's zero-based number, which the patch step and outPos
        // use.
        at = Px().InsertRecord(doc_, vals.V.data());
        if (at < 0) Fail(fileName_, QStringLiteral("cannot append the record%1").arg(sink.Last.isEmpty() ? QString() : QStringLiteral(": ") + sink.Last));
    } else if (Px().UpdateRecord(doc_, vals.V.data(), pos) < 0) {
        Fail(fileName_, QStringLiteral("cannot change record %1%2").arg(pos + 1).arg(sink.Last.isEmpty() ? QString() : QStringLiteral(": ") + sink.Last));
    }
    if (patched) {
        std::vector<uint8_t> rec(size_t(recLen_), 0);
        int deleted = 0;
        pxdatablockinfo_t info {};
        // Reading the record back gives its offset in the file, where the patches go.
        if (!Px().GetRecord2(doc_, at, reinterpret_cast<char*>(rec.data()), &deleted, &info))
            Fail(fileName_, QStringLiteral("cannot read record %1 back").arg(at + 1));
        const long recordPos = info.recordpos;
        std::vector<std::pair<int, QByteArray>> patches;
        for (size_t i = 0; i < fields_.size(); ++i) {
            const TParadoxField& f = fields_[i];
            // pxlib encodes each BCD value here with the field's decimals, into a buffer the size
            // of the field.
            if (bcd.count(i)) {
                QByteArray bytes(f.Length, '\0');
                Px().PutDataBcd(doc_, bytes.data(), f.Decimals, bcd[i].data());
                patches.emplace_back(f.Offset, bytes);
            }
            if (!old.empty() && i < keep.size() && keep[i] && IsBlobType(f.Type)) {
                patches.emplace_back(f.Offset, QByteArray(reinterpret_cast<const char*>(old.data()) + f.Offset, f.Length));
                continue;
            }
            // A null blob value needs no patch, because pxlib already wrote the field as null.
            if (!IsBlobType(f.Type) || i >= values.size() || values[i].Kind == TValue::vkNull) continue;
            QByteArray bytes(f.Length, '\0');
            PutBlob(f, values[i], reinterpret_cast<uint8_t*>(bytes.data()));
            patches.emplace_back(f.Offset, bytes);
        }
        // pxlib writes its cached block when the table is closed; the blob
        // pointers and BCD values go in after that, straight into the record.
        CloseDoc();
        QFile db(fileName_);
        // Each patch lands at the record's offset plus the field's offset. One failed step skips
        // the rest, and the table is reopened whether or not they all went in.
        bool ok = db.open(QIODevice::ReadWrite);
        for (const auto& [offset, bytes] : patches)
            ok = ok && db.seek(recordPos + offset) && db.write(bytes) == bytes.size();
        ok = ok && db.flush();
        db.close();
        OpenDoc();
        if (!ok) Fail(fileName_, QStringLiteral("cannot write the blob fields of record %1").arg(at + 1));
    }
    // Every write raises generation_ and reports the record's position, whether or not it needed
    // patching.
    ++generation_;
    if (outPos) *outPos = uint32_t(at);
}

// Returns the new record's zero-based number.
uint32_t TParadoxTable::Append(const std::vector<TValue>& values)
{
    uint32_t pos = 0;
    WriteRecord(-1, values, true, &pos, {});
    return pos;
}

// Bounds are checked here, so a bad position fails with a record number counted from 1.
void TParadoxTable::Update(uint32_t pos, const std::vector<TValue>& values, const std::vector<bool>& keep)
{
    if (pos >= RecordCount()) Fail(fileName_, QStringLiteral("there is no record %1").arg(pos + 1));
    WriteRecord(int(pos), values, false, nullptr, keep);
}

// The order is writability and transaction first, then the position, then the copy, so nothing is
// copied for a delete that cannot happen.
void TParadoxTable::Delete(uint32_t pos)
{
    CheckWritable();
    if (pos >= RecordCount()) Fail(fileName_, QStringLiteral("there is no record %1").arg(pos + 1));
    Snapshot();
    auto& sink = States()[doc_]->Sink;
    sink.Last.clear();
    if (Px().DeleteRecord(doc_, int(pos)) < 0)
        Fail(fileName_, QStringLiteral("cannot delete record %1%2").arg(pos + 1).arg(sink.Last.isEmpty() ? QString() : QStringLiteral(": ") + sink.Last));
    ++generation_;
}

// ---- creating and removing -------------------------------------------------

void TParadoxTable::Create(const QString& fileName, const std::vector<TParadoxFieldSpec>& specs)
{
    // Everything that can be checked is checked before the disk is touched. The table must not
    // exist and needs 1 to 255 fields. Names must be 1 to 25 Latin-1 bytes and unique regardless
    // of case. Alpha lengths must be 1 to 255, a record at most 4000 bytes, and no blob file may
    // exist when blobs are needed.
    if (QFileInfo::exists(fileName)) Fail(fileName, QStringLiteral("the table already exists"));
    if (specs.empty()) Fail(fileName, QStringLiteral("a table needs at least one field"));
    if (specs.size() > 255) Fail(fileName, QStringLiteral("too many fields"));
    bool blobs = false;
    QStringList names;
    int recLen = 0;
    for (const TParadoxFieldSpec& s : specs) {
        const QByteArray name = s.Name.toLatin1();
        if (name.isEmpty() || name.size() > 25)
            Fail(fileName, QStringLiteral("the field name \"%1\" must have 1 to 25 characters").arg(s.Name));
        if (names.contains(s.Name, Qt::CaseInsensitive)) Fail(fileName, QStringLiteral("the field name \"%1\" is used twice").arg(s.Name));
        names << s.Name;
        if (s.Type == pxfAlpha && (s.Length < 1 || s.Length > 255))
            Fail(fileName, QStringLiteral("the alpha field %1 must hold 1 to 255 characters").arg(s.Name));
        if (IsBlobType(s.Type)) blobs = true;
        // The requested lengths add up: alpha 20, long 4 and date 4 make 28 bytes.
        recLen += s.Length;
    }
    if (recLen > 4000) Fail(fileName, QStringLiteral("the record is longer than 4000 bytes"));
    bool mbExists = false;
    const QString mbName = Sibling(fileName, QStringLiteral("mb"), &mbExists);
    if (blobs && mbExists) Fail(fileName, QStringLiteral("a blob file of that name already exists"));

    TErrorSink sink;
    pxdoc_t* doc = Px().New3(ErrorHandler, nullptr, nullptr, nullptr, &sink);
    if (!doc) Fail(fileName, QStringLiteral("out of memory"));
    auto* fields = static_cast<pxfield_t*>(std::calloc(specs.size(), sizeof(pxfield_t)));  // pxlib takes it over
    for (size_t i = 0; i < specs.size(); ++i) {
        // Each name is copied with strdup because the field array goes over to pxlib.
        fields[i].px_fname = strdup(specs[i].Name.toLatin1().constData());
        fields[i].px_ftype = char(specs[i].Type);
        fields[i].px_flen = specs[i].Length;
        fields[i].px_fdc = specs[i].Decimals;
    }
    const QByteArray native = QFile::encodeName(fileName);
    // A failed create removes whatever partial file it left.
    if (Px().CreateFile(doc, fields, int(specs.size()), native.constData(), pxfFileTypNonIndexDB) < 0) {
        Px().Delete(doc);
        QFile::remove(fileName);
        Fail(fileName, QStringLiteral("cannot create the table%1").arg(sink.Last.isEmpty() ? QString() : QStringLiteral(": ") + sink.Last));
    }
    // New tables are always marked with code page 1252, which OpenDoc then uses to convert their
    // text.
    Px().SetValue(doc, "codepage", 1252);
    Px().SetTablename(doc, QFileInfo(fileName).completeBaseName().toLatin1().constData());
    bool ok = true;
    // Only tables with blob fields get a blob file. If it cannot be made, both files are removed.
    if (blobs) ok = Px().SetBlobFile(doc, QFile::encodeName(mbName).constData()) >= 0;
    Px().Close(doc);
    Px().Delete(doc);
    if (!ok) {
        QFile::remove(fileName);
        QFile::remove(mbName);
        Fail(mbName, QStringLiteral("cannot create the blob file"));
    }
}

// Deletes the table, then every file beside it with the same base name regardless of case and one
// of the listed extensions, or an extension of x or y followed by two hex digits, or by g and one
// hex digit, such as "x01" or "yg2". A table that is already gone is no error, and siblings that
// cannot be removed are ignored.
void TParadoxTable::Remove(const QString& fileName)
{
    const QFileInfo fi(fileName);
    const QString base = fi.completeBaseName();
    if (!QFile::remove(fileName) && fi.exists()) Fail(fileName, QStringLiteral("cannot delete the table"));
    const QDir dir = fi.absoluteDir();
    for (const QString& e : dir.entryList(QDir::Files)) {
        // QFileInfo of a bare entry name serves only to split it into base name and suffix.
        const QFileInfo ei(e);
        if (ei.completeBaseName().compare(base, Qt::CaseInsensitive) != 0) continue;
        const QString ext = ei.suffix().toLower();
        if (ext == QLatin1String("mb") || ext == QLatin1String("px") || ext == QLatin1String("val") ||
            ext == QLatin1String("tv") || ext == QLatin1String("fam") ||
            QRegularExpression(QStringLiteral("^[xy]([0-9a-f]{2}|g[0-9a-f])$")).match(ext).hasMatch())
            QFile::remove(dir.filePath(e));
    }
}

}  // namespace dbf
