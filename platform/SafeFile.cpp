// Careful file reading and writing; see SafeFile.h.
#include "SafeFile.h"

#include "SarnError.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <csignal>
#include <mutex>
#include <thread>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString ErrnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

QByteArray Native(const QString& name) { return QFile::encodeName(name); }

// The prefix of every temporary file made for `fileName`: hidden, in the
// same folder, so the rename stays on one file system.
QString TempPrefix(const QString& fileName)
{
    const QFileInfo fi(fileName);
    return QDir(fi.path()).filePath(QLatin1Char('.') + fi.fileName() + QLatin1Char('.'));
}

std::atomic<int> g_tempCounter{0};

// Set by a signal handler: a plain flag is all such a handler may touch.
volatile std::sig_atomic_t g_stopRequested = 0;
// When a waiting write first saw the request (-1: not yet): the second of
// grace is counted once for the run, not again for each pipe it writes.
std::atomic<qint64> g_stopSeenAt{-1};

// How long a write to a pipe or a device waits between looks at the stop
// request, and how long it may still wait for its reader once a stop was
// asked: the wait ends well within two seconds of the request.
constexpr int kPipeSliceMs = 200;
constexpr qint64 kPipeGraceMs = 1000;

qint64 NowMs()
{
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

// The file of an output: every write goes to the disk whole or fails with the
// system's reason (a short write, as on a full disk, is an error here).
//
// A large output is handed to the disk while it is written: every few
// megabytes the system is asked to start writing what lies behind the
// current position, so the sync before the rename finds little left to do
// instead of all of the file at once. Only whole blocks behind the position
// are handed over, never the block still being filled. The asking is done
// by a thread of its own (started with the first hand-over), as starting
// the disk's work takes the system a while and the writes need not wait for
// it; it is only a hint, so nothing depends on when it happens.
class TOutputDevice : public QFile {
public:
    // `regular`: a file of the disk. Anything else (a pipe, a terminal, a
    // device) is written without blocking, so that its reader's stall is
    // waited for in slices a stop request can end.
    // `sequential`: written only forward from where it stands (a stream of
    // the process redirected to a file, whose start and append mode belong
    // to the redirection), so no writer seeks in it.
    TOutputDevice(int fd, bool regular, bool sequential = false)
        : fd_(fd), regular_(regular), waits_(!regular), sequential_(sequential)
    {
        if (waits_) {
            const int flags = ::fcntl(fd_, F_GETFL);
            if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) waits_ = false;
        }
    }
    ~TOutputDevice() override
    {
        if (!kicker_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        kicker_.join();
    }
    int writeErrno = 0;
    bool isSequential() const override { return sequential_ || QFile::isSequential(); }

protected:
    qint64 writeData(const char* data, qint64 len) override
    {
        if (writeErrno != 0) return -1;
        qint64 done = 0;
        while (done < len) {
            const ssize_t n = ::write(fd_, data + done, size_t(len - done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waits_) {
                if (!WaitForReader()) return -1;
                continue;
            }
            if (n <= 0) {
                writeErrno = n < 0 ? errno : ENOSPC;
                setErrorString(ErrnoText(writeErrno));
                return -1;
            }
            done += n;
        }
        unkicked_ += done;
        if (regular_ && unkicked_ >= kKickBytes) StartWriteBack();
        return done;
    }

private:
    // The reader of a pipe or device has taken no data for now: waits until
    // it takes some, or fails once a stop was asked and the reader still
    // takes nothing a second later.
    bool WaitForReader()
    {
        for (;;) {
            if (g_stopRequested != 0) {
                qint64 unseen = -1;
                g_stopSeenAt.compare_exchange_strong(unseen, NowMs());
                if (NowMs() - g_stopSeenAt.load() >= kPipeGraceMs) {
                    writeErrno = EAGAIN;
                    setErrorString(QStringLiteral("The reader of the pipe or device took no more data and the run "
                                                  "was asked to stop, so the rest was not written."));
                    return false;
                }
            }
            struct pollfd p {};
            p.fd = fd_;
            p.events = POLLOUT;
            const int r = ::poll(&p, 1, kPipeSliceMs);
            if (r < 0 && errno != EINTR) {
                writeErrno = errno;
                setErrorString(ErrnoText(writeErrno));
                return false;
            }
            // Writable, or the reader gone (the write then says so).
            if (r > 0) return true;
        }
    }

    static constexpr qint64 kKickBytes = 8 * 1024 * 1024;
    static constexpr qint64 kKickBlock = 1024 * 1024;

    void StartWriteBack()
    {
        unkicked_ = 0;
        const off_t at = ::lseek(fd_, 0, SEEK_CUR);
        if (at < 0) return;
        const qint64 end = qint64(at) / kKickBlock * kKickBlock;
        // Parts rewritten after a seek back are left to the final sync.
        if (end <= asked_) return;
        asked_ = end;
        if (!kicker_.joinable()) {
            try {
                kicker_ = std::thread([this] { Kick(); });
            } catch (const std::exception&) {
                regular_ = false;  // no thread to be had: the final sync does it all
                return;
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            upTo_ = end;
        }
        wake_.notify_one();
    }

    void Kick()
    {
        qint64 from = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || upTo_ > from; });
            if (stop_) return;
            const qint64 to = upTo_;
            lock.unlock();
            const bool ok = ::sync_file_range(fd_, off_t(from), off_t(to - from), SYNC_FILE_RANGE_WRITE) == 0;
            lock.lock();
            // A system that cannot do it still syncs at the end.
            if (!ok) return;
            from = to;
        }
    }

    int fd_;
    bool regular_;
    bool waits_;
    bool sequential_;
    qint64 unkicked_ = 0;
    qint64 asked_ = 0;
    std::thread kicker_;
    std::mutex mutex_;
    std::condition_variable wake_;
    qint64 upTo_ = 0;  // under mutex_
    bool stop_ = false;
};

