// The run: one SQL script over every database of the open path table. For
// each database it reads the row, works out how to connect, connects (with
// login retries when asked), cuts the script into statements, prepares each
// one (number and name placeholders, macros, DBNUM/DBNAME columns,
// parameters), runs it and hands every SELECT's rows to an export writer:
// one file for the run, one per database, or one from a temporary table in
// the first database. Failures are collected under each database's heading
// and reported once in the summary; a run never stops on one bad database.
//
// The run reads the window that started it through TRunHost, so the window,
// the batch mode and the tests drive the same engine.
#pragma once

#include "OutputFormat.h"
#include "SQLScanner.h"

#include "DataSet.h"
#include "Params.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>
#include <memory>

class TDBInfo;
class TKVExport;
class TRunGrid;
class TWorkerThread;
class QFile;

// What the run reads of, and tells to, the window that started it.
class TRunHost {
public:
    virtual ~TRunHost();
    // The output name box, the output folder box and the format choice.
    virtual QString OutputName() const = 0;
    virtual void FocusOutputName() {}
    virtual QString OutputDir() const = 0;
    virtual void SetOutputDir(const QString& dir) = 0;
    // "Process selected records only", "Check ping" with its time-out,
    // "Autocomplete if empty", the statement terminator.
    virtual bool SelectedOnly() const = 0;
    virtual bool PingBefore() const = 0;
    virtual QString PingTimeOut() const = 0;
    virtual bool AutoComplete() const = 0;
    virtual QString SQLTerm() const = 0;
    // True while a command line runs.
    virtual bool BatchMode() const = 0;
    // The open path entry and its table (nullptr when none is open), and the
    // bookmarks of the selected rows of the path grid.
    virtual TDBInfo* PathInfo() const = 0;
    virtual TDataSet* PathDataSet() const = 0;
    virtual QList<TBookmark> SelectedPathRows() const = 0;
    // The recent output names (newest first); nullptr when the host keeps none.
    virtual QStringList* RecentOutputNames() = 0;
    // Status bar panels 0..2.
    virtual void SetStatusText(int panel, const QString& text) = 0;
    // Lets the window handle pending input (ESC) and repaint.
    virtual void ProcessMessages() = 0;
    virtual void SetBusyCursor(bool busy) = 0;
    // The program's folder ("tempdata.dat", the fallback output folder).
    virtual QString ProgramFolder() const = 0;
};

// The values a run starts with, in the order the window passes them.
struct TRunInput {
    QString SQL;
    QString LogFile;
    QString XMLEncoding;
    QString HTMLEncoding;
    QString BDELangDriver;
    QString DBFCodePage;
    TOutputFormat Format = ofXLS;
    bool LoginPrompt = false;
    bool CloseWhenDone = false;
    bool OpenDest = false;
    bool AddDBNum = false;
    bool AddDBName = false;
    bool Separate = false;
    bool UseTempTable = false;
    // The command that started the run, for the log (batch mode).
    QString Command;
    // The arguments of the command line that started the run, which query
    // parameters and macros are read from; empty for a run of the window's
    // button, which asks for them.
    QStringList Arguments;
    // The line break of the script as it was written ("\n", "\r\n" or
    // "\r"): the program holds SQL with CR LF, but the statements go to the
    // engine with the script's own line breaks, as its client sends them.
    QString LineBreak = QStringLiteral("\n");
    // Files the run reads besides the listed databases (the SQL file, the
    // path table's file): an output or log that is one of them is refused
    // before anything is written.
    QStringList ReadFiles;
};

// The text with every line break (CR LF, LF or CR) made `lineBreak`.
QString WithLineBreaks(const QString& text, const QString& lineBreak);
// The first line break of a text ("\n" when it has none).
QString LineBreakOf(QStringView text);

// The files a connection string names (its database, data source, data-link
// or folder-less file keys); empty for a server's database.
QStringList FilesOfConString(const QString& conStr);
// Whether two names reach the same file: the same device and inode when
// both exist (another spelling, a symbolic or hard link), else the same
// name in the same canonical folder.
bool SameFile(const QString& a, const QString& b);

