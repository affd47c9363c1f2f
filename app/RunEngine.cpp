#include "RunEngine.h"

#include "ADODB.h"
#include "DbEngine.h"
#include "BDE.h"
#include "CodePage.h"
#include "dbf/DbfTable.h"
#include "ExportGrid.h"
#include "IPUtils.h"
#include "KVSQLParser.h"
#include "KVStrUtils.h"
#include "KVTblUtils.h"
#include "Paths.h"
#include "Prompt.h"
#include "Prompter.h"
#include "SafeFile.h"
#include "SarnError.h"
#include "Shell.h"
#include "kvADOUtils.h"
#include "kvbdeutils.h"
#include "kvDBGridExport.h"
#include "kvDBGridExportDBF.h"
#include "kvDBGridExportHTML.h"
#include "kvDBGridExportRTF.h"
#include "kvDBGridExportXLS.h"
#include "kvDBGridExportXML.h"
#include "myclass.h"
#include "myutils.h"
#include "WorkerCall.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <QTime>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

// The hidden grid every writer of a run reads: the run's query, its fields
// as columns, with DBNUM and DBNAME moved to the front in the one-file mode.
class TRunGrid : public TDataSetExportGrid {
public:
    using TDataSetExportGrid::TDataSetExportGrid;

    void RebuildColumns()
    {
        order_.clear();
        for (int i = 0; i < TDataSetExportGrid::ColumnCount(); ++i) order_.append(i);
    }
    void MoveFieldToFront(const QString& fieldName)
    {
        const int at = FieldColumnIndex(fieldName);
        if (at <= 0 || at >= order_.size()) return;
        order_.move(at, 0);
    }
    int ColumnCount() const override { return TDataSetExportGrid::ColumnCount(); }
    TExportColumn Column(int index) const override
    {
        TExportColumn c = TDataSetExportGrid::Column(Base(index));
        c.Index = index;
        return c;
    }
    int FieldColumnIndex(const QString& fieldName) const override
    {
        const int base = TDataSetExportGrid::FieldColumnIndex(fieldName);
        if (base < 0 || !OrderValid()) return base;
        return int(order_.indexOf(base));
    }

private:
    bool OrderValid() const { return order_.size() == TDataSetExportGrid::ColumnCount(); }
    int Base(int index) const { return OrderValid() ? order_[index] : index; }
    QList<int> order_;
};

namespace {

// File names of this platform differ by case ("/d/A.gdb" and "/d/a.gdb" are
// two files); a name without a folder is compared without regard to case.
Qt::CaseSensitivity FileNameCase(const QString& name)
{
    return name.contains(QLatin1Char('/')) ? Qt::CaseSensitive : Qt::CaseInsensitive;
}

}  // namespace

namespace {

bool g_runInProgress = false;

const QString kCRLF = QStringLiteral("\r\n");

// Restores the busy cursor and the running state on every way out.
struct TRunGuard {
    TRunHost& host;
    bool& running;
    ~TRunGuard()
    {
        running = false;
        g_runInProgress = false;
        host.SetBusyCursor(false);
    }
};

// The statement's text with every character that could end a file name or
// climb folders replaced, for one-file-per-database names.
QString SafeFilePart(const QString& id)
{
    QString s = id;
    for (QChar& c : s) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() < 32)
            c = QLatin1Char('_');
    }
    if (s == QLatin1String(".") || s == QLatin1String("..")) s = QStringLiteral("_");
    return s;
}


// The code page of a dBase temporary table: the run's DBF code page when it
// holds every text of the first result (its field names, the database's
// number and name, its values), else the first usual one that does, else
// UTF-8. Later results whose text it cannot hold are refused row by row and
// said in the summary, never stored as "?".
QString TempTableCharacterSet(const QString& dbfCodePage, TDataSet& q, const QStringList& extraTexts)
{
    QStringList texts = extraTexts;
    for (int i = 0; i < q.FieldCount(); ++i) texts << q.Fields().Fields(i)->FieldName();
    QList<int> textColumns;
    for (int i = 0; i < q.FieldCount(); ++i) {
        const TFieldType t = q.Fields().Fields(i)->DataType();
        if (t == ftString || t == ftFixedChar || t == ftWideString || t == ftMemo || t == ftFmtMemo || t == ftGuid ||
            t == ftTime || t == ftUnknown)
            textColumns << i;
    }
    if (!textColumns.isEmpty()) {
        for (q.First(); !q.Eof(); q.Next())
            for (int i : textColumns) {
                const QString v = q.Fields().Fields(i)->AsString();
                bool ascii = true;
                for (QChar c : v) ascii = ascii && c.unicode() < 0x80;
                if (!ascii) texts << v;
            }
        q.First();
    }
    auto holds = [&](const QString& page) {
        for (const QString& t : texts) {
            int bad = 0;
            codepage::Encode(t, page, &bad);
            if (bad > 0) return false;
        }
        return true;
    };
    QStringList pages{LanguageIDCodePage(LanguageDriverToLDID(dbfCodePage))};
    pages << QStringLiteral("1252") << QStringLiteral("1251") << QStringLiteral("1250") << QStringLiteral("866")
          << QStringLiteral("1253") << QStringLiteral("1254") << QStringLiteral("1257");
    for (const QString& page : pages)
        if (dbf::LanguageByteOfCodePage(page) != 0xFF && codepage::IsKnown(page) && holds(page)) return page;
    return QStringLiteral("UTF8");
}

QList<TFieldDefInfo> DefInfos(const TFieldDefs& defs)
{
    QList<TFieldDefInfo> list;
    for (int i = 0; i < defs.Count(); ++i) {
        const TFieldDef* d = defs.Items(i);
        list.append({d->Name(), d->DataType(), d->Size(), d->Precision(), d->Required()});
    }
    return list;
}

}  // namespace

TRunHost::~TRunHost() = default;

QString DBCaption(const QString& number, const QString& name)
{
    return QStringLiteral("db #") + (number.isEmpty() ? QStringLiteral("?") : number) + QStringLiteral(" (") +
           (name.isEmpty() ? QStringLiteral("name unknown") : name) + QLatin1Char(')');
}

void ReadPathRecord(const TDataSet& paths, const TDBInfo& info, TDBRecord& r)
{
    r = TDBRecord{};
    auto read = [&](const QString& fieldName) -> QString {
        if (fieldName.isEmpty()) return {};
        TField* f = paths.FieldByName(fieldName);  // a missing column raises "Field 'x' not found"
        return f->AsString();
    };
    r.Number = read(info.DBNumFieldName());
    r.Name = read(info.DBNameFieldName());
    r.Address = read(info.DBIPAddressFieldName());
    r.Folder = read(info.DBDirNameFieldName());
    r.File = read(info.DBFileNameFieldName());
    r.Alias = read(info.DBBDEAliasFieldName());
    r.DataSource = read(info.DBODBCDSNFieldName());
    r.ConString = read(info.DBADOConStringFieldName());
    r.User = read(info.DBUserNameFieldName());
    r.Password = read(info.DBPasswordFieldName());
    r.Driver = read(info.DBDriverFieldName());
    if (!r.Number.trimmed().isEmpty())
        r.DBID = r.Number;
    else if (!r.Name.trimmed().isEmpty())
        r.DBID = r.Name;
    // A file that does not exist by its own name is looked for in the folder.
    if (!r.File.isEmpty() && !QFileInfo::exists(paths::NormalizePath(r.File)) && !r.Folder.isEmpty() &&
        !paths::IsAbsolutePath(r.File))
        r.File = paths::JoinPath(r.Folder, r.File);
}

QString FormatExtension(TOutputFormat format, const QString& name)
{
    switch (format) {
    case ofHTML: {
        const QString lower = name.toLower();
        if (lower.endsWith(QLatin1String(".html"))) return QStringLiteral(".html");
        return QStringLiteral(".htm");
    }
    case ofRTF: return QStringLiteral(".rtf");
    case ofDBF: return QStringLiteral(".dbf");
    case ofTXT: return QStringLiteral(".txt");
    case ofCSV: return QStringLiteral(".csv");
    case ofXML: return QStringLiteral(".xml");
    default: return QStringLiteral(".xls");
    }
}

QString OutputFileName(const QString& name, const QString& dir, TOutputFormat format)
{
    QString out = paths::NormalizePath(name);
    if (!paths::IsAbsolutePath(out)) out = paths::JoinPath(dir, out);
    // A device or a pipe (/dev/null) is written as named, never beside it.
    const QFileInfo existing(out);
    if (existing.exists() && !existing.isFile() && !existing.isDir()) return out;
    const QString ext = FormatExtension(format, out);
    const QString base = QFileInfo(out).fileName();
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    const QString own = dot < 0 ? QString() : base.mid(dot);
    if (own.compare(ext, Qt::CaseInsensitive) != 0) out += ext;
    return out;
}