namespace safefile {

int ProcessStreamOf(const QString& fileName)
{
    if (fileName == QLatin1String("/dev/stdout")) return 1;
    if (fileName == QLatin1String("/dev/stderr")) return 2;
    if (fileName == QLatin1String("/dev/stdin")) return 0;
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        const QString p = QLatin1String(prefix);
        if (!fileName.startsWith(p)) continue;
        bool ok = false;
        const int fd = fileName.mid(p.size()).toInt(&ok);
        return ok && fd >= 0 ? fd : -1;
    }
    return -1;
}

bool OutputTakesLock(const QString& fileName)
{
    if (ProcessStreamOf(fileName) >= 0) return false;
    struct stat st {};
    if (::stat(Native(fileName).constData(), &st) != 0) return true;
    return !(S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode));
}

void NoteStopRequest() { g_stopRequested = 1; }

void ClearStopRequest()
{
    g_stopRequested = 0;
    g_stopSeenAt = -1;
}

QString SizeText(qint64 bytes)
{
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0) return QStringLiteral("%1 MB").arg(bytes / (1024 * 1024));
    if (bytes >= 1024 && bytes % 1024 == 0) return QStringLiteral("%1 KB").arg(bytes / 1024);
    return QStringLiteral("%1 bytes").arg(bytes);
}

QByteArray ReadFile(const QString& fileName, qint64 limit, const QString& what)
{
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    const int fd = ::open(Native(fileName).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw ESarnError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, ErrnoText(errno)));
    struct TCloser {
        int fd;
        ~TCloser() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw ESarnError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, ErrnoText(errno)));
    if (S_ISDIR(st.st_mode))
        throw ESarnError(QStringLiteral("%1 \"%2\" is a folder, not a file.").arg(what, fileName));
    if (!S_ISREG(st.st_mode))
        throw ESarnError(QStringLiteral("%1 \"%2\" is not a regular file (a device or a pipe), so it is not read.")
                             .arg(what, fileName));
    auto tooLarge = [&] {
        return ESarnError(QStringLiteral("%1 \"%2\" is larger than %3, so it is not read.")
                              .arg(what, fileName, SizeText(limit)));
    };
    if (st.st_size > limit) throw tooLarge();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    QByteArray bytes;
    bytes.resize(qsizetype(st.st_size));
    qint64 have = 0;
    while (true) {
        if (have == bytes.size()) {
            // The file may have grown since it was measured: never beyond the limit.
            if (have > limit) throw tooLarge();
            bytes.resize(qsizetype(std::min<qint64>(limit + 1, std::max<qint64>(have * 2, have + 64 * 1024))));
        }
        const ssize_t n = ::read(fd, bytes.data() + have, size_t(bytes.size() - have));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw ESarnError(QStringLiteral("Cannot read file \"%1\". %2").arg(fileName, ErrnoText(errno)));
        }
        if (n == 0) break;
        have += n;
    }
    if (have > limit) throw tooLarge();
    bytes.resize(qsizetype(have));
    return bytes;
}