// The login dialog: shows the database heading, the reason of the last
// failure and the user name; returns mrOk (try again with the user and
// password given), mrCancel ("Skip this database") or mrAbort ("Terminate
// process").
struct TLoginRequest {
    QString DBCaption;
    QString UserName;
    QString Password;
    QString LoginMessage;
};
using TLoginDialogFunc = std::function<int(TLoginRequest&)>;

// The values of one database's row of the path table.
struct TDBRecord {
    QString Number, Name, Address, Folder, File, Alias, DataSource, ConString, User, Password, Driver;
    QString DBID;
    // The number or the name comes from a binary column (each character of
    // the text one byte): it goes into statements as binary, not as text.
    bool NumberIsBinary = false, NameIsBinary = false;
};

// The BDE aliases the program added for Access and InterBase files (deleted
// again when the program closes), and the one that stands for a file.
QStringList& AddedBDEAliases();
QString GetBDEAliasForFile(const QString& fileName, const QString& bdeLangDriver);
void DeleteAddedBDEAliases();

// "db #" + number ("db #?" when empty) + " (" + name ("name unknown") + ")".
QString DBCaption(const QString& number, const QString& name);

// Fills the record from the current row of the path table.
void ReadPathRecord(const TDataSet& paths, const TDBInfo& info, TDBRecord& record);

// The output file name of a run: the name placed in the folder when it has
// none, and the extension of the format appended when it differs.
QString OutputFileName(const QString& name, const QString& dir, TOutputFormat format);
// Extension of a format, with its dot; HTML keeps ".html" when the name has it.
QString FormatExtension(TOutputFormat format, const QString& name);

// Makes the writer of a format with the run's settings; raises ESarnError for
// a format this build cannot write.
std::unique_ptr<TKVExport> CreateExporter(const TRunInput& input);

// The statements of a script cut at the terminator outside comments, strings
// and quoted names by the rules of a dialect (empty statements dropped). A
// terminator made of letters or digits cuts only where it stands as a whole
// word (SQL Server: alone on its line).
QStringList SplitStatements(const QString& script, const QString& terminator,
                            TSQLLexDialect dialect = sldStandard);

// A value as a string literal of the dialect: quotes doubled; for MySQL
// backslashes doubled too (its default mode reads them as escapes); for
// PostgreSQL a value holding a backslash becomes an E'' literal.
QString SQLStringLiteral(const QString& value, TSQLLexDialect dialect);
// Bytes as a literal of the dialect: X'..' (SQLite, MySQL, Firebird), 0x..
// (SQL Server), decode('..', 'hex') (PostgreSQL), hextoraw('..') (Oracle);
// elsewhere the text "0x.." the program shows for bytes, as a string. A
// string literal cannot hold every byte (a NUL ends the statement's text).
QString SQLBinaryLiteral(const QByteArray& bytes, TSQLLexDialect dialect);
// DBNUM, DBNAME as the dialect quotes names, so they keep their case
// ("DBNUM", `DBNUM`, [DBNUM]); Standard leaves the name as it is.
QString SQLColumnAlias(const QString& name, TSQLLexDialect dialect);
// Index of the FROM that ends the select list of a SELECT, or of the final
// SELECT of a WITH query: the first FROM outside brackets after the first
// SELECT outside brackets; -1 when there is none.
qsizetype SelectListFrom(const QString& statement, TSQLLexDialect dialect);
// Whether a script that begins with this word is expected to return rows
// (an output name is then required before the run starts).
bool MayReturnRows(const QString& firstWord);
// Whether a statement certainly returns rows: its first word is SELECT (not
// SELECT ... INTO), VALUES, TABLE, SHOW, EXPLAIN or DESCRIBE, or it holds a
// RETURNING clause. A run reports such a statement when the engine's driver
// gives no result set for it.
bool ShouldReturnRows(const QString& statement, const QString& firstWord, TSQLLexDialect dialect);

class TRunEngine {
public:
    explicit TRunEngine(TRunHost& host);
    ~TRunEngine();
    TRunEngine(const TRunEngine&) = delete;
    TRunEngine& operator=(const TRunEngine&) = delete;

    // Runs the script; true when it went through without being cancelled,
    // false when it was refused or cancelled.
    bool RunOnAllDatabases(const TRunInput& input);