std::unique_ptr<TKVExport> CreateExporter(const TRunInput& input)
{
    std::unique_ptr<TKVExport> writer;
    switch (input.Format) {
    case ofHTML: {
        auto html = std::make_unique<TKVExport2HTML>();
        html->SetHTMLEncoding(input.HTMLEncoding);
        html->SetIncludeImages(true);
        writer = std::move(html);
        break;
    }
    case ofTXT: writer = std::make_unique<TKVExport2Text>(); break;
    case ofCSV: writer = std::make_unique<TKVExport2CSV>(); break;
    case ofXML: {
        auto xml = std::make_unique<TKVExport2XML>();
        xml->SetXMLEncoding(input.XMLEncoding);
        writer = std::move(xml);
        break;
    }
    case ofDBF: {
        auto dbf = std::make_unique<TKVExport2DBF>();
        dbf->SetVersion(dBaseV);
        // dBase's own default block size: readers that assume it (dbfread)
        // find every memo.
        dbf->SetMemoBlockSize(512);
        // After the version, which resets the language byte.
        dbf->SetLanguageID(LanguageDriverToLDID(input.DBFCodePage));
        writer = std::move(dbf);
        break;
    }
    case ofRTF: {
        auto rtf = std::make_unique<TKVExport2RTF>();
        rtf->SetIncludeImages(true);
        writer = std::move(rtf);
        break;
    }
    default: writer = std::make_unique<TKVExport2XLS>(); break;
    }
    writer->SetNeedTitle(true);
    writer->SetIncludeMemo(true);
    // The run's grid knows only the declared sizes (a text column of unknown
    // size would be pages wide): the widths follow the data.
    writer->SetFitColumnsToData(true);
    return writer;
}

QStringList SplitStatements(const QString& script, const QString& terminator, TSQLLexDialect dialect)
{
    return SplitSQLStatements(script, terminator, dialect);
}

QString SQLStringLiteral(const QString& value, TSQLLexDialect dialect)
{
    QString v = value;
    v.replace(QLatin1Char('\''), QStringLiteral("''"));
    if (dialect == sldMySQL) {
        // Its default mode reads a backslash as an escape; so does PostgreSQL
        // in an E'' literal, whatever standard_conforming_strings says.
        v.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        v.replace(QChar(0), QStringLiteral("\\0"));
    } else if (dialect == sldPostgreSQL && v.contains(QLatin1Char('\\'))) {
        v.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        return QStringLiteral("E'") + v + QLatin1Char('\'');
    }
    return QLatin1Char('\'') + v + QLatin1Char('\'');
}

QString SQLColumnAlias(const QString& name, TSQLLexDialect dialect)
{
    switch (dialect) {
    case sldMySQL: return QLatin1Char('`') + QString(name).replace(QLatin1Char('`'), QStringLiteral("``")) + QLatin1Char('`');
    case sldSQLServer: return QLatin1Char('[') + QString(name).replace(QLatin1Char(']'), QStringLiteral("]]")) + QLatin1Char(']');
    case sldSQLite:
    case sldPostgreSQL:
    case sldInterBase:
    case sldOracle: return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
    default: return name;
    }
}

qsizetype SelectListFrom(const QString& statement, TSQLLexDialect dialect)
{
    TKVSQLParser parser(statement);
    parser.SetDialect(dialect);
    int depth = 0;
    bool inSelect = false;
    try {
        for (int t = parser.NextToken(); t != toEOF; t = parser.NextToken()) {
            if (t == u'(') {
                ++depth;
            } else if (t == u')') {
                --depth;
            } else if (t == toSymbol && depth == 0) {
                const QStringView word = parser.TokenView();
                if (!inSelect)
                    inSelect = word.compare(u"select", Qt::CaseInsensitive) == 0;
                else if (word.compare(u"from", Qt::CaseInsensitive) == 0)
                    return parser.TokenPos();
            }
        }
    } catch (const std::exception&) {
    }
    return -1;
}

bool ShouldReturnRows(const QString& statement, const QString& firstWord, TSQLLexDialect dialect)
{
    static const QStringList words = {QStringLiteral("values"), QStringLiteral("table"), QStringLiteral("show"),
                                      QStringLiteral("explain"), QStringLiteral("describe"), QStringLiteral("desc")};
    if (firstWord == QLatin1String("select") || words.contains(firstWord)) {
        // SELECT ... INTO makes a table or fills variables instead.
        QStringList names;
        SplitSQLTokens(statement, dialect, toSymbol, names, false, false, true);
        return !names.contains(QStringLiteral("into"), Qt::CaseInsensitive);
    }
    QStringList names;
    SplitSQLTokens(statement, dialect, toSymbol, names, false, false, true);
    return names.contains(QStringLiteral("returning"), Qt::CaseInsensitive);
}

bool MayReturnRows(const QString& firstWord)
{
    static const QStringList words = {QStringLiteral("select"), QStringLiteral("with"),    QStringLiteral("values"),
                                      QStringLiteral("table"),  QStringLiteral("show"),    QStringLiteral("pragma"),
                                      QStringLiteral("explain"), QStringLiteral("describe"), QStringLiteral("desc")};
    return firstWord.startsWith(QLatin1String("select")) || words.contains(firstWord);
}

// ---------------------------------------------------------------------------

struct TRunEngine::TRun {
    TRunInput in;
    QString firstWord;
    QString ext;
    bool useADO = true;
    bool addDBNum = false;
    bool addDBName = false;
    std::unique_ptr<TADOConnection> connection;
    std::unique_ptr<TADOQuery> query;
    std::unique_ptr<TRunGrid> grid;
    std::unique_ptr<TKVExport> writer;
    std::unique_ptr<TOutputFile> outFile;
    // Why the run's one output file could not be written; nothing more is
    // exported once it is set.
    QString outputFailed;
    bool outNameMissingReported = false;
    TDBRecord rec;
    int ordinal = 0;
    bool isFolder = false;
    QString fileExt;
    QString resolvedFolder;
    // The script cut by each dialect met so far.
    QHash<int, QStringList> statements;
    TSQLLexDialect dialect = sldStandard;
    TParamMemory params;
    bool canAddColumns = false;
    // Temporary-table mode.
    std::unique_ptr<TADOConnection> tempConnection;
    std::unique_ptr<TADOTable> tempTable;
    QString tempTableName;
    // The BDE side: the run's database and query, and the temporary table.
    std::unique_ptr<TDatabase> database;
    std::unique_ptr<TQuery> bdeQuery;
    std::unique_ptr<TDatabase> tempDatabase;
    std::unique_ptr<TTable> tempBdeTable;
    bool tempObjectsMade = false;
    QString tempSqlName;  // the temporary table's name in SQL text
    bool aliasUsed = false;

    // The query of the run, whichever engine it goes through.
    TDataSet* Q() const { return useADO ? static_cast<TDataSet*>(query.get()) : bdeQuery.get(); }
    void SetStatement(const QString& sql, bool paramCheck)
    {
        Q()->Close();
        if (useADO) {
            query->SetParamCheck(paramCheck);
            query->SetSQLText(sql);
        } else {
            bdeQuery->SetParamCheck(paramCheck);
            bdeQuery->SetSQLText(sql);
        }
    }
    QString StatementText() const { return useADO ? query->SQLText() : bdeQuery->SQLText(); }
    TParameters& Parameters() { return useADO ? static_cast<TParameters&>(query->Parameters()) : bdeQuery->Params(); }
    void ExecQ()
    {
        if (useADO)
            query->ExecSQL();
        else
            bdeQuery->ExecSQL();
    }
    bool OpenOrExecute() { return useADO ? query->OpenOrExecute() : bdeQuery->OpenOrExecute(); }
    void CloseDatabase()
    {
        if (useADO)
            connection->Close();
        else if (database)
            database->Close();
    }
    QString DriverName() const { return useADO ? connection->DriverDescription() : database->ResolvedDriver(); }
    TDataSet* TempTable() const { return useADO ? static_cast<TDataSet*>(tempTable.get()) : tempBdeTable.get(); }
    bool tempReady = false;
    // One file per database: which walk position wrote which file.
    QHash<QString, int> separateOwner;
};

TRunEngine::TRunEngine(TRunHost& host) : host_(host) {}
TRunEngine::~TRunEngine() = default;

bool TRunEngine::RunInProgress() { return g_runInProgress; }

void TRunEngine::Status(int panel, const QString& text)
{
    host_.SetStatusText(panel, text);
    host_.ProcessMessages();
}

void TRunEngine::AddError(const QString& heading, const QString& message)
{
    errors_ += heading + QStringLiteral(":\r\n") + message + kCRLF;
}