void WriteWhole(const QString& fileName, const QByteArray& bytes)
{
    TOutputFile file(fileName);
    file.Open();
    if (file.Device()->write(bytes) != bytes.size())
        throw ESarnError(QStringLiteral("Cannot write file \"%1\". %2").arg(fileName, file.ErrorString()));
    file.Commit();
}

}  // namespace safefile

// ---------------------------------------------------------------------------

TOutputFile::TOutputFile(const QString& fileName) : fileName_(fileName) {}

TOutputFile::~TOutputFile()
{
    if (!committed_) Discard();
}

void TOutputFile::CloseFd()
{
    if (file_) {
        file_->close();
        file_.reset();
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void TOutputFile::Open()
{
    Discard();
    committed_ = false;
    auto fail = [&](const QString& why) {
        throw ESarnError(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName_, why));
    };
    if (fileName_.isEmpty()) fail(QStringLiteral("The file name is empty."));
    const QByteArray target = Native(fileName_);
    struct stat st {};
    const bool exists = ::stat(target.constData(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) fail(QStringLiteral("The name is that of a folder."));
    direct_ = exists && !S_ISREG(st.st_mode);
    const int stream = safefile::ProcessStreamOf(fileName_);
    if (exists && !direct_ && stream >= 0) {
        // The process's stream redirected to a file: written through the
        // stream itself, where the redirection put it (its position, its
        // append mode), never renamed over the name in /dev.
        direct_ = true;
        fd_ = ::fcntl(stream, F_DUPFD_CLOEXEC, 0);
        if (fd_ < 0) fail(ErrnoText(errno));
    } else if (direct_) {
        // A device or a pipe cannot be replaced by a rename: written in place.
        // Opened without waiting, so a pipe nobody reads never holds the run
        // in open() where no stop reaches it; the writes stay non-blocking
        // and wait for the reader in slices a stop can end (TOutputDevice).
        fd_ = ::open(target.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0 && errno == ENXIO) fail(QStringLiteral("It is a pipe that no process reads."));
        if (fd_ < 0) fail(ErrnoText(errno));
    } else {
        RemoveStaleTempFiles(fileName_);
        const QString prefix = TempPrefix(fileName_);
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            tempName_ = prefix + QStringLiteral("%1-%2.part").arg(::getpid()).arg(++g_tempCounter);
            fd_ = ::open(Native(tempName_).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd_ < 0 && errno != EEXIST) {
                const int err = errno;
                tempName_.clear();
                fail(ErrnoText(err));
            }
        }
        if (fd_ < 0) {
            tempName_.clear();
            fail(QStringLiteral("No temporary name is free beside it."));
        }
        // The new file keeps the permissions of the one it replaces.
        if (exists) (void)::fchmod(fd_, st.st_mode & 07777);
    }
    const bool redirected = direct_ && exists && S_ISREG(st.st_mode);
    file_ = std::make_unique<TOutputDevice>(fd_, !direct_ || redirected, redirected);
    if (!file_->open(fd_, QIODevice::ReadWrite | QIODevice::Unbuffered, QFileDevice::DontCloseHandle) &&
        !file_->open(fd_, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle)) {
        const QString why = file_->errorString();
        Discard();
        fail(why);
    }
}

QFile* TOutputFile::Device() const { return file_.get(); }

bool TOutputFile::Failed() const { return file_ && (file_->writeErrno != 0 || file_->error() != QFileDevice::NoError); }

QString TOutputFile::ErrorString() const { return file_ ? file_->errorString() : QString(); }

void TOutputFile::Commit()
{
    auto fail = [&](const QString& why) {
        Discard();
        throw ESarnError(QStringLiteral("Cannot write file \"%1\". %2").arg(fileName_, why));
    };
    if (!file_ || fd_ < 0) fail(QStringLiteral("The file is not open."));
    if (Failed()) fail(file_->errorString());
    if (!file_->flush()) fail(file_->errorString());
    file_->close();
    file_.reset();
    // Every byte on the disk before the name changes; a device that cannot
    // be synced (a terminal, /dev/null) has nothing to lose.
    if (::fsync(fd_) != 0 && !(direct_ && (errno == EINVAL || errno == EROFS || errno == ENOTSUP)))
        fail(ErrnoText(errno));
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) fail(ErrnoText(errno));
    if (!direct_) {
        if (::rename(Native(tempName_).constData(), Native(fileName_).constData()) != 0) fail(ErrnoText(errno));
        tempName_.clear();
        // The folder's entry on the disk too.
        const int dir = ::open(Native(QFileInfo(fileName_).path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            (void)::fsync(dir);
            ::close(dir);
        }
    }
    committed_ = true;
}

void TOutputFile::Discard()
{
    CloseFd();
    if (!tempName_.isEmpty()) {
        ::unlink(Native(tempName_).constData());
        tempName_.clear();
    }
}

void TOutputFile::RemoveStaleTempFiles(const QString& fileName)
{
    const QFileInfo fi(fileName);
    const QString prefix = QLatin1Char('.') + fi.fileName() + QLatin1Char('.');
    QDir dir(fi.path());
    // The folder's names read as they are (no pattern to compile for a
    // short run): those of the file's temporary copies.
    QStringList names;
    if (DIR* d = ::opendir(Native(dir.path()).constData())) {
        const QByteArray nativePrefix = Native(prefix);
        while (const dirent* e = ::readdir(d)) {
            const size_t n = std::strlen(e->d_name);
            const size_t p = size_t(nativePrefix.size());
            if (n <= p + 5 || std::memcmp(e->d_name, nativePrefix.constData(), p) != 0 ||
                std::memcmp(e->d_name + n - 5, ".part", 5) != 0)
                continue;
            names << QFile::decodeName(e->d_name);
        }
        ::closedir(d);
    }
    for (const QString& name : names) {
        if (QFileInfo(dir.filePath(name)).isDir()) continue;
        // ".name.<pid>-<n>.part": only a process that no longer exists.
        const QString middle = name.mid(prefix.size(), name.size() - prefix.size() - 5);
        const qsizetype dash = middle.indexOf(QLatin1Char('-'));
        bool ok = false;
        const qint64 pid = middle.left(dash).toLongLong(&ok);
        if (!ok || pid <= 0 || pid == ::getpid()) continue;
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
        QFile::remove(dir.filePath(name));
    }
}

// ---------------------------------------------------------------------------

TOutputLock::~TOutputLock() { Release(); }

TOutputLock::TResult TOutputLock::Acquire(const QString& fileName)
{
    Release();
    const QFileInfo fi(fileName);
    lockName_ = QDir(fi.path()).filePath(QLatin1Char('.') + fi.fileName() + QStringLiteral(".lock"));
    const QByteArray name = Native(lockName_);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Made anew, or the lock file of another run opened as it stands:
        // never through a link (in a folder others may write, a link planted
        // at the lock's name would make the run create or open its target),
        // never a pipe or a device.
        int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) fd = ::open(name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) continue;  // removed by its holder in between
        if (fd < 0) {
            lockName_.clear();
            return lrUnavailable;
        }
        struct stat kind {};
        if (::fstat(fd, &kind) != 0 || !S_ISREG(kind.st_mode)) {
            ::close(fd);
            lockName_.clear();
            return lrUnavailable;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            lockName_.clear();
            return err == EWOULDBLOCK ? lrBusy : lrUnavailable;
        }
        // The holder before us may have removed the file between our open and
        // our lock: then the lock is on a file nobody else sees; again.
        struct stat mine {}, current {};
        if (::fstat(fd, &mine) == 0 && ::stat(name.constData(), &current) == 0 && mine.st_ino == current.st_ino &&
            mine.st_dev == current.st_dev) {
            fd_ = fd;
            return lrLocked;
        }
        ::close(fd);
    }
    lockName_.clear();
    return lrUnavailable;
}

void TOutputLock::Release()
{
    if (fd_ < 0) return;
    ::unlink(QFile::encodeName(lockName_).constData());
    ::close(fd_);
    fd_ = -1;
    lockName_.clear();
}