    // ESC: the run stops; an export in progress stops at its next rows.
    void Cancel()
    {
        if (running_) escaped_ = true;
        running_ = false;
    }
    // A stop from outside (SIGTERM, SIGINT in batch mode): as ESC, and the
    // output file of the run is not put in place; the reason is reported.
    void Stop(const QString& reason);
    QString StopReason() const { return stopReason_; }
    bool Running() const { return running_; }
    // True while any run of the process is in progress (one run at a time).
    static bool RunInProgress();

    TLoginDialogFunc OnLogin;

    // What the last run did (for the batch mode's exit status and tests).
    bool Refused() const { return refused_; }
    bool Aborted() const { return aborted_; }
    bool LastFailed() const { return lastFailed_; }
    bool Exported() const { return exported_; }
    // The log file named by the run could not be written.
    bool LogFailed() const { return logFailed_; }
    int Passed() const { return passed_; }
    QString Errors() const { return errors_; }
    // What the output format could not hold, under the database it came
    // from: characters outside a code page, texts cut, numbers too wide,
    // rows beyond a sheet. Not empty makes the batch exit status 1.
    QString Losses() const { return losses_; }
    QString Summary() const { return summary_; }
    QString OutName() const { return outName_; }
    // The files written in one-file-per-database mode, in order.
    QStringList SeparateFiles() const { return separateFiles_; }
    // The output files this run wrote, and those it could not open or write.
    QStringList OutputsWritten() const { return outputsWritten_; }
    QStringList OutputsFailed() const { return outputsFailed_; }

private:
    struct TRun;
    struct TCutStatement;
    void Walk(TRun& run);
    void QueryDatabase(TRun& run, int ordinal);
    bool Connect(TRun& run);
    bool OpenWithLogin(TRun& run, const QString& caption, const std::function<void()>& open,
                       const std::function<void(const QString& user, const QString& password)>& setLogin);
    void OpenTempWithLogin(TRun& run, const std::function<void()>& open,
                           const std::function<void(const QString& user, const QString& password)>& setLogin);
    void RunStatements(TRun& run);
    bool PrepareStatement(TRun& run, QString& statement, TCutStatement& cut);
    void CheckSqlModeFollowed(TRun& run, const TCutStatement& cut, const QString& statement);
    void ExportResult(TRun& run);
    void AppendToTempTable(TRun& run);
    void CreateTempObjects(TRun& run);
    void FinishRun(TRun& run);
    void ExportTempTable(TRun& run);
    void FreeRun(TRun& run);
    void ShowRunSummary(TRun& run);
    void Status(int panel, const QString& text);
    void AddError(const QString& heading, const QString& message);
    // Takes what the writer counted as lost and adds it under the heading.
    void NoteLosses(const QString& heading, TKVExport* writer);
    QString SeparateFileName(TRun& run);
    void AfterWriteRow(TKVExport* writer);
    QString EscStopText(int written) const;
    void OutputFailed(TRun& run, const QString& why);
    void NoteOutputWritten(const QString& name);
    void NoteOutputFailed(const QString& name);
    void WriteStartLog(const TRunInput& input);
    // Why the output would replace a file the run reads or its log; empty
    // when it would not.
    QString InputClash(const TRunInput& input, const QString& outName);
    void WaitFor(const std::function<void()>& call, const std::function<bool()>& cancel, int timeoutSeconds);
    // The thread a run's waits are made on, one for the whole run (null
    // outside a run).
    TWorkerThread* waitThread_ = nullptr;

    TRunHost& host_;
    bool running_ = false;
    bool refused_ = false;
    bool aborted_ = false;
    bool escaped_ = false;  // ESC pressed during this run
    // Rows the writer had written when the result being exported began.
    int resultFirstRow_ = 0;
    bool resultInOneFile_ = false;  // its rows go to the one output file
    bool lastFailed_ = false;
    bool exported_ = false;
    bool logFailed_ = false;
    int passed_ = 0;
    QString errors_;
    QString losses_;
    QString notes_;
    QString summary_;
    QString outName_;
    QString fatal_;
    QString stopReason_;
    QString logHead_;
    bool waitCancelled_ = false;
    QStringList separateFiles_;
    // Output files written and put in place, and those that could not be.
    QStringList outputsWritten_;
    QStringList outputsFailed_;
    // What an output of the run may never replace: what it is, and its name.
    QList<std::pair<QString, QString>> kept_;
};