void TRunEngine::NoteLosses(const QString& heading, TKVExport* writer)
{
    if (!writer || !writer->HasLosses()) return;
    losses_ += heading + QStringLiteral(":\r\n") + writer->TakeLosses().join(kCRLF) + kCRLF;
}

bool TRunEngine::RunOnAllDatabases(const TRunInput& input)
{
    // A second run is refused before anything of the one in progress is touched.
    if (g_runInProgress) {
        ShowPrompt(pbError, QStringLiteral("A run is already in progress."));
        if (!running_) refused_ = true;
        return false;
    }
    refused_ = aborted_ = lastFailed_ = exported_ = logFailed_ = false;
    passed_ = 0;
    errors_.clear();
    losses_.clear();
    notes_.clear();
    summary_.clear();
    fatal_.clear();
    outName_.clear();
    separateFiles_.clear();
    outputsWritten_.clear();
    outputsFailed_.clear();

    TRun run;
    run.in = input;
    const QString sql = input.SQL.trimmed();
    if (sql.isEmpty()) {
        refused_ = true;
        Beeper().Beep();
        return false;
    }
    run.firstWord = ParseSQLText(sql, dbkStandard);
    const QString outName = host_.OutputName().trimmed();
    if (MayReturnRows(run.firstWord) && outName.isEmpty()) {
        refused_ = true;
        host_.FocusOutputName();
        ShowPrompt(pbError, QStringLiteral("Output file name required!"));
        return false;
    }
    TDBInfo* info = host_.PathInfo();
    TDataSet* paths = host_.PathDataSet();
    if (!info || !paths) {
        refused_ = true;
        ShowPrompt(pbError, QStringLiteral("Path Database was not loaded."));
        return false;
    }

    // Output folder and name.
    QString dir = host_.OutputDir().trimmed();
    host_.SetOutputDir(dir);
    if (host_.BatchMode()) {
        const QString folder = QFileInfo(paths::NormalizePath(outName)).path();
        if (!outName.isEmpty() && paths::IsAbsolutePath(paths::NormalizePath(outName)) && QDir(folder).exists())
            dir = folder;
    }
    if (dir.isEmpty() || !QDir(paths::NormalizePath(dir)).exists()) dir = host_.ProgramFolder();
    if (!host_.BatchMode() && MayReturnRows(run.firstWord)) {
        if (QStringList* recent = host_.RecentOutputNames()) {
            for (qsizetype i = recent->size() - 1; i >= 0; --i)
                if (recent->at(i).compare(outName, Qt::CaseInsensitive) == 0) recent->removeAt(i);
            recent->prepend(outName);
            while (recent->size() > 30) recent->removeLast();
        }
    }
    if (!outName.isEmpty()) outName_ = OutputFileName(outName, paths::NormalizePath(dir), input.Format);
    run.ext = FormatExtension(input.Format, outName_);

    // One run at a time per output name, across processes.
    TOutputLock outputLock;
    if (!outName_.isEmpty()) {
        if (QFileInfo(outName_).isDir()) {
            refused_ = true;
            ShowPrompt(pbError, QStringLiteral("The output file name \"%1\" is that of a folder.").arg(outName_));
            return false;
        }
        if (outputLock.Acquire(outName_) == TOutputLock::lrBusy) {
            refused_ = true;
            ShowPrompt(pbError, QStringLiteral("The output file \"%1\" is being written by another run. Try again when "
                                         "that run has finished.")
                              .arg(outName_));
            return false;
        }
    }
    stopReason_.clear();
    WriteStartLog(input);
    // Waits on a server happen on a worker thread: the window stays alive and
    // ESC (or a stop signal) cancels the wait.
    dbengine::TWaitRunnerScope waitRunner(
        [this](const std::function<void()>& call, const dbengine::TWaitCancel& cancel, int timeoutSeconds) {
            WaitFor(call, cancel, timeoutSeconds);
        });

    // Preparation.
    run.addDBNum = input.AddDBNum && !info->DBNumFieldName().isEmpty();
    run.addDBName = input.AddDBName && !info->DBNameFieldName().isEmpty();
    // The listed databases go through the engine the path entry names; without
    // a BDE everything goes through ADO.
    run.useADO = info->AllDBBaseType() == dbtADO || !BDEVersionAtLeast(5);
    run.connection = std::make_unique<TADOConnection>();
    run.connection->SetLoginPrompt(false);
    run.query = std::make_unique<TADOQuery>();
    if (!run.useADO) {
        StartBDESession();
        run.database = std::make_unique<TDatabase>();
        run.bdeQuery = std::make_unique<TQuery>();
    }
    run.grid = std::make_unique<TRunGrid>(run.Q());
    host_.SetBusyCursor(true);
    running_ = true;
    g_runInProgress = true;
    TRunGuard guard{host_, running_};

    try {
        Walk(run);
        Status(2, QString());
        running_ = false;
        FinishRun(run);
    } catch (const std::exception& e) {
        // A failure outside the per-database handlers ends the run, but what
        // was exported is finished and the summary still reports it.
        running_ = false;
        fatal_ = ExceptionMessage(e);
        try {
            if (run.writer && run.writer->Active() && run.outFile && stopReason_.isEmpty()) {
                run.writer->FinishExport(run.outFile->Device());
                NoteLosses(QStringLiteral("Output file"), run.writer.get());
                run.writer.reset();
                run.outFile->Commit();
                NoteOutputWritten(outName_);
                exported_ = true;
            }
        } catch (const std::exception& e) {
            OutputFailed(run, ExceptionMessage(e));
        }
    }
    FreeRun(run);
    ShowRunSummary(run);
    if (fatal_.isEmpty() && !input.Separate && exported_ && input.OpenDest && QFileInfo::exists(outName_))
        ShellOpener().Open(outName_);
    return !aborted_ && fatal_.isEmpty();
}

void TRunEngine::Walk(TRun& run)
{
    TDataSet& paths = *host_.PathDataSet();
    const TDBInfo& info = *host_.PathInfo();
    auto visit = [&](int ordinal) -> bool {
        ReadPathRecord(paths, info, run.rec);
        run.ordinal = ordinal;
        if (run.rec.DBID.isEmpty()) run.rec.DBID = QString::number(ordinal);
        if (host_.PingBefore() && !run.rec.Address.isEmpty()) {
            bool ok = false;
            const int timeout = host_.PingTimeOut().trimmed().toInt(&ok);
            if (!ok) throw ESarnError(QStringLiteral("'%1' is not a valid integer value").arg(host_.PingTimeOut()));
            QString why;
            const TPingResult answer = CheckHost(run.rec.Address, timeout, &why);
            if (answer == TPingResult::Unchecked) {
                // Never skip a database only because ping could not be asked.
                notes_ += run.rec.DBID + QStringLiteral(":\r\nThe host ") + run.rec.Address +
                          QStringLiteral(" could not be checked by ping (") + why +
                          QStringLiteral("); the database was connected to all the same.") + kCRLF;
            } else if (answer != TPingResult::Reply) {
                AddError(run.rec.DBID, QStringLiteral("Host is unreachable."));
                return true;
            }
        }
        try {
            QueryDatabase(run, ordinal);
        } catch (const std::exception& e) {
            AddError(run.rec.DBID, ExceptionMessage(e));
            lastFailed_ = true;
        }
        if (!running_) {
            aborted_ = true;
            return false;
        }
        return true;
    };
    if (host_.SelectedOnly()) {
        const QList<TBookmark> rows = host_.SelectedPathRows();
        for (int i = 0; i < rows.size(); ++i) {
            if (!paths.BookmarkValid(rows[i])) continue;
            paths.GotoBookmark(rows[i]);
            if (!visit(i + 1)) break;
        }
    } else {
        paths.First();
        int ordinal = 0;
        while (!paths.Eof()) {
            if (!visit(++ordinal)) break;
            paths.Next();
        }
    }
}

void TRunEngine::QueryDatabase(TRun& run, int ordinal)
{
    (void)ordinal;
    waitCancelled_ = false;
    if (!Connect(run)) {
        Status(2, QString());
        return;
    }
    try {
        if (run.in.UseTempTable && !run.in.Separate && !run.tempObjectsMade) CreateTempObjects(run);
        RunStatements(run);
    } catch (...) {
        run.CloseDatabase();
        ++passed_;
        host_.ProcessMessages();
        throw;
    }
    run.CloseDatabase();
    ++passed_;
    host_.ProcessMessages();
}

