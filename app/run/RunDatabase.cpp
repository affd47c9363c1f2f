#include "RunDatabase.h"

#include "ADODB.h"
#include "BDE.h"
#include "CodePage.h"
#include "dbf/DbfTable.h"
#include "KVTblUtils.h"
#include "Paths.h"
#include "RunEngine.h"
#include "kvADOUtils.h"
#include "kvbdeutils.h"
#include "kvDBGridExportDBF.h"
#include "SharedRoutines.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

TRunDatabase::~TRunDatabase() = default;

namespace {

// A folder's or file's name as the value of a connection string's item, so
// that ";", "=", quotes and braces in it stay part of it: an OLE DB value in
// double quotes (a quote inside doubled), each only when it needs them (an
// ODBC value is braced by PlainOdbcValue).
QString OleDbValue(const QString& v)
{
    const bool quoted = v.contains(QLatin1Char(';')) || v.contains(QLatin1Char('"')) || v.contains(QLatin1Char('\'')) ||
                        v.contains(QLatin1Char('=')) || (!v.isEmpty() && (v.front().isSpace() || v.back().isSpace()));
    if (!quoted) return v;
    return QLatin1Char('"') + QString(v).replace(QStringLiteral("\""), QStringLiteral("\"\"")) + QLatin1Char('"');
}



// An SQLite database, known by its header whatever its extension.
bool IsSqliteFileAt(const QString& fileName)
{
    if (fileName.isEmpty()) return false;
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) return false;
    return f.read(16) == QByteArray("SQLite format 3\0", 16);
}

