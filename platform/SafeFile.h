// Files read and written with care.
//
// Reading: a file the program reads whole (an SQL file, a data-link file, the
// path history, a text table) must be a regular file of a sane size; a
// folder, a device, a FIFO or a file beyond the limit is refused with a clear
// message instead of hanging or filling the memory.
//
// Writing: an output file is written under a temporary name in its own
// folder and renamed into place only when every byte has reached the disk,
// so a failed or killed run never destroys the previous file and never
// leaves a cut file under the final name. Two runs never write the same
// output at once: the output lock is held by one process at a time.
#pragma once

#include <QFile>
#include <QString>

#include <memory>

namespace safefile {

// Limits of the readers.
constexpr qint64 kDataLinkFileLimit = 1024 * 1024;          // data-link files
constexpr qint64 kSQLFileLimit = 256LL * 1024 * 1024;       // SQL files
constexpr qint64 kTextTableLimit = 256LL * 1024 * 1024;     // text tables
constexpr qint64 kSmallFileLimit = 16LL * 1024 * 1024;      // settings-like files

// The whole file. `what` names it for the messages ("The SQL file"). Throws
// ESarnError when the file cannot be opened, is not a regular file, or is
// larger than `limit` bytes (also when it grows beyond it while read).
QByteArray ReadFile(const QString& fileName, qint64 limit, const QString& what);

// Writes the file whole as TOutputFile does (under a temporary name, every
// write checked, put in place only when on the disk); on any failure the
// previous file stays and ESarnError gives the system's reason.
void WriteWhole(const QString& fileName, const QByteArray& bytes);

// A stop asked from outside the run (a signal). Writes to a pipe or a device
// wait for their reader in slices and look at it between them: once it is
// set, a write that still cannot go on within a second fails ("The reader
// of the pipe or device took no more data ...") instead of holding the run
// until the reader reads again, which may be never. Safe to call from a
// signal handler.
void NoteStopRequest();
void ClearStopRequest();

// The descriptor a name of the process's own streams stands for
// ("/dev/stdout" 1, "/dev/stderr" 2, "/dev/fd/N" and "/proc/self/fd/N" N),
// or -1 for any other name.
int ProcessStreamOf(const QString& fileName);

// Whether an output of this name takes the output lock: not a stream of the
// process and not a device, which no other run could replace (two runs
// writing /dev/null or their own standard output never exclude each
// other, and no lock file is made in the system's /dev).
bool OutputTakesLock(const QString& fileName);

// "256 MB", "1 MB", "640 KB": a limit as the messages show it.
QString SizeText(qint64 bytes);

}  // namespace safefile

// An output file under construction. Open creates the temporary file beside
// the final one (hidden, ending ".part"); Device gives the stream to write;
// Commit flushes, syncs and closes it, checking each step, and renames it
// into place. Destroyed without Commit, the temporary file is removed and the
// previous file stays as it was.
//
// A name that already stands for a device or a FIFO (/dev/null, a pipe) is
// written directly, with every write still checked; so is a stream of the
// process (/dev/stdout) redirected to a file, at the redirection's own
// position (never by a rename, which would replace the name in /dev); a
// name that is a folder is refused.
class TOutputDevice;
class TOutputFile {
public:
    explicit TOutputFile(const QString& fileName);
    ~TOutputFile();
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;

    // Throws ESarnError "Cannot create file ..." when it cannot be made.
    void Open();
    QFile* Device() const;
    // A write to the device has failed (the file can no longer be whole).
    bool Failed() const;
    QString ErrorString() const;
    // Throws ESarnError "Cannot write file ..." when any step fails; the
    // temporary file is then removed.
    void Commit();
    // Removes the temporary file (a direct write is only closed).
    void Discard();

    QString FileName() const { return fileName_; }
    QString TempName() const { return tempName_; }
    bool Direct() const { return direct_; }

    // The temporary files that runs which no longer exist left beside
    // `fileName` (a run killed while it wrote) are removed.
    static void RemoveStaleTempFiles(const QString& fileName);

private:
    void CloseFd();

    QString fileName_;
    QString tempName_;
    std::unique_ptr<TOutputDevice> file_;
    int fd_ = -1;
    bool direct_ = false;
    bool committed_ = false;
};

// The advisory lock on an output name: at most one process of the machine
// holds it. The lock lives in a hidden file beside the output (".name.lock"),
// removed again when the lock is released.
class TOutputLock {
public:
    TOutputLock() = default;
    ~TOutputLock();
    TOutputLock(const TOutputLock&) = delete;
    TOutputLock& operator=(const TOutputLock&) = delete;

    enum TResult { lrLocked, lrBusy, lrUnavailable };
    // lrBusy: another process holds it. lrUnavailable: no lock file can be
    // made there (the output then fails or succeeds on its own).
    TResult Acquire(const QString& fileName);
    void Release();
    bool Held() const { return fd_ >= 0; }

private:
    QString lockName_;
    int fd_ = -1;
};