bool TRunEngine::Connect(TRun& run)
{
    TDBRecord& r = run.rec;
    const QString caption = DBCaption(r.Number, r.Name);
    const QString uncFolder = QStringLiteral("//") + r.Address + QLatin1Char('/') + r.Folder;
    const bool folderExists = !r.Folder.isEmpty() && QDir(paths::NormalizePath(r.Folder)).exists();
    const bool uncExists = !r.Address.isEmpty() && !r.Folder.isEmpty() && QDir(uncFolder).exists();
    run.isFolder = (folderExists || uncExists) && r.File.isEmpty();
    run.fileExt = QFileInfo(r.File).suffix().toLower();
    if (!run.fileExt.isEmpty()) run.fileExt.prepend(QLatin1Char('.'));

    if (!run.useADO) return ConnectBDE(run);
    QString conStr;
    if (!r.ConString.isEmpty()) {
        conStr = r.ConString;
    } else if (!r.DataSource.isEmpty()) {
        conStr = QStringLiteral("Extended Properties=\"DSN=") + r.DataSource + QStringLiteral(";\"");
    } else if (run.isFolder) {
        run.resolvedFolder = uncExists ? uncFolder : paths::NormalizePath(r.Folder);
        const QString heading = r.Number + QStringLiteral(" (") + r.Name + QLatin1Char(')');
        if (r.Driver.startsWith(QLatin1String("Jet:"))) {
            const QString isam = GetJetISAMName(r.Driver.mid(4).trimmed());
            if (isam.isEmpty()) {
                AddError(heading, QStringLiteral("Format not found: ") + r.Driver);
                return false;
            }
            conStr = QStringLiteral("Provider=Microsoft.Jet.OLEDB.") + GetJetVersion() + QLatin1Char(';') + isam +
                     QStringLiteral(";DATABASE=") + run.resolvedFolder + QLatin1Char(';');
        } else if (r.Driver.startsWith(QLatin1String("ODBC:")) && r.Driver.contains(QLatin1String("foxpro"), Qt::CaseInsensitive)) {
            // The FoxPro drivers read a folder of free tables as "SourceType=DBF"
            // (not as text tables, which is what the other names come to).
            conStr = QStringLiteral("Driver={") + r.Driver.mid(5).trimmed() + QStringLiteral("};SourceType=DBF;SourceDB=") +
                     run.resolvedFolder + QLatin1Char(';');
        } else if (r.Driver.startsWith(QLatin1String("ODBC:"))) {
            const QString lower = r.Driver.toLower();
            QString driver, id;
            if (lower.contains(QLatin1String("dbase"))) {
                driver = QStringLiteral("Microsoft dBase Driver (*.dbf)");
                id = QStringLiteral("277");
            } else if (lower.contains(QLatin1String("paradox"))) {
                driver = QStringLiteral("Microsoft Paradox Driver (*.db )");
                id = QStringLiteral("26");
            } else {
                driver = QStringLiteral("Microsoft Text Driver (*.txt; *.csv)");
            }
            conStr = QStringLiteral("Driver={") + driver + QStringLiteral("};");
            if (!id.isEmpty()) conStr += QStringLiteral("DriverID=") + id + QLatin1Char(';');
            conStr += QStringLiteral("DefaultDir=") + run.resolvedFolder + QLatin1Char(';');
            if (lower.contains(QLatin1String("text"))) conStr += QStringLiteral("Extensions=asc,csv,tab,txt;");
        } else {
            AddError(heading, QStringLiteral("Format not specified for folder database."));
            return false;
        }
    } else if (run.fileExt == QLatin1String(".xls") || run.fileExt == QLatin1String(".mdb") ||
               run.fileExt == QLatin1String(".udl") || run.fileExt == QLatin1String(".gdb") ||
               run.fileExt == QLatin1String(".ib") || run.fileExt == QLatin1String(".fdb") ||
               run.fileExt == QLatin1String(".htm") || run.fileExt == QLatin1String(".html") ||
               run.fileExt == QLatin1String(".dbc")) {
        QString driver, user = r.User, password = r.Password;
        const QString file = r.Address.isEmpty() ? r.File : QStringLiteral("//") + r.Address + QLatin1Char('/') + r.File;
        FileNameToConString(file, driver, user, conStr, password);
        if (r.User.isEmpty()) r.User = user;
        if (r.Password.isEmpty()) r.Password = password;
    } else {
        AddError(caption, QStringLiteral("There is no information to connect."));
        lastFailed_ = true;
        return false;
    }

    // The user and the password go into the string, each only when it lacks
    // its own, so a stored password is never dropped for a user or the reverse.
    const bool addUser = !r.User.isEmpty() && GetConStrUserID(conStr).isEmpty();
    const bool addPassword = !r.Password.isEmpty() && GetConStrPassword(conStr).isEmpty();
    if (addUser || addPassword) conStr = SetConStrUserPassword(conStr, r.User, r.Password, addPassword, addUser);
    run.connection->Close();
    run.connection->SetConnectionString(conStr);
    run.query->SetConnection(run.connection.get());

    QString current = conStr;
    return OpenWithLogin(
        run, caption, [&] { run.connection->Open(); },
        [&](const QString& user, const QString& password) {
            current = SetConStrUserPassword(current, user, password, true, true);
            run.connection->Close();
            run.connection->SetConnectionString(current);
        });
}

bool TRunEngine::OpenWithLogin(TRun& run, const QString& caption, const std::function<void()>& open,
                               const std::function<void(const QString&, const QString&)>& setLogin)
{
    Status(2, QStringLiteral("Connecting..."));
    try {
        open();
        return true;
    } catch (const std::exception& e) {
        const QString firstError = ExceptionMessage(e);
        // A wait the user cancelled asks for no login.
        if (!run.in.LoginPrompt || run.isFolder || waitCancelled_) {
            AddError(caption, firstError);
            lastFailed_ = true;
            return false;
        }
        TLoginRequest request;
        request.DBCaption = caption;
        request.UserName = run.rec.User;
        request.LoginMessage = firstError;
        int result = mrCancel;
        while (true) {
            result = OnLogin ? OnLogin(request) : [&] {
                TPromptRequest prompt;
                prompt.Kind = pkDialog;
                prompt.Dialog = QStringLiteral("Login");
                prompt.Caption = QStringLiteral("Database Login");
                prompt.Text = caption + kCRLF + request.LoginMessage;
                prompt.Buttons = {QStringLiteral("OK"), QStringLiteral("Skip this database"),
                                  QStringLiteral("Terminate process")};
                return Prompt(prompt);
            }();
            if (result != mrOk) break;
            if (!request.UserName.isEmpty() || !request.Password.isEmpty())
                setLogin(request.UserName, request.Password);
            try {
                open();
                return true;
            } catch (const std::exception& again) {
                request.LoginMessage = ExceptionMessage(again);
            }
        }
        run.CloseDatabase();
        if (result == mrAbort) {
            running_ = false;
        } else {
            AddError(caption, QStringLiteral("Connection cancelled by user.\r\nFirst error: ") + firstError);
            lastFailed_ = true;
        }
        return false;
    }
}

QStringList& AddedBDEAliases()
{
    static QStringList aliases;
    return aliases;
}

QString GetBDEAliasForFile(const QString& fileName, const QString& bdeLangDriver)
{
    TSession& session = Session();
    const bool access = QFileInfo(fileName).suffix().toLower() == QLatin1String("mdb");
    const QString key = access ? QStringLiteral("DATABASE NAME") : QStringLiteral("SERVER NAME");
    for (const QString& alias : AddedBDEAliases()) {
        QStringList params;
        try {
            session.GetAliasParams(alias, params);
        } catch (const std::exception&) {
            continue;
        }
        for (const QString& p : params)
            if (p.section(QLatin1Char('='), 0, 0).compare(key, Qt::CaseInsensitive) == 0 &&
                p.section(QLatin1Char('='), 1).compare(fileName, FileNameCase(fileName)) == 0)
                return alias;
    }
    const QString name = UniqueAliasName(access ? QStringLiteral("MSAccessDatabase") : QStringLiteral("InterBaseDatabase"));
    QStringList params;
    if (access) {
        params << QStringLiteral("DATABASE NAME=") + fileName;
    } else {
        // The language driver's description from its short name, as the list shows it.
        QString langDriver;
        if (!bdeLangDriver.isEmpty()) {
            QStringList drivers;
            try {
                GetBDEDriverList(drivers);
            } catch (const std::exception&) {
            }
            for (const QString& d : drivers) {
                const qsizetype open = d.indexOf(QStringLiteral(" ("));
                if (open >= 0 && d.endsWith(QLatin1Char(')')) && d.mid(open + 2, d.size() - open - 3) == bdeLangDriver) {
                    langDriver = d.left(open);
                    break;
                }
            }
        }
        params << QStringLiteral("SERVER NAME=") + fileName << QStringLiteral("USER NAME=SYSDBA")
               << QStringLiteral("LANGDRIVER=") + langDriver;
    }
    session.AddAlias(name, access ? QStringLiteral("MSACCESS") : QStringLiteral("INTRBASE"), params);
    AddedBDEAliases().append(name);
    return name;
}

void DeleteAddedBDEAliases()
{
    for (const QString& alias : AddedBDEAliases()) {
        try {
            Session().DeleteAlias(alias);
        } catch (const std::exception&) {
        }
    }
    AddedBDEAliases().clear();
}