// Why a row with a file name cannot be connected to, in words a person can
// act on.
QString NoConnectInformation(const QString& file, bool bde)
{
    const QString none = QStringLiteral("There is no information to connect.");
    if (file.isEmpty()) return none;
    if (bde && IsSqliteFileAt(file))
        return none + QStringLiteral(" \"%1\" is an SQLite database, which the BDE method does not open: choose "
                                     "ADO for the databases (Change Path Parameters) or give a connection "
                                     "string (Driver=SQLite3;Database=...) in a connection-string column.")
                          .arg(QDir::toNativeSeparators(file));
    return none + QStringLiteral(" \"%1\" is not a kind of file opened by its name (a folder, .xls, .mdb, .udl, "
                                 ".gdb, .ib, .fdb, .htm, .html, .dbc or an SQLite database): give its connection "
                                 "string in a connection-string column.")
                      .arg(QDir::toNativeSeparators(file));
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

// The kind of database an open connection reaches, by the driver it names
// (a driver given without braces, or none beside a Firebird file, is still
// named). A folder of text tables answers with its format ("Text") however
// it was reached, while the kinds read the text kind only from the ODBC text
// driver's name; there the connection string still says which, so such a
// folder keeps the column types it has always been given.
int OpenDatabaseKind(TADOConnection& connection)
{
    const QString driver = connection.DriverDescription();
    if (driver.compare(QLatin1String("Text"), Qt::CaseInsensitive) == 0) return GetADODatabaseKind(connection);
    return DatabaseKindOfDriver(driver);
}

// The statement side both engines share: their queries take a statement,
// its parameters and an open the same way.
template <class TEngineQuery>
class TRunQuery : public TRunDatabase {
public:
    TDataSet* Query() const override { return query_.get(); }
    void SetStatement(const QString& sql, bool paramCheck) override
    {
        query_->Close();
        query_->SetParamCheck(paramCheck);
        query_->SetSQLText(sql);
    }
    QString StatementText() const override { return query_->SQLText(); }
    bool OpenOrExecute() override { return query_->OpenOrExecute(); }

protected:
    std::unique_ptr<TEngineQuery> query_ = std::make_unique<TEngineQuery>();
};

// ---------------------------------------------------------------------------

class TADORunDatabase final : public TRunQuery<TADOQuery> {
public:
    TADORunDatabase()
    {
        connection_ = std::make_unique<TADOConnection>();
        connection_->SetLoginPrompt(false);
    }
    ~TADORunDatabase() override
    {
        query_->Close();
        query_.reset();
        connection_->Close();
        connection_.reset();
    }

    bool Prepare(TDBRecord& r, const TRunPlace& place, TConnectRefusal& refusal) override
    {
        QString conStr;
        if (!r.ConString.isEmpty()) {
            conStr = r.ConString;
        } else if (!r.DataSource.isEmpty()) {
            conStr = QStringLiteral("Extended Properties=\"DSN=") + r.DataSource + QStringLiteral(";\"");
        } else if (place.IsFolder) {
            const QString uncFolder = QStringLiteral("//") + r.Address + QLatin1Char('/') + r.Folder;
            const QString folder = place.UncExists ? uncFolder : paths::NormalizePath(r.Folder);
            const QString heading = r.Number + QStringLiteral(" (") + r.Name + QLatin1Char(')');
            if (r.Driver.startsWith(QLatin1String("Jet:"))) {
                const QString isam = GetJetISAMName(r.Driver.mid(4).trimmed());
                if (isam.isEmpty()) {
                    refusal = {heading, QStringLiteral("Format not found: ") + r.Driver, false};
                    return false;
                }
                conStr = QStringLiteral("Provider=Microsoft.Jet.OLEDB.") + GetJetVersion() + QLatin1Char(';') + isam +
                         QStringLiteral(";DATABASE=") + OleDbValue(folder) + QLatin1Char(';');
            } else if (r.Driver.startsWith(QLatin1String("ODBC:")) &&
                       r.Driver.contains(QLatin1String("foxpro"), Qt::CaseInsensitive)) {
                // The FoxPro drivers read a folder of free tables as "SourceType=DBF"
                // (not as text tables, which is what the other names come to).
                conStr = QStringLiteral("Driver={") + r.Driver.mid(5).trimmed() +
                         QStringLiteral("};SourceType=DBF;SourceDB=") + PlainOdbcValue(folder) + QLatin1Char(';');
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
                conStr += QStringLiteral("DefaultDir=") + PlainOdbcValue(folder) + QLatin1Char(';');
                if (lower.contains(QLatin1String("text"))) conStr += QStringLiteral("Extensions=asc,csv,tab,txt;");
            } else {
                refusal = {heading, QStringLiteral("Format not specified for folder database."), false};
                return false;
            }
        } else if (place.FileExt == QLatin1String(".xls") || place.FileExt == QLatin1String(".mdb") ||
                   place.FileExt == QLatin1String(".udl") || place.FileExt == QLatin1String(".gdb") ||
                   place.FileExt == QLatin1String(".ib") || place.FileExt == QLatin1String(".fdb") ||
                   place.FileExt == QLatin1String(".htm") || place.FileExt == QLatin1String(".html") ||
                   place.FileExt == QLatin1String(".dbc")) {
            QString driver, user = r.User, password = r.Password;
            const QString file = r.Address.isEmpty() ? r.File : QStringLiteral("//") + r.Address + QLatin1Char('/') + r.File;
            FileNameToConString(file, driver, user, conStr, password);
            if (r.User.isEmpty()) r.User = user;
            if (r.Password.isEmpty()) r.Password = password;
        } else if (IsSqliteFileAt(r.File)) {
            // An SQLite database is known by its header, whatever its name.
            conStr = QStringLiteral("Driver=SQLite3;Database=") + QDir::toNativeSeparators(r.File) + QLatin1Char(';');
        } else {
            refusal = {DBCaption(r.Number, r.Name), NoConnectInformation(r.File, false), true};
            return false;
        }

        // The user and the password go into the string, each only when it lacks
        // its own, so a stored password is never dropped for a user or the reverse.
        const bool addUser = !r.User.isEmpty() && GetConStrUserID(conStr).isEmpty();
        const bool addPassword = !r.Password.isEmpty() && GetConStrPassword(conStr).isEmpty();
        if (addUser || addPassword) conStr = SetConStrUserPassword(conStr, r.User, r.Password, addPassword, addUser);
        connection_->Close();
        connection_->SetConnectionString(conStr);
        query_->SetConnection(connection_.get());
        login_ = conStr;
        return true;
    }
    void Open() override { connection_->Open(); }
    void SetLogin(const QString& user, const QString& password) override
    {
        login_ = SetConStrUserPassword(login_, user, password, true, true);
        connection_->Close();
        connection_->SetConnectionString(login_);
    }
    void Close() override { connection_->Close(); }
    QString DriverName() const override { return connection_->DriverDescription(); }
    bool ThroughOdbcDriver() const override
    {
        try {
            return RouteConnectionString(connection_->ConnectionString()).kind == TADORoute::rkOdbc;
        } catch (const std::exception&) {
            return false;
        }
    }
    bool ReportedSetting(const QString& name, QString* value) const override
    {
        const dbengine::TEngineConnection* engine = connection_->Engine();
        return engine && engine->ReportedSetting(name, value);
    }

    TParameters& Parameters() override { return query_->Parameters(); }

    void MakeTemp(const TDBRecord&, const TOpenWithLogin& openWithLogin) override
    {
        tempConnection_ = std::make_unique<TADOConnection>();
        tempConnection_->SetLoginPrompt(false);
        tempConnection_->SetConnectionString(connection_->ConnectionString());
        openWithLogin([&] { tempConnection_->Open(); },
                      [&](const QString& user, const QString& password) {
                          tempConnection_->Close();
                          tempConnection_->SetConnectionString(
                              SetConStrUserPassword(tempConnection_->ConnectionString(), user, password, true, true));
                      });
        tempTable_ = std::make_unique<TADOTable>();
        tempTable_->SetConnection(tempConnection_.get());
        firebirdTemp_ = OpenDatabaseKind(*tempConnection_) == dbkInterBase;
        tempTableName_.clear();
        if (firebirdTemp_) tempTableName_ = FirebirdTempName();
        if (tempTableName_.isEmpty())
            tempTableName_ = UniqueADOTableName(*tempConnection_, QStringLiteral("VADIRIRO"), QString());
        tempSqlName_ = tempTableName_;
        tempTable_->SetTableName(tempTableName_);
    }
    void ResetTemp() override
    {
        tempTable_.reset();
        tempConnection_.reset();
        sessionTemp_ = false;
        valuesAsGiven_ = false;
        tempSelect_.clear();
        orderColumns_ = 0;
        anyDecimal_ = false;
        tempTableName_.clear();
        tempSqlName_.clear();
    }
    TDataSet* TempTable() const override { return tempTable_.get(); }
    bool TempExists() override
    {
        if (!tempConnection_ || !tempConnection_->Connected()) return false;
        // A session's own table is not always in the catalog the driver shows.
        return sessionTemp_ || ADOTableExists(*tempConnection_, tempTableName_);
    }
    void CreateTemp(TDataSet& q, const TTempColumns& columns) override
    {
        if (sessionTemp_ || ADOTableExists(*tempConnection_, tempTableName_)) return;
        QStringList nameMap;
        const QList<TFieldDefInfo> defs = DefInfos(q.FieldDefs());
        for (const TFieldDefInfo& d : defs) nameMap.append(d.Name + QLatin1Char('=') + d.Name);
        const int kind = OpenDatabaseKind(*tempConnection_);
        // PostgreSQL, MariaDB and folders of dBase tables get their own
        // type names, which keep every value whole (CreateTableSQL's
        // generic names are refused there, "type logical does not
        // exist", or lose digits and letters).
        const TWholeValueProduct product = WholeValueProductOfDriver(tempConnection_->DriverDescription());
        const bool sqlite = tempConnection_->DriverDescription().contains(QLatin1String("SQLite"), Qt::CaseInsensitive);
        if (sqlite) {
            CreateSqliteTemp(defs, columns);
            return;
        }
        QString sql = product == wvpNone ? CreateTableSQL(kind, &defs, nullptr, tempTableName_, &nameMap, true)
                      : WholeValueCreateTableSQL(product, tempTableName_, defs,
                                                 product == wvpDBaseFolder
                                                     ? TempTableCharacterSet(columns.DBFCodePage, q, columns.RowTexts)
                                                     : QString());
        if (columns.AddDBNum || columns.AddDBName) {
            // InterBase and Firebird pad CHAR values to their length, so
            // the number and name would come back with trailing blanks;
            // there they are VARCHAR in UTF-8 (any name fits whatever the
            // database's own character set). PostgreSQL pads them too.
            const QString type = kind == dbkInterBase                                ? QStringLiteral("VARCHAR(%1) CHARACTER SET UTF8")
                                 : product == wvpPostgreSQL || product == wvpMySQL ? QStringLiteral("varchar(%1)")
                                                                                    : QStringLiteral("CHAR(%1)");
            auto name = [&](const QString& n) { return product == wvpNone ? n : WholeValueQuotedName(product, n); };
            QString added;
            if (columns.AddDBNum)
                added += name(QStringLiteral("DBNUM")) + QLatin1Char(' ') + type.arg(columns.DBNumSize) + QStringLiteral(",\r\n");
            if (columns.AddDBName)
                added += name(QStringLiteral("DBNAME")) + QLatin1Char(' ') + type.arg(columns.DBNameSize) + QStringLiteral(",\r\n");
            const qsizetype at = sql.indexOf(QStringLiteral("(\r\n"));
            if (at >= 0) sql.insert(at + 3, added);
        }
        // Where the engine has them, the table is the session's own: it goes
        // with the connection, so a run that is killed leaves nothing in the
        // user's database.
        const bool session = product == wvpPostgreSQL || product == wvpMySQL;
        if (session && sql.startsWith(QLatin1String("CREATE TABLE "), Qt::CaseInsensitive))
            sql.replace(0, 13, QStringLiteral("CREATE TEMPORARY TABLE "));
        if (product == wvpPostgreSQL && sql.endsWith(QLatin1String("\r\n)"))) {
            // PostgreSQL puts a row where there is room, not after the last
            // one (a short row after long ones lands on an earlier page), so
            // the rows are read back by a number of their own.
            QStringList names;
            if (columns.AddDBNum) names << WholeValueQuotedName(product, QStringLiteral("DBNUM"));
            if (columns.AddDBName) names << WholeValueQuotedName(product, QStringLiteral("DBNAME"));
            for (const TFieldDefInfo& d : defs) names << WholeValueQuotedName(product, d.Name);
            QString order = QStringLiteral("sarn_row_order");
            for (int n = 1; std::any_of(defs.cbegin(), defs.cend(), [&](const TFieldDefInfo& d) {
                     return d.Name.compare(order, Qt::CaseInsensitive) == 0;
                 });
                 ++n)
                order = QStringLiteral("sarn_row_order%1").arg(n);
            sql.insert(sql.size() - 3, QStringLiteral(",\r\n  ") + order + QStringLiteral(" bigserial"));
            tempSelect_ = QStringLiteral("select ") + names.join(QStringLiteral(", ")) + QStringLiteral(" from ") +
                          tempTableName_ + QStringLiteral(" order by ") + order;
            orderColumns_ = 1;
        }
        anyDecimal_ = product == wvpPostgreSQL;
        // Firebird's temporary tables are global: the rows are the
        // connection's own and go with it, the definition stays until it is
        // dropped. The run drops it at its end; one that a killed run left
        // is known by its name and its comment (FirebirdTempName) and
        // dropped by the next run into that database.
        const bool global = firebirdTemp_ && tempTableName_.startsWith(QLatin1String(kFirebirdTempPrefix)) &&
                            sql.startsWith(QLatin1String("CREATE TABLE "), Qt::CaseInsensitive);
        if (global) {
            sql.replace(0, 13, QStringLiteral("CREATE GLOBAL TEMPORARY TABLE "));
            sql += QStringLiteral(" ON COMMIT PRESERVE ROWS");
        }
        tempConnection_->Execute(sql);
        if (global)
            tempConnection_->Execute(QStringLiteral("COMMENT ON TABLE %1 IS '%2'")
                                         .arg(tempTableName_, QLatin1String(kFirebirdTempComment)));
        sessionTemp_ = session;
    }
    bool TempTakesValuesAsGiven() const override { return valuesAsGiven_; }
    QString TempSelectStatement() const override
    {
        return tempSelect_.isEmpty() ? TRunDatabase::TempSelectStatement() : tempSelect_;
    }
    int TempOrderColumns() const override { return orderColumns_; }
    bool TempDecimalsHaveAScale() const override { return !anyDecimal_; }
    void InsertTempRow(const QList<QVariant>& values) override
    {
        std::vector<dbengine::TBoundParam> params;
        params.reserve(size_t(values.size()));
        for (const QVariant& v : values) params.push_back({v, ftUnknown, -1});
        tempConnection_->Engine()->Execute(insertSql_, params);
    }
    void QueryTemp() override { query_->SetConnection(tempConnection_.get()); }
    void DropTemp() override
    {
        TADOCommand drop;
        drop.SetConnection(tempConnection_.get());
        drop.SetParamCheck(false);
        drop.SetCommandText(QStringLiteral("DROP TABLE ") + tempTableName_);
        drop.Execute();
    }
    void FreeTemp() override
    {
        tempTable_.reset();
        if (tempConnection_) tempConnection_->Close();
        tempConnection_.reset();
        sessionTemp_ = false;
        valuesAsGiven_ = false;
        tempSelect_.clear();
        orderColumns_ = 0;
        anyDecimal_ = false;
    }

private:
    // SQLite keeps any value in any column: the result's columns get no
    // type, so no affinity turns a value into another kind (a decimal's
    // digits into a double of 15, a later database's bytes into text), and
    // the rows go in as InsertTempRow is given them. The number and name
    // stay text (CHAR).
    void CreateSqliteTemp(const QList<TFieldDefInfo>& defs, const TTempColumns& columns)
    {
        QStringList names;
        auto quoted = [](const QString& n) { return QLatin1Char('"') + QString(n).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"'); };
        auto add = [&](const QString& name) {
            // Two columns of one name (a join's "id" twice) are told apart
            // as SQLite requires: "id", "id_1".
            QString n = name.isEmpty() ? QStringLiteral("column%1").arg(names.size() + 1) : name;
            for (int k = 1; names.contains(n, Qt::CaseInsensitive); ++k) n = name + QStringLiteral("_%1").arg(k);
            names << n;
        };
        QString sql = QStringLiteral("CREATE TEMPORARY TABLE ") + tempTableName_ + QStringLiteral(" (\r\n");
        QStringList lines;
        if (columns.AddDBNum) {
            add(QStringLiteral("DBNUM"));
            lines << quoted(names.back()) + QStringLiteral(" CHAR(%1)").arg(columns.DBNumSize);
        }
        if (columns.AddDBName) {
            add(QStringLiteral("DBNAME"));
            lines << quoted(names.back()) + QStringLiteral(" CHAR(%1)").arg(columns.DBNameSize);
        }
        for (const TFieldDefInfo& d : defs) {
            add(d.Name);
            lines << quoted(names.back());
        }
        sql += QStringLiteral("  ") + lines.join(QStringLiteral(",\r\n  ")) + QStringLiteral("\r\n)");
        tempConnection_->Execute(sql);
        sessionTemp_ = true;
        valuesAsGiven_ = true;
        QStringList marks;
        for (qsizetype i = 0; i < names.size(); ++i) marks << QStringLiteral("?");
        insertSql_ = QStringLiteral("insert into ") + tempTableName_ + QStringLiteral(" values (") + marks.join(QLatin1Char(',')) +
                     QLatin1Char(')');
    }

    // The rows go in by InsertTempRow, as given.
    bool valuesAsGiven_ = false;
    // Reads the rows back in their order, by the table's last column.
    QString tempSelect_;
    int orderColumns_ = 0;
    // The table's decimal columns take any decimal (PostgreSQL's numeric).
    bool anyDecimal_ = false;
    QString insertSql_;
    static constexpr const char* kFirebirdTempPrefix = "VADIRIRO_A";
    static constexpr const char* kFirebirdTempComment =
        "Rows gathered by one Sarnith run; dropped when that run ends. Safe to drop once no connection "
        "has the number its name ends with.";

    // The first rows a query on the temporary connection gives, as texts.
    QStringList TempColumn(const QString& sql)
    {
        TADOQuery q;
        q.SetConnection(tempConnection_.get());
        q.SetParamCheck(false);
        q.SetSQL({sql});
        q.Open();
        QStringList values;
        for (; !q.Eof(); q.Next()) values << q.Fields().Fields(0)->AsString().trimmed();
        q.Close();
        return values;
    }

    // The name of a Firebird run's temporary table: the prefix and the
    // number of the connection that made it, which the server never gives
    // again in that database. Before it, the tables of runs whose connection
    // is gone (a killed run) are dropped: only global temporary tables of
    // this naming, with the program's comment, owned by the user the run
    // connects as (whose connections the monitoring tables show), and whose
    // connection is no longer among them. Anything the run cannot see or
    // decide is left alone. Empty when the name is taken.
    QString FirebirdTempName()
    {
        try {
            const QStringList own = TempColumn(QStringLiteral("SELECT CURRENT_CONNECTION FROM RDB$DATABASE"));
            if (own.isEmpty()) return {};
            const QStringList stale = TempColumn(
                QStringLiteral("SELECT r.RDB$RELATION_NAME FROM RDB$RELATIONS r WHERE r.RDB$RELATION_TYPE IN (4, 5) "
                               "AND r.RDB$RELATION_NAME STARTING WITH '%1' AND r.RDB$OWNER_NAME = CURRENT_USER "
                               "AND CAST(r.RDB$DESCRIPTION AS VARCHAR(200)) = '%2' AND NOT EXISTS (SELECT 1 FROM "
                               "MON$ATTACHMENTS a WHERE '%1' || a.MON$ATTACHMENT_ID = TRIM(r.RDB$RELATION_NAME))")
                    .arg(QLatin1String(kFirebirdTempPrefix), QLatin1String(kFirebirdTempComment)));
            for (const QString& name : stale) {
                static const QRegularExpression ownName(QStringLiteral("^VADIRIRO_A[0-9]+$"));
                if (!ownName.match(name).hasMatch()) continue;
                try {
                    tempConnection_->Execute(QStringLiteral("DROP TABLE ") + name);
                } catch (const std::exception&) {
                    // In use after all, or not the user's to drop: left as it is.
                }
            }
            const QString name = QLatin1String(kFirebirdTempPrefix) + own.first();
            if (ADOTableExists(*tempConnection_, name)) return {};
            return name;
        } catch (const std::exception&) {
            return {};
        }
    }

    // The temporary connection reaches Firebird or InterBase.
    bool firebirdTemp_ = false;
    // The temporary table is the session's own (CREATE TEMPORARY TABLE).
    bool sessionTemp_ = false;
    std::unique_ptr<TADOConnection> connection_;
    // The connection string with the login last given.
    QString login_;
    std::unique_ptr<TADOConnection> tempConnection_;
    std::unique_ptr<TADOTable> tempTable_;
};

// ---------------------------------------------------------------------------

class TBDERunDatabase final : public TRunQuery<TQuery> {
public:
    explicit TBDERunDatabase(const QString& bdeLangDriver) : langDriver_(bdeLangDriver)
    {
        StartBDESession();
        database_ = std::make_unique<TDatabase>();
    }
    ~TBDERunDatabase() override
    {
        query_->Close();
        query_.reset();
        database_->Close();
        database_.reset();
    }

    bool Prepare(TDBRecord& r, const TRunPlace& place, TConnectRefusal& refusal) override
    {
        TSession& session = Session();
        TDatabase& db = *database_;
        isFolder_ = place.IsFolder;
        db.Close();
        // Each database starts from its own login: a user and password typed for
        // one database are never sent to the next.
        db.Params().clear();
        auto addLogin = [&] {
            if (!r.User.isEmpty()) db.Params() << QStringLiteral("USER NAME=") + r.User;
            if (!r.Password.isEmpty()) db.Params() << QStringLiteral("PASSWORD=") + r.Password;
        };
        aliasUsed_ = false;
        QString name;
        if (!r.Alias.isEmpty() && session.IsAlias(r.Alias))
            name = r.Alias;
        else if (!r.DataSource.isEmpty() && session.IsAlias(r.DataSource))
            name = r.DataSource;
        if (!name.isEmpty()) {
            aliasUsed_ = true;
            resolvedFolder_ = name;
            db.SetAliasName(QString());
            db.SetDatabaseName(name);
            addLogin();
        } else if (place.IsFolder) {
            const QString uncFolder = QStringLiteral("//") + r.Address + QLatin1Char('/') + r.Folder;
            resolvedFolder_ = !r.Address.isEmpty() && QDir(uncFolder).exists() ? uncFolder : paths::NormalizePath(r.Folder);
            for (const QString& piece : r.Password.split(QLatin1Char(';'), Qt::SkipEmptyParts))
                session.AddPassword(piece);
            db.Params().clear();
            db.SetAliasName(QString());
            db.SetDatabaseName(resolvedFolder_);
        } else if (place.FileExt == QLatin1String(".gdb") || place.FileExt == QLatin1String(".ib") ||
                   place.FileExt == QLatin1String(".fdb") || place.FileExt == QLatin1String(".mdb")) {
            const QString file = r.Address.isEmpty() ? r.File : r.Address + QLatin1Char(':') + r.File;
            resolvedFolder_ = GetBDEAliasForFile(file, langDriver_);
            db.SetAliasName(QString());
            db.SetDatabaseName(resolvedFolder_);
            addLogin();
        } else {
            refusal = {DBCaption(r.Number, r.Name), NoConnectInformation(r.File, true), true};
            return false;
        }
        db.SetLoginPrompt(false);
        query_->SetDatabaseName(db.DatabaseName());
        return true;
    }
    void Open() override { database_->Open(); }
    void SetLogin(const QString& user, const QString& password) override
    {
        database_->Close();
        database_->Params().clear();
        database_->Params() << QStringLiteral("USER NAME=") + user << QStringLiteral("PASSWORD=") + password;
    }
    void Close() override { database_->Close(); }
    QString DriverName() const override { return database_->ResolvedDriver(); }

    TParameters& Parameters() override { return query_->Params(); }

    void MakeTemp(const TDBRecord& rec, const TOpenWithLogin& openWithLogin) override
    {
        tempTable_ = std::make_unique<TTable>();
        if (OwnFolder()) {
            tempTable_->SetDatabaseName(database_->DatabaseName());
        } else {
            tempDatabase_ = std::make_unique<TDatabase>();
            tempDatabase_->SetDatabaseName(QStringLiteral("tempdb"));
            tempDatabase_->SetAliasName(resolvedFolder_);
            if (!rec.User.isEmpty()) tempDatabase_->Params() << QStringLiteral("USER NAME=") + rec.User;
            if (!rec.Password.isEmpty()) tempDatabase_->Params() << QStringLiteral("PASSWORD=") + rec.Password;
            tempDatabase_->SetLoginPrompt(false);
            openWithLogin([&] { tempDatabase_->Open(); },
                          [&](const QString& user, const QString& password) {
                              tempDatabase_->Close();
                              tempDatabase_->Params().clear();
                              tempDatabase_->Params() << QStringLiteral("USER NAME=") + user
                                                      << QStringLiteral("PASSWORD=") + password;
                          });
            tempTable_->SetDatabaseName(QStringLiteral("tempdb"));
        }
        // A folder of dBase tables gets a dBase table (".dbf"), never a Paradox one.
        QStringList existing;
        tempTable_->Database()->GetTableNames(existing, true);
        tempInFolder_ = OwnFolder();
        tempTableName_ = UniqueTableName(existing, QStringLiteral("VADIRIRO"), tempInFolder_ ? QStringLiteral(".dbf") : QString());
        tempSqlName_ = tempInFolder_ ? QFileInfo(tempTableName_).completeBaseName() : tempTableName_;
        tempTable_->SetTableName(tempTableName_);
    }
    void ResetTemp() override
    {
        tempTable_.reset();
        tempDatabase_.reset();
        tempTableName_.clear();
        tempSqlName_.clear();
    }
    TDataSet* TempTable() const override { return tempTable_.get(); }
    bool TempExists() override { return tempTable_ && tempTable_->Exists(); }
    void CreateTemp(TDataSet& q, const TTempColumns& columns) override
    {
        TTable& bt = *tempTable_;
        if (bt.Exists()) return;
        TFieldDefs& defs = bt.FieldDefs();
        defs.Clear();
        if (columns.AddDBNum) defs.Add(QStringLiteral("DBNum"), ftString, columns.DBNumSize, true);
        if (columns.AddDBName) defs.Add(QStringLiteral("DBName"), ftString, columns.DBNameSize, true);
        const TFieldDefs& source = q.FieldDefs();
        // A table of a folder (the first database's own, or one an alias
        // names) keeps the letters of the run's text, whichever database
        // the first rows come from.
        if (tempInFolder_ || !bt.Database()->IsSQLBased()) bt.SetCharacterSet(TempTableCharacterSet(columns.DBFCodePage, q, columns.RowTexts));
        for (int i = 0; i < source.Count(); ++i) {
            const TFieldDef* d = source.Items(i);
            defs.Add(d->Name(), d->DataType(), d->Size(), d->Required());
            defs.Items(defs.Count() - 1)->SetPrecision(d->Precision());
        }
        bt.CreateTable();
    }
    void QueryTemp() override { query_->SetDatabaseName(tempTable_->DatabaseName()); }
    void DropTemp() override { tempTable_->DeleteTable(); }
    void FreeTemp() override
    {
        tempTable_.reset();
        if (tempDatabase_) tempDatabase_->Close();
        tempDatabase_.reset();
    }

private:
    // The database open now is a folder of tables opened as such (not
    // through an alias): its temporary table lies in the folder itself.
    bool OwnFolder() const { return isFolder_ && !aliasUsed_; }

    QString langDriver_;
    std::unique_ptr<TDatabase> database_;
    bool isFolder_ = false;
    bool aliasUsed_ = false;
    // The alias, folder or file alias the database open now was reached by.
    QString resolvedFolder_;
    std::unique_ptr<TDatabase> tempDatabase_;
    std::unique_ptr<TTable> tempTable_;
    // The temporary table is a dBase table in the folder of the database it
    // was made in.
    bool tempInFolder_ = false;
};

}  // namespace

std::unique_ptr<TRunDatabase> MakeADORunDatabase() { return std::make_unique<TADORunDatabase>(); }

std::unique_ptr<TRunDatabase> MakeBDERunDatabase(const QString& bdeLangDriver)
{
    return std::make_unique<TBDERunDatabase>(bdeLangDriver);
}