bool TRunEngine::ConnectBDE(TRun& run)
{
    TDBRecord& r = run.rec;
    const QString caption = DBCaption(r.Number, r.Name);
    TSession& session = Session();
    TDatabase& db = *run.database;
    db.Close();
    // Each database starts from its own login: a user and password typed for
    // one database are never sent to the next.
    db.Params().clear();
    auto addLogin = [&] {
        if (!r.User.isEmpty()) db.Params() << QStringLiteral("USER NAME=") + r.User;
        if (!r.Password.isEmpty()) db.Params() << QStringLiteral("PASSWORD=") + r.Password;
    };
    run.aliasUsed = false;
    QString name;
    if (!r.Alias.isEmpty() && session.IsAlias(r.Alias))
        name = r.Alias;
    else if (!r.DataSource.isEmpty() && session.IsAlias(r.DataSource))
        name = r.DataSource;
    if (!name.isEmpty()) {
        run.aliasUsed = true;
        run.resolvedFolder = name;
        db.SetAliasName(QString());
        db.SetDatabaseName(name);
        addLogin();
    } else if (run.isFolder) {
        const QString uncFolder = QStringLiteral("//") + r.Address + QLatin1Char('/') + r.Folder;
        run.resolvedFolder = !r.Address.isEmpty() && QDir(uncFolder).exists() ? uncFolder : paths::NormalizePath(r.Folder);
        for (const QString& piece : r.Password.split(QLatin1Char(';'), Qt::SkipEmptyParts))
            session.AddPassword(piece);
        db.Params().clear();
        db.SetAliasName(QString());
        db.SetDatabaseName(run.resolvedFolder);
    } else if (run.fileExt == QLatin1String(".gdb") || run.fileExt == QLatin1String(".ib") ||
               run.fileExt == QLatin1String(".fdb") || run.fileExt == QLatin1String(".mdb")) {
        const QString file = r.Address.isEmpty() ? r.File : r.Address + QLatin1Char(':') + r.File;
        run.resolvedFolder = GetBDEAliasForFile(file, run.in.BDELangDriver);
        db.SetAliasName(QString());
        db.SetDatabaseName(run.resolvedFolder);
        addLogin();
    } else {
        AddError(caption, QStringLiteral("There is no information to connect."));
        lastFailed_ = true;
        return false;
    }
    db.SetLoginPrompt(false);
    run.bdeQuery->SetDatabaseName(db.DatabaseName());
    return OpenWithLogin(
        run, caption, [&] { db.Open(); },
        [&](const QString& user, const QString& password) {
            db.Close();
            db.Params().clear();
            db.Params() << QStringLiteral("USER NAME=") + user << QStringLiteral("PASSWORD=") + password;
        });
}

void TRunEngine::CreateBDETempObjects(TRun& run)
{
    TDatabase& first = *run.database;
    run.tempBdeTable = std::make_unique<TTable>();
    if (run.isFolder && !run.aliasUsed) {
        run.tempBdeTable->SetDatabaseName(first.DatabaseName());
    } else {
        run.tempDatabase = std::make_unique<TDatabase>();
        run.tempDatabase->SetDatabaseName(QStringLiteral("tempdb"));
        run.tempDatabase->SetAliasName(run.resolvedFolder);
        if (!run.rec.User.isEmpty()) run.tempDatabase->Params() << QStringLiteral("USER NAME=") + run.rec.User;
        if (!run.rec.Password.isEmpty()) run.tempDatabase->Params() << QStringLiteral("PASSWORD=") + run.rec.Password;
        run.tempDatabase->SetLoginPrompt(false);
        OpenTempWithLogin(run, [&] { run.tempDatabase->Open(); },
                          [&](const QString& user, const QString& password) {
                              run.tempDatabase->Close();
                              run.tempDatabase->Params().clear();
                              run.tempDatabase->Params() << QStringLiteral("USER NAME=") + user
                                                         << QStringLiteral("PASSWORD=") + password;
                          });
        run.tempBdeTable->SetDatabaseName(QStringLiteral("tempdb"));
    }
    // A folder of dBase tables gets a dBase table (".dbf"), never a Paradox one.
    QStringList existing;
    run.tempBdeTable->Database()->GetTableNames(existing, true);
    const bool folder = run.isFolder && !run.aliasUsed;
    run.tempTableName = UniqueTableName(existing, QStringLiteral("VADIRIRO"), folder ? QStringLiteral(".dbf") : QString());
    run.tempSqlName = folder ? QFileInfo(run.tempTableName).completeBaseName() : run.tempTableName;
    run.tempBdeTable->SetTableName(run.tempTableName);
}

void TRunEngine::CreateTempObjects(TRun& run)
{
    // Made for good only when every part of them is; a failure leaves none,
    // so the next database tries again.
    try {
        if (run.useADO)
            CreateADOTempObjects(run);
        else
            CreateBDETempObjects(run);
    } catch (...) {
        run.tempTable.reset();
        run.tempConnection.reset();
        run.tempBdeTable.reset();
        run.tempDatabase.reset();
        run.tempTableName.clear();
        run.tempSqlName.clear();
        throw;
    }
    run.tempObjectsMade = true;
}

void TRunEngine::CreateADOTempObjects(TRun& run)
{
    run.tempConnection = std::make_unique<TADOConnection>();
    run.tempConnection->SetLoginPrompt(false);
    run.tempConnection->SetConnectionString(run.connection->ConnectionString());
    OpenTempWithLogin(run, [&] { run.tempConnection->Open(); },
                      [&](const QString& user, const QString& password) {
                          run.tempConnection->Close();
                          run.tempConnection->SetConnectionString(SetConStrUserPassword(
                              run.tempConnection->ConnectionString(), user, password, true, true));
                      });
    run.tempTable = std::make_unique<TADOTable>();
    run.tempTable->SetConnection(run.tempConnection.get());
    run.tempTableName = UniqueADOTableName(*run.tempConnection, QStringLiteral("VADIRIRO"), QString());
    run.tempSqlName = run.tempTableName;
    run.tempTable->SetTableName(run.tempTableName);
}

void TRunEngine::RunStatements(TRun& run)
{
    if (passed_ == 0) {
        host_.ProcessMessages();
        if (!running_) {
            aborted_ = true;
            return;
        }
    }
    const TDBRecord& r = run.rec;
    const QString caption = DBCaption(r.Number, r.Name);
    // The script is cut and read by the rules of this database's engine.
    run.dialect = SQLLexDialectOfDriver(run.DriverName());
    auto cut = run.statements.find(run.dialect);
    if (cut == run.statements.end())
        cut = run.statements.insert(run.dialect, SplitStatements(ToCRLF(run.in.SQL), host_.SQLTerm(), run.dialect));
    const QStringList statements = *cut;
    for (const QString& raw : statements) {
        QString statement = raw.trimmed();
        // A statement that holds only comments is skipped like an empty one
        // (it does not clear the failure of the statement before it).
        const QString withoutComments = JoinSQLTokens(statement, run.dialect).trimmed();
        if (withoutComments.isEmpty()) continue;
        // The SQLite ODBC driver reads a ";" in a comment as a second
        // statement and refuses the text; comments mean nothing to SQLite.
        if (run.dialect == sldSQLite) statement = withoutComments;
        // A wait cancelled by the user ends this database's statements.
        if (waitCancelled_) break;
        lastFailed_ = false;
        const QString firstWord = ParseSQLText(statement, run.dialect);
        if (firstWord.isEmpty()) {
            AddError(caption, QStringLiteral("The first word of this statement cannot be read:\r\n") + statement);
            lastFailed_ = true;
            continue;
        }
        try {
            if (!PrepareStatement(run, statement, firstWord)) continue;
            Status(2, QStringLiteral("Executing query... (press ESC to cancel)"));
            // The engine's answer decides what is exported: every statement
            // that returns a result set (a SELECT, WITH, VALUES, SHOW, PRAGMA,
            // EXPLAIN, a RETURNING clause, ...), whatever its first word.
            bool rows = false;
            try {
                // A result that goes straight to the writer is read block by
                // block, so memory stays flat whatever its size.
                run.Q()->SetUnidirectional(!(run.in.UseTempTable && !run.in.Separate));
                rows = run.OpenOrExecute();
            } catch (const std::exception& e) {
                AddError(caption, ExceptionMessage(e));
                lastFailed_ = true;
            }
            if (!rows && !lastFailed_ && ShouldReturnRows(statement, firstWord, run.dialect)) {
                // Some drivers answer by the first word they know; rows the
                // engine made but the driver hid are not lost without a word.
                AddError(caption, QStringLiteral("The driver gave no result set for this statement, so its rows "
                                                 "were not exported:\r\n") + statement);
                lastFailed_ = true;
            }
            if (rows) {
                // Values the engine could not hand over as held are said
                // under the database, never dropped without a word.
                const QStringList notes = run.Q()->FetchNotes();
                for (const QString& note : notes) AddError(caption, note);
                if (!notes.isEmpty()) lastFailed_ = true;
                if (run.in.UseTempTable && !run.in.Separate) {
                    AppendToTempTable(run);
                } else {
                    ExportResult(run);
                    // A result read block by block while it was written
                    // has notes on its later rows too.
                    const QStringList later = run.Q()->FetchNotes();
                    for (qsizetype i = notes.size(); i < later.size(); ++i) AddError(caption, later[i]);
                    if (later.size() > notes.size()) lastFailed_ = true;
                }
            }
        } catch (...) {
            host_.SetStatusText(2, QString());
            run.Q()->Close();
            throw;
        }
        Status(2, QString());
        run.Q()->Close();
    }
}

bool TRunEngine::PrepareStatement(TRun& run, QString& statement, const QString& firstWord)
{
    const TDBRecord& r = run.rec;
    const QString caption = DBCaption(r.Number, r.Name);
    // The number and the name go in as literals of the engine's dialect, so
    // no value of the path table can change the statement's structure.
    statement = ReplaceAll(statement, QStringLiteral(":%DBNUM%"), SQLStringLiteral(r.Number, run.dialect), true);
    statement = ReplaceAll(statement, QStringLiteral(":%DBNAME%"), SQLStringLiteral(r.Name, run.dialect), true);

    QStringList macros;
    SplitSQLTokens(statement, run.dialect, toMacro, macros, false, false, true);
    for (const QString& token : macros) {
        if (token.size() <= 4) continue;
        const QString name = token.mid(2, token.size() - 4);
        QString value;
        if (GetCmdLineMacroValue(name, value))
            statement = ReplaceAll(statement, QStringLiteral("<<") + name + QStringLiteral(">>"), value, true);
    }

    run.canAddColumns = false;
    if ((firstWord == QLatin1String("select") || firstWord == QLatin1String("with")) && !run.in.Separate &&
        !run.in.UseTempTable && (run.addDBNum || run.addDBName)) {
        // The FROM of the select list (of a WITH query's final SELECT), found
        // among the scanner's tokens of the text as it now stands.
        const qsizetype p = SelectListFrom(statement, run.dialect);
        if (p >= 0) {
            const QString list = QStringView(statement).left(p).toString().trimmed();
            const bool bareStar = list.size() > 1 && list.endsWith(QLatin1Char('*')) &&
                                  list.at(list.size() - 2) != QLatin1Char('.');
            run.canAddColumns = !bareStar;
        }
        if (run.canAddColumns) {
            QString columns;
            if (run.addDBNum)
                columns += QStringLiteral(", ") + SQLStringLiteral(r.Number, run.dialect) + QStringLiteral(" as ") +
                           SQLColumnAlias(QStringLiteral("DBNUM"), run.dialect) + QLatin1Char(' ');
            if (run.addDBName)
                columns += QStringLiteral(", ") + SQLStringLiteral(r.Name, run.dialect) + QStringLiteral(" as ") +
                           SQLColumnAlias(QStringLiteral("DBNAME"), run.dialect) + QLatin1Char(' ');
            statement.insert(p, columns);
        }
    }

    // Parameters are looked for only where the dialect's scanner finds one, so
    // a colon in a dollar-quoted body, an escaped string or an array slice
    // never asks for a value.
    QStringList params;
    SplitSQLTokens(statement, run.dialect, toParam, params, false, false, true);
    const bool paramCheck = firstWord != QLatin1String("create") && firstWord != QLatin1String("alter") &&
                            std::any_of(params.begin(), params.end(), [](const QString& t) { return t.size() > 1; });
    run.SetStatement(statement, paramCheck);
    if (paramCheck && run.Parameters().Count() > 0) {
        if (!AskQueryParams(run.StatementText(), run.Parameters(), run.params, run.DriverName())) {
            AddError(caption, QStringLiteral("Parameters were not filled."));
            lastFailed_ = true;
            return false;
        }
    }
    return true;
}

QString TRunEngine::SeparateFileName(TRun& run)
{
    QString name = outName_.left(outName_.size() - run.ext.size()) + SafeFilePart(run.rec.DBID) + run.ext;
    // Two databases with the same identifier never overwrite each other.
    const QString key = name.toLower();
    auto owner = run.separateOwner.constFind(key);
    if (owner != run.separateOwner.constEnd() && *owner != run.ordinal) {
        const QString first = name;
        for (int n = 2;; ++n) {
            name = outName_.left(outName_.size() - run.ext.size()) + SafeFilePart(run.rec.DBID) +
                   QStringLiteral("_%1").arg(n) + run.ext;
            auto o = run.separateOwner.constFind(name.toLower());
            if (o == run.separateOwner.constEnd() || *o == run.ordinal) break;
        }
        notes_ += run.rec.DBID + QStringLiteral(":\r\n") + QStringLiteral("Written to ") + name +
                  QStringLiteral(", because ") + first + QStringLiteral(" holds the rows of another database.\r\n");
    }
    run.separateOwner.insert(name.toLower(), run.ordinal);
    return name;
}

void TRunEngine::ExportResult(TRun& run)
{
    if (outName_.isEmpty()) {
        // Nothing to write into: said once, never a file named ".xls".
        if (!run.outNameMissingReported) {
            AddError(run.rec.DBID, QStringLiteral("Output file name required!"));
            run.outNameMissingReported = true;
        }
        lastFailed_ = true;
        return;
    }
    struct TClearPanels {
        TRunEngine* self;
        TRun& run;
        ~TClearPanels()
        {
            self->host_.SetStatusText(1, QString());
            self->host_.SetStatusText(2, QString());
            if (run.in.Separate) run.writer.reset();
        }
    } clear{this, run};

    // The one output file failed: said once, and nothing more goes in.
    if (!run.in.Separate && !run.outputFailed.isEmpty()) return;
    if (!run.writer) {
        run.writer = CreateExporter(run.in);
        if (!run.in.Separate) {
            run.writer->SetFileName(outName_);
            auto file = std::make_unique<TOutputFile>(outName_);
            try {
                file->Open();
            } catch (...) {
                run.writer.reset();
                NoteOutputFailed(outName_);
                throw;
            }
            run.outFile = std::move(file);
        }
    }
    // Text whose size follows its values gets it before a writer lays its
    // columns out by the fields.
    if (run.writer->SizesColumnsByFields()) run.Q()->SizeFieldsFromData();
    run.grid->SetDataSet(run.Q());
    if (!run.in.Separate) {
        run.grid->RebuildColumns();
        if (run.canAddColumns) {
            run.grid->MoveFieldToFront(QStringLiteral("DBNAME"));
            run.grid->MoveFieldToFront(QStringLiteral("DBNUM"));
        }
    }
    if (run.in.Separate || !run.writer->Active()) {
        run.writer->OnAfterWriteRow = [this](TKVExport* w) { AfterWriteRow(w); };
        run.writer->SetGrid(run.grid.get());
        run.writer->BuildDefaultMappings();
    }
    host_.SetStatusText(2, QStringLiteral("Exporting..."));
    if (run.in.Separate) {
        const QString name = SeparateFileName(run);
        struct TLossNote {
            TRunEngine* self;
            TRun& run;
            ~TLossNote() { self->NoteLosses(DBCaption(run.rec.Number, run.rec.Name), run.writer.get()); }
        } note{this, run};
        try {
            run.writer->SaveToFile(name);
        } catch (...) {
            NoteOutputFailed(name);
            throw;
        }
        if (!separateFiles_.contains(name)) separateFiles_.append(name);
        NoteOutputWritten(name);
        exported_ = true;
    } else {
        try {
            if (!run.writer->Active()) {
                run.writer->BeginExport();
                run.writer->StartExport(run.outFile->Device());
            }
            struct TLossNote {
                TRunEngine* self;
                TRun& run;
                ~TLossNote() { self->NoteLosses(DBCaption(run.rec.Number, run.rec.Name), run.writer.get()); }
            } note{this, run};
            run.writer->ExportRows(run.outFile->Device());
        } catch (const std::exception& e) {
            // A write that failed (a full disk): the file can never be whole.
            if (run.outFile && run.outFile->Failed()) {
                OutputFailed(run, ExceptionMessage(e));
                return;
            }
            throw;
        }
    }
}

void TRunEngine::AfterWriteRow(TKVExport* w)
{
    if (w->RowsWritten() % 100 == 0) {
        host_.SetStatusText(1, QStringLiteral("Records done: ") + QString::number(w->RowsWritten()));
        host_.ProcessMessages();
    }
    // A run stopped from outside does not finish the export in progress, and
    // no file of it is put in place as if it were whole.
    if (!stopReason_.isEmpty())
        throw ESarnError(QStringLiteral("The export was not finished: the run was stopped by %1.").arg(stopReason_));
}

void TRunEngine::NoteOutputWritten(const QString& name)
{
    outputsFailed_.removeAll(name);
    if (!outputsWritten_.contains(name)) outputsWritten_.append(name);
}

void TRunEngine::NoteOutputFailed(const QString& name)
{
    if (name.isEmpty() || outputsWritten_.contains(name) || outputsFailed_.contains(name)) return;
    outputsFailed_.append(name);
}

void TRunEngine::OutputFailed(TRun& run, const QString& why)
{
    if (run.writer) {
        try {
            run.writer->EndExport();
        } catch (const std::exception&) {
        }
        run.writer.reset();
    }
    if (run.outFile) {
        run.outFile->Discard();
        run.outFile.reset();
    }
    lastFailed_ = true;
    NoteOutputFailed(outName_);
    if (!run.outputFailed.isEmpty()) return;
    run.outputFailed = why;
    AddError(outName_, QStringLiteral("The output file could not be written, so it was not put in place; the "
                                      "previous file (if any) is left as it was.\r\n") +
                           why);
}

void TRunEngine::WaitFor(const std::function<void()>& call, const dbengine::TWaitCancel& cancel, int timeoutSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    TWorkerCall worker(call);
    bool cancelled = false;
    // A wait that ends by itself just after ESC is not cancelled: a local
    // database that connects at once keeps its rows.
    std::optional<std::chrono::steady_clock::time_point> stopSeen;
    while (true) {
        if (worker.WaitFor(std::chrono::milliseconds(25))) break;
        host_.ProcessMessages();
        if (timeoutSeconds > 0 && !cancelled && std::chrono::steady_clock::now() >= deadline) {
            cancelled = true;
            if (!cancel()) {
                worker.Abandon();
                throw EDatabaseError(
                    QStringLiteral("The server did not answer within %1 seconds (login time-out).").arg(timeoutSeconds - 1));
            }
        }
        if (!running_ && !stopSeen) stopSeen = std::chrono::steady_clock::now();
        if (stopSeen && !cancelled && std::chrono::steady_clock::now() - *stopSeen >= std::chrono::milliseconds(250)) {
            cancelled = true;
            waitCancelled_ = true;
            if (!cancel()) {
                // A connection attempt cannot be ended: it is left to finish
                // by itself, and the run goes on.
                worker.Abandon();
                throw EDatabaseError(QStringLiteral("Cancelled while waiting for the server to answer."));
            }
        }
    }
    worker.Finish();
}

void TRunEngine::Stop(const QString& reason)
{
    if (stopReason_.isEmpty()) stopReason_ = reason;
    running_ = false;
}

void TRunEngine::WriteStartLog(const TRunInput& input)
{
    logHead_.clear();
    if (input.LogFile.isEmpty()) return;
    logHead_ = QStringLiteral("Run started: ") +
               QLocale::system().toString(QDateTime::currentDateTime(), QStringLiteral("yyyy-MM-dd HH:mm:ss")) + kCRLF;
    if (!input.Command.isEmpty()) logHead_ += QStringLiteral("Command: ") + input.Command + kCRLF;
    logHead_ += kCRLF;
    try {
        SaveTextToFile(input.LogFile,
                       logHead_ + QStringLiteral("The run has not finished: it is still running, or it was stopped "
                                                 "before its end.\r\n"),
                       false);
    } catch (const std::exception&) {
        // Said at the end, when the summary cannot be written either.
    }
}

void TRunEngine::OpenTempWithLogin(TRun& run, const std::function<void()>& open,
                                   const std::function<void(const QString&, const QString&)>& setLogin)
{
    try {
        open();
    } catch (const std::exception& e) {
        // Once more with the login dialog, when login prompts are on.
        if (!run.in.LoginPrompt) throw;
        TLoginRequest request;
        request.DBCaption = DBCaption(run.rec.Number, run.rec.Name);
        request.UserName = run.rec.User;
        request.LoginMessage = ExceptionMessage(e);
        const int result = OnLogin ? OnLogin(request) : int(mrCancel);
        if (result != mrOk) throw;
        setLogin(request.UserName, request.Password);
        open();
    }
}

void TRunEngine::AppendToTempTable(TRun& run)
{
    if (!run.TempTable()) throw ESarnError(QStringLiteral("The temporary table could not be created."));
    TDataSet& q = *run.Q();
    TDataSet& t = *run.TempTable();
    auto sizeOf = [&](const QString& fieldName) {
        const TFieldDefs& pd = host_.PathDataSet()->FieldDefs();
        const int i = pd.IndexOf(fieldName);
        const int size = i >= 0 ? pd.Items(i)->Size() : 0;
        return size < 1 ? 30 : size;
    };
    if (!run.tempReady && !run.useADO) {
        TTable& bt = *run.tempBdeTable;
        if (!bt.Exists()) {
            TFieldDefs& defs = bt.FieldDefs();
            defs.Clear();
            if (run.addDBNum) defs.Add(QStringLiteral("DBNum"), ftString, sizeOf(host_.PathInfo()->DBNumFieldName()), true);
            if (run.addDBName) defs.Add(QStringLiteral("DBName"), ftString, sizeOf(host_.PathInfo()->DBNameFieldName()), true);
            const TFieldDefs& source = q.FieldDefs();
            // A folder's table keeps the letters of the run's text.
            if (run.isFolder && !run.aliasUsed)
                bt.SetCharacterSet(TempTableCharacterSet(run.in.DBFCodePage, q, {run.rec.Number, run.rec.Name}));
            for (int i = 0; i < source.Count(); ++i) {
                const TFieldDef* d = source.Items(i);
                defs.Add(d->Name(), d->DataType(), d->Size(), d->Required());
                defs.Items(defs.Count() - 1)->SetPrecision(d->Precision());
            }
            bt.CreateTable();
        }
        bt.Open();
        run.tempReady = true;
    }
    if (!run.tempReady) {
        if (!ADOTableExists(*run.tempConnection, run.tempTableName)) {
            QStringList nameMap;
            const QList<TFieldDefInfo> defs = DefInfos(q.FieldDefs());
            for (const TFieldDefInfo& d : defs) nameMap.append(d.Name + QLatin1Char('=') + d.Name);
            const int kind = GetADODatabaseKind(*run.tempConnection);
            // PostgreSQL, MariaDB and folders of dBase tables get their own
            // type names, which keep every value whole (CreateTableSQL's
            // generic names are refused there, "type logical does not
            // exist", or lose digits and letters).
            const TWholeValueProduct product = WholeValueProductOfDriver(run.tempConnection->DriverDescription());
            QString sql = product == wvpNone ? CreateTableSQL(kind, &defs, nullptr, run.tempTableName, &nameMap, true)
                          : WholeValueCreateTableSQL(product, run.tempTableName, defs,
                                                     product == wvpDBaseFolder
                                                         ? TempTableCharacterSet(run.in.DBFCodePage, q, {run.rec.Number, run.rec.Name})
                                                         : QString());
            if (run.addDBNum || run.addDBName) {
                // InterBase and Firebird pad CHAR values to their length, so
                // the number and name would come back with trailing blanks;
                // there they are VARCHAR in UTF-8 (any name fits whatever the
                // database's own character set). PostgreSQL pads them too.
                const QString type = kind == dbkInterBase         ? QStringLiteral("VARCHAR(%1) CHARACTER SET UTF8")
                                     : product == wvpPostgreSQL || product == wvpMySQL ? QStringLiteral("varchar(%1)")
                                                                  : QStringLiteral("CHAR(%1)");
                auto name = [&](const QString& n) { return product == wvpNone ? n : WholeValueQuotedName(product, n); };
                QString columns;
                if (run.addDBNum)
                    columns += name(QStringLiteral("DBNUM")) + QLatin1Char(' ') + type.arg(sizeOf(host_.PathInfo()->DBNumFieldName())) +
                               QStringLiteral(",\r\n");
                if (run.addDBName)
                    columns += name(QStringLiteral("DBNAME")) + QLatin1Char(' ') + type.arg(sizeOf(host_.PathInfo()->DBNameFieldName())) +
                               QStringLiteral(",\r\n");
                const qsizetype at = sql.indexOf(QStringLiteral("(\r\n"));
                if (at >= 0) sql.insert(at + 3, columns);
            }
            run.tempConnection->Execute(sql);
        }
        t.Open();
        run.tempReady = true;
    } else if (!t.Active()) {
        t.Open();
    }
    const int k = (run.addDBNum ? 1 : 0) + (run.addDBName ? 1 : 0);
    const QString number = run.rec.Number.isEmpty() ? QStringLiteral("?") : run.rec.Number;
    const QString name = run.rec.Name.isEmpty() ? QStringLiteral("?") : run.rec.Name;
    if (q.IsEmpty()) {
        if (host_.AutoComplete() && run.addDBNum) {
            t.Append();
            t.Fields().Fields(0)->SetAsString(number);
            t.Post();
        }
        return;
    }
    int dropped = 0;
    QString firstWhy;
    for (q.First(); !q.Eof(); q.Next()) {
        try {
            t.Append();
            if (run.addDBNum) t.Fields().Fields(0)->SetAsString(number);
            if (run.addDBName) t.Fields().Fields(k - 1)->SetAsString(name);
            for (int i = 0; i < q.FieldCount() && k + i < t.FieldCount(); ++i) {
                TField* from = q.Fields().Fields(i);
                TField* to = t.Fields().Fields(k + i);
                // A decimal goes over as its digits, never through a double.
                if ((from->DataType() == ftBCD || from->DataType() == ftFMTBcd) && !from->IsNull())
                    to->SetAsString(QString::fromLatin1(from->AsBytes()));
                else
                    to->SetValue(from->Value());
            }
            t.Post();
        } catch (const std::exception& e) {
            if (t.State() != dsBrowse) t.Cancel();
            if (dropped++ == 0) firstWhy = ExceptionMessage(e);
        }
    }
    if (dropped > 0)
        AddError(DBCaption(run.rec.Number, run.rec.Name),
                 QStringLiteral("%1 row(s) could not be stored in the temporary table: ").arg(dropped) + firstWhy);
}

void TRunEngine::FinishRun(TRun& run)
{
    if (run.in.Separate) return;
    run.Q()->Close();
    if (run.TempTable()) {
        ExportTempTable(run);
    } else if (run.writer && run.writer->Active() && run.outFile) {
        if (!stopReason_.isEmpty()) {
            // Stopped from outside (a signal): the previous file stays.
            OutputFailed(run, QStringLiteral("The run was stopped (%1) before its end.").arg(stopReason_));
            return;
        }
        try {
            run.writer->FinishExport(run.outFile->Device());
            NoteLosses(QStringLiteral("Output file"), run.writer.get());
            run.writer.reset();
            run.outFile->Commit();
            run.outFile.reset();
            NoteOutputWritten(outName_);
            exported_ = true;
        } catch (const std::exception& e) {
            OutputFailed(run, ExceptionMessage(e));
        }
    }
}

bool TRunEngine::TempTableExists(TRun& run)
{
    if (run.useADO)
        return run.tempConnection && run.tempConnection->Connected() &&
               ADOTableExists(*run.tempConnection, run.tempTableName);
    return run.tempBdeTable && run.tempBdeTable->Exists();
}

void TRunEngine::ExportTempTable(TRun& run)
{
    run.TempTable()->Close();
    if (!TempTableExists(run)) return;
    if (outName_.isEmpty()) {
        AddError(QStringLiteral("Temporary table"), QStringLiteral("Output file name required!"));
        return;
    }
    if (run.useADO)
        run.query->SetConnection(run.tempConnection.get());
    else
        run.bdeQuery->SetDatabaseName(run.tempBdeTable->DatabaseName());
    TDataSet& q = *run.Q();
    run.SetStatement(QStringLiteral("select * from ") + run.tempSqlName, false);
    try {
        q.Open();
    } catch (const std::exception& e) {
        const QString first = ExceptionMessage(e);
        if (!first.toLower().contains(QLatin1String("not exist"))) {
            AddError(QStringLiteral("Temporary table"), first);
            return;
        }
        run.SetStatement(QStringLiteral("select * from \"") + run.tempSqlName + QLatin1Char('"'), false);
        q.Open();
    }
    if (!q.Active()) return;
    struct TClear {
        TRunHost& host;
        ~TClear()
        {
            host.SetStatusText(1, QString());
            host.SetStatusText(2, QString());
        }
    } clear{host_};
    run.writer = CreateExporter(run.in);
    run.writer->OnAfterWriteRow = [this](TKVExport* w) { AfterWriteRow(w); };
    run.grid->SetDataSet(&q);
    run.grid->RebuildColumns();
    run.writer->SetGrid(run.grid.get());
    run.writer->BuildDefaultMappings();
    exported_ = true;
    host_.SetStatusText(2, QStringLiteral("Exporting..."));
    try {
        run.writer->SaveToFile(outName_);
    } catch (...) {
        NoteLosses(QStringLiteral("Temporary table"), run.writer.get());
        NoteOutputFailed(outName_);
        throw;
    }
    NoteOutputWritten(outName_);
    NoteLosses(QStringLiteral("Temporary table"), run.writer.get());
    run.writer.reset();
}

void TRunEngine::FreeRun(TRun& run)
{
    host_.SetBusyCursor(false);
    run.writer.reset();
    run.outFile.reset();
    if (run.query) run.query->Close();
    if (run.bdeQuery) run.bdeQuery->Close();
    if (run.tempObjectsMade) {
        try {
            if (run.TempTable()) run.TempTable()->Close();
            if (TempTableExists(run)) {
                if (run.useADO) {
                    TADOCommand drop;
                    drop.SetConnection(run.tempConnection.get());
                    drop.SetParamCheck(false);
                    drop.SetCommandText(QStringLiteral("DROP TABLE ") + run.tempTableName);
                    drop.Execute();
                } else {
                    run.tempBdeTable->DeleteTable();
                }
            }
        } catch (const std::exception& e) {
            notes_ += QStringLiteral("The temporary table ") + run.tempTableName +
                      QStringLiteral(" could not be dropped: ") + ExceptionMessage(e) + kCRLF;
        }
        run.tempTable.reset();
        run.tempBdeTable.reset();
        if (run.tempConnection) run.tempConnection->Close();
        run.tempConnection.reset();
        if (run.tempDatabase) run.tempDatabase->Close();
        run.tempDatabase.reset();
    }
    run.query.reset();
    run.bdeQuery.reset();
    if (run.connection) run.connection->Close();
    run.connection.reset();
    if (run.database) run.database->Close();
    run.database.reset();
}

void TRunEngine::ShowRunSummary(TRun& run)
{
    Beeper().Beep();
    // The time of day in the system's format, without a time zone.
    QString timeFormat = QLocale::system().timeFormat(QLocale::LongFormat);
    timeFormat.remove(QRegularExpression(QStringLiteral("\\s*t+")));
    QString text = QStringLiteral("Process has been finished: ") +
                   QLocale::system().toString(QTime::currentTime(), timeFormat.trimmed());
    if (aborted_) text += QStringLiteral(" (Aborted)");
    if (!stopReason_.isEmpty()) text += QStringLiteral("\r\nThe run was stopped by ") + stopReason_ + QLatin1Char('.');
    text += QStringLiteral("\r\nDatabases have been passed: ") + QString::number(passed_);
    if (!errors_.isEmpty())
        text += QStringLiteral("\r\n\r\nThere were errors during query execution:\r\n\r\n") + errors_;
    if (!losses_.isEmpty())
        text += QStringLiteral("\r\n\r\nValues the output format could not hold:\r\n\r\n") + losses_;
    if (!notes_.isEmpty()) text += QStringLiteral("\r\n\r\nNotes:\r\n\r\n") + notes_;
    if (!fatal_.isEmpty()) text += QStringLiteral("\r\n\r\nThe run was stopped by an error:\r\n\r\n") + fatal_ + kCRLF;
    // Where the rows went, and which output could not be opened or written,
    // in a paragraph of its own at the end (the summary's line-end habit kept).
    QStringList outputs;
    if (outputsWritten_.size() == 1)
        outputs << QStringLiteral("Output file: ") + outputsWritten_.first();
    else if (outputsWritten_.size() > 1)
        outputs << QStringLiteral("Output files (%1):").arg(outputsWritten_.size()) << outputsWritten_;
    for (const QString& name : outputsFailed_)
        outputs << QStringLiteral("The output file could not be opened or written: ") + name;
    if (!outputs.isEmpty()) {
        const bool endsLine = text.endsWith(kCRLF);
        text += (endsLine ? kCRLF : kCRLF + kCRLF) + outputs.join(kCRLF) + (endsLine ? kCRLF : QString());
    }
    summary_ = text;
    const bool quiet = run.in.CloseWhenDone && !lastFailed_ && fatal_.isEmpty() && losses_.isEmpty();
    if (!quiet) ShowPromptCaption(pbInformation, text, ApplicationTitle());
    if (!run.in.LogFile.isEmpty()) {
        try {
            SaveTextToFile(run.in.LogFile, logHead_ + text, false);
        } catch (const std::exception& e) {
            logFailed_ = true;
            ShowPrompt(pbError, QStringLiteral("The log file cannot be written: ") + ExceptionMessage(e));
        }
    }
}
