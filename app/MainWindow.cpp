// The main window (its form is MainWindow.ui, wired in MainWindowForm.cpp): start-up
// and shutdown, the SQL page's commands, the query history, the recent files,
// the option editors, the status bar, the path page's commands, help and the
// command line posted to itself. See MainWindow.h.
#include "PathHistoryWindow.h"
#include "TableListDialog.h"
#include "PathParam.h"
#include "MainWindow.h"
#include "ui_MainWindow.h"

#include "BDE.h"
#include "Batch.h"
#include "CmdLineRun.h"
#include "Examples.h"
#include "KVButton.h"
#include "KVDBGrid.h"
#include "KVWinUtils.h"
#include "Params.h"
#include "Paths.h"
#include "PromptForm.h"
#include "SarnError.h"
#include "SettingsStore.h"
#include "Shell.h"
#include "kvADOUtils.h"
#include "kvFileUtils.h"
#include "kvHelpUtils.h"
#include "kvODBCUtils.h"
#include "kvDialog.h"
#include "kvSQLSynEdit.h"
#include "kvbdeutils.h"
#include "PathModel.h"
#include "SharedRoutines.h"
#include "WorkerCall.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QRadioButton>
#include <QSaveFile>
#include <QScreen>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStringDecoder>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// The filter that AskFileName gives to both the open and the save dialog for SQL files.
const QString kSQLFilter = QStringLiteral("SQL files (*.sql);;Text files (*.txt);;All files (*)");
// ExecBtnClick shows kRunInProgress; closing and the path commands show kRunBusy.
const QString kRunInProgress = QStringLiteral("A run is already in progress.");
const QString kRunBusy =
    QStringLiteral("A run is in progress. Press ESC to stop it.");

// The DBF language drivers offered for the code page of DBF output.
const QStringList kDBFCodePages = {
    QStringLiteral("DBASE DAN CP865"),  QStringLiteral("DBASE NLD CP437"),  QStringLiteral("DBASE NLD CP850"),
    QStringLiteral("DBASE FIN CP437"),  QStringLiteral("DBASE FRA CP437"),  QStringLiteral("DBASE FRA CP850"),
    QStringLiteral("DBASE DEU CP437"),  QStringLiteral("DBASE DEU CP850"),  QStringLiteral("DBASE ITA CP437"),
    QStringLiteral("DBASE ITA CP850"),  QStringLiteral("DBASE JPN CP932"),  QStringLiteral("DBASE ESP CP850"),
    QStringLiteral("DBASE SVE CP437"),  QStringLiteral("DBASE SVE CP850"),  QStringLiteral("DBASE NOR CP865"),
    QStringLiteral("DBASE ESP CP437"),  QStringLiteral("DBASE ENG CP437"),  QStringLiteral("DBASE ENG CP850"),
    QStringLiteral("DBASE FRC CP863"),  QStringLiteral("DBASE FRC CP850"),  QStringLiteral("DBASE CSY CP852"),
    QStringLiteral("DBASE CSY CP867"),  QStringLiteral("DBASE HUN CP852"),  QStringLiteral("DBASE PLK CP852"),
    QStringLiteral("DBASE PTG CP860"),  QStringLiteral("DBASE PTB CP850"),  QStringLiteral("DBASE RUS CP866"),
    QStringLiteral("DBASE ENU CP850"),  QStringLiteral("DBASE CHS CP936"),  QStringLiteral("DBASE KOR CP949"),
    QStringLiteral("DBASE CHT CP950"),  QStringLiteral("DBASE THA CP874"),  QStringLiteral("DBASE JPN DIC932"),
    QStringLiteral("'ASCII' ANSI"),     QStringLiteral("'WEUROPE' ANSI"),   QStringLiteral("'SPANISH' ANSI"),
    QStringLiteral("HEBREW DBASE"),     QStringLiteral("DBASE SLO CP852"),  QStringLiteral("DBASE TRK CP857"),
    QStringLiteral("DBASE BUL 868"),    QStringLiteral("DBASE ENU CP437"),
};

// The long part of a "short|long" hint.
QString LongHint(const QString& hint)
{
    // Without a bar, the whole hint serves as both parts. For example, "Run|Runs the SQL" gives
    // "Run" as the short part and "Runs the SQL" as the long one.
    const qsizetype bar = hint.indexOf(QLatin1Char('|'));
    return bar < 0 ? hint : hint.mid(bar + 1);
}

QString ShortHint(const QString& hint)
{
    const qsizetype bar = hint.indexOf(QLatin1Char('|'));
    return bar < 0 ? hint : hint.left(bar);
}

// The width of an input box: room for its caption in the title bar (beside
// the frame's buttons) and for the whole value, at most most of the screen.
int InputBoxWidth(const QWidget& box, const QString& caption, const QString& value)
{
    // Example: a caption 200 px wide in bold needs 360; a value 500 px wide needs 560. On a screen
    // 1920 px wide the cap is 1440, so the box is 560 wide.
    QFont title = box.font();
    title.setBold(true);
    int w = std::max(320, QFontMetrics(title).horizontalAdvance(caption) + 160);
    w = std::max(w, box.fontMetrics().horizontalAdvance(value) + 60);
    const QScreen* screen = box.screen();
    return screen ? std::min(w, screen->availableGeometry().width() * 3 / 4) : w;
}

// How assistive tools name a tool button: its caption, or for a caption of
// signs ("--", "x--", "<<") the short hint without its key ("Comment
// selection").
void NameForAssistiveTools(QWidget* button, const QString& caption, const QString& hint)
{
    // A caption with fewer than two letters counts as signs. "x--" has one letter, so its name is
    // the short hint cut before "  (": "Comment selection  (key)" gives "Comment selection". A
    // worded caption keeps the name it already has.
    int letters = 0;
    for (QChar c : caption) letters += c.isLetter() ? 1 : 0;
    if (letters < 2) {
        QString name = ShortHint(hint);
        const qsizetype key = name.indexOf(QStringLiteral("  ("));
        if (key > 0) name.truncate(key);
        button->setAccessibleName(name.trimmed());
    }
    // In every case the long part of the hint is the description.
    button->setAccessibleDescription(LongHint(hint));
}

// A one-line caption of a history entry for the drop-down menus.
QString HistoryCaption(const QString& entry)
{
    // Shortened to 60 characters first. Line breaks then become spaces, and each pair of spaces
    // becomes one in a single pass, so four spaces end as two.
    QString s = ShortenText(entry, 60);
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    s.replace(QStringLiteral("  "), QStringLiteral(" "));
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and the form.

TForm1::TForm1(const QStringList& arguments, const QString& programFolder, TSettingsStore* store, QWidget* parent)
    : QMainWindow(parent), ui(std::make_unique<Ui::TForm1>()), arguments_(arguments)
{
    // An empty folder means the program's own folder.
    programFolder_ = programFolder.isEmpty() ? paths::ProgramFolder() : programFolder;
    // A store passed in is used but not owned; without one, the window makes its own and owns it.
    if (store) {
        store_ = store;
    } else {
        ownStore_ = std::make_unique<TSettingsStore>();
        store_ = ownStore_.get();
    }
    // The workspace reads settings_, and the engine takes this window as its host. Both exist
    // before BuildForm and FormCreate use them.
    workspace_ = std::make_unique<TPathWorkspace>(&settings_);
    engine_ = std::make_unique<TRunEngine>(*this);
    // The form's size (980 x 680) serves the first start, which has no
    // stored placement; its minimum is 640 x 440.
    BuildForm();
    setWindowTitle(ApplicationTitle());
    // An application-wide filter, so eventFilter sees every widget's events: form keys, ESC during
    // a path wait, dropped files and status tips. The destructor removes it.
    qApp->installEventFilter(this);

    // The workspace reports through these callbacks: status text to panel 2, event pumping, a
    // changed path entry, and a blocking open that PathOpenWait runs.
    workspace_->OnStatusText = [this](const QString& text) { SetStatusText(2, text); };
    workspace_->OnProcessMessages = [this] { ProcessMessages(); };
    workspace_->OnPathChanged = [this] { PathChanged(); };
    workspace_->OnOpenWait = [this](const std::function<void()>& call, const std::function<bool()>& cancel,
                                    int timeoutSeconds, bool& cancelled) {
        PathOpenWait(call, cancel, timeoutSeconds, cancelled);
    };
    InstallTableListDialog(*workspace_);
    InstallPathParamsDialog(*workspace_);
    dataSource1_.OnDataChange = [this](TDataSource*, TField*) { DataSource1DataChange(); };

    // The dialogs are hooks. AskFileName, InputValue and the code-page choice go through them, and
    // each does nothing when its hook is empty.
    OnFileDialog = [this](const QString& caption, const QString& filter, const QString& dir, bool save) {
        return save ? QFileDialog::getSaveFileName(this, caption, dir, filter)
                    : QFileDialog::getOpenFileName(this, caption, dir, filter);
    };
    OnInputQuery = [this](const QString& caption, const QString& prompt, QString& value) {
        QInputDialog box(this);
        box.setInputMode(QInputDialog::TextInput);
        box.setWindowTitle(caption);
        box.setLabelText(prompt);
        box.setTextValue(value);
        // The box sizes itself to its layout: the edit carries the width.
        if (auto* edit = box.findChild<QLineEdit*>()) {
            const QMargins m = box.layout() ? box.layout()->contentsMargins() : QMargins();
            // The layout margins are subtracted, so the whole box, not just the edit, comes out
            // InputBoxWidth wide.
            edit->setMinimumWidth(InputBoxWidth(box, caption, value) - m.left() - m.right());
        }
        if (box.exec() != QDialog::Accepted) return false;
        value = box.textValue();
        return true;
    };
    // The list dialog of the path tables serves the code page choice too,
    // wide enough for its caption and its longest item.
    OnSelectFromList = [this](const QString& caption, const QString& prompt, const QStringList& items,
                              const QString& current) {
        TListFrm list(this);
        list.setWindowTitle(caption);
        list.Label1()->setText(prompt);
        list.ListBox1()->addItems(items);
        const int at = int(items.indexOf(current));
        // A current value that is not in the list leaves no row selected.
        if (at >= 0) list.ListBox1()->setCurrentRow(at);
        // Width is the caption's width plus 160 or the widest item's plus 80, whichever is more.
        // The dialog only ever grows.
        int wide = list.fontMetrics().horizontalAdvance(caption) + 160;
        for (const QString& item : items) wide = std::max(wide, list.fontMetrics().horizontalAdvance(item) + 80);
        if (list.width() < wide) list.resize(wide, list.height());
        // Any result other than OK gives an empty string, which callers take as no change.
        return list.ShowModal() == mrOk ? list.SelectedTable() : QString();
    };

    FormCreate();
}

TForm1::~TForm1()
{
    qApp->removeEventFilter(this);
    // The grid is a child widget and outlives this member data source.
    if (PathGrid) PathGrid->SetDataSource(nullptr);
    // The data source is detached and its callback cleared, so no change notice reaches a window
    // that is being destroyed.
    dataSource1_.SetDataSet(nullptr);
    dataSource1_.OnDataChange = nullptr;
}

// Status tip and assistive name of a tool button from its form hint.
void TForm1::SetUpToolButton(TkvSoftButton* button, const QString& caption, const QString& hint)
{
    // The status tip is the long part of the hint; HintCheckClick gives tooltips the short part.
    button->setStatusTip(LongHint(hint));
    NameForAssistiveTools(button, caption, hint);
}

TForm1::TControls TForm1::Controls() const
{
    // Gathers the form's widgets into one struct for code outside the class; all three status
    // panels are copied.
    TControls c;
    c.PageControl1 = PageControl1;
    c.sqlMemo = sqlMemo;
    c.OutNameEdit = OutNameEdit;
    c.OutNameLabel = OutNameLabel;
    c.ExecBtn = ExecBtn;
    c.SaveSQLBtn = SaveSQLBtn;
    c.OpenSQLBtn = OpenSQLBtn;
    c.PrevQBtn = PrevQBtn;
    c.NextQBtn = NextQBtn;
    c.ClearSqlBtn = ClearSqlBtn;
    c.CommentBtn = CommentBtn;
    c.UndoBtn = UndoBtn;
    c.RedoBtn = RedoBtn;
    c.RemoveCommentBtn = RemoveCommentBtn;
    c.LeftBtn = LeftBtn;
    c.RightBtn = RightBtn;
    c.LoadPathBtn = LoadPathBtn;
    c.ReconnectBtn = ReconnectBtn;
    c.HistoryBtn = HistoryBtn;
    c.ComLineBtn = ComLineBtn;
    c.PropertiesBtn = PropertiesBtn;
    c.PathGrid = PathGrid;
    c.SelCheck = SelCheck;
    c.PingCheck = PingCheck;
    c.PingLabel = PingLabel;
    c.PingEdit = PingEdit;
    c.PingBtn = PingBtn;
    c.LoginCheck = LoginCheck;
    c.AutoCompleteCheck = AutoCompleteCheck;
    c.TermEdit = TermEdit;
    c.Edit1 = Edit1;
    c.EncodeEdit = EncodeEdit;
    c.FormatGrp = FormatGrp;
    c.SepCheck = SepCheck;
    c.DBNumCheck = DBNumCheck;
    c.DBNameCheck = DBNameCheck;
    c.OpenDestCheck = OpenDestCheck;
    c.TempTableCheck = TempTableCheck;
    c.BDELangLabel = BDELangLabel;
    c.BDELangCombo = BDELangCombo;
    c.HintCheck = HintCheck;
    c.TitleLabel = TitleLabel;
    c.VersionLabel = VersionLabel;
    for (int i = 0; i < 3; ++i) c.StatusPanels[i] = StatusPanels[i];
    return c;
}

// ---------------------------------------------------------------------------
// Start-up and shutdown.

void TForm1::FormCreate()
{
    // The title gets the short version of the program file.
    TitleLabel->setText(TitleLabel->text() + QStringLiteral("  ") +
                        ShortVersionText(GetFileVersion(QCoreApplication::applicationFilePath())));
    // BDE counts as installed from version 5. The same flag gates the language drivers, the ADO
    // box default and the command-line passwords.
    bdeInstalled_ = BDEVersionAtLeast(5);
    workspace_->SetBDEInstalled(bdeInstalled_);

    // The present geometry goes in first; LoadSettings may replace it with the stored placement.
    settings_.Placement = CurrentPlacement();
    LoadSettings(*store_, settings_, bdeInstalled_);
    ApplySettings();

    if (StartMinimized(arguments_)) {
        startMinimized_ = true;
        // For a minimized start, the window is moved right past the primary screen's width (10000
        // with no screen) and then minimized; its placement waits for RestoreMinimized.
        const QScreen* screen = QGuiApplication::primaryScreen();
        move(screen ? screen->geometry().width() : 10000, y());
        setWindowState(Qt::WindowMinimized);
    } else {
        RestorePlacement();
    }
    // From here on, a close saves the placement, until a close-when-done command line sets
    // noSavePlacement_ again.
    noSavePlacement_ = false;

    const QString pathDat = QDir(programFolder_).filePath(QStringLiteral("path.dat"));
    try {
        AboutTexts();
        FillLanguageDrivers();
        // The pages lie in the folder "help" beside the program ("sarn" is
        // the program itself there).
        SetHelpFile(QDir(programFolder_).filePath(QStringLiteral("help/sarn.chm")));
        // The platform's own help call is declined: help is HTML help only.
        SetOnHelp([](int, quintptr) { return false; });
        // The history holds 14 entries. A longer file is trimmed from index 0 after loading.
        workspace_->History().SetMaxCount(14);
        if (QFileInfo::exists(pathDat)) {
            // A damaged file has been set aside and the history starts empty;
            // the rest of the start-up (the query history above all) still runs.
            QStringList skipped;
            try {
                LoadDBInfoList(workspace_->History(), pathDat, &skipped);
            } catch (const std::exception& e) {
                ShowPrompt(pbError, ExceptionMessage(e));
            }
            // A history written by another version: what this one does not
            // know is told once at start; it stays in the file.
            if (!skipped.isEmpty())
                ShowPrompt(pbInformation, QStringLiteral("The path history \"%1\" holds settings this version does not know.\r\n"
                                             "The rest of the history was loaded; these are not used:\r\n%2")
                                  .arg(pathDat, skipped.join(QStringLiteral("\r\n"))));
            while (workspace_->History().Count() > 14) workspace_->History().Delete(0);
            // The path menu is built here only when path.dat exists; otherwise PathChanged builds
            // it later.
            BuildPathMenu();
        }
        // The query history always ends with the editor's own entry. A single empty entry at index
        // 0 starts it.
        sqlHistory_ = QStringList{QString()};
        historyIndex_ = 0;
        UpdateHistoryButtons();
        // Fills the encoding box for the format just loaded from the settings.
        FormatGrpClick();
        cmdLineRun_ = false;
        // The example path table is written on every start, given today's date.
        examples::WriteExamplePathTable(programFolder_, QDate::currentDate(), examples::InstalledDBaseFormatText());
    } catch (const std::exception& e) {
        // A failure in any of these steps skips the rest of the block. The placement is applied
        // again so the window is on screen, and the error is shown.
        RestorePlacement();
        ShowPrompt(pbError, ExceptionMessage(e));
    }

    if (arguments_.isEmpty()) {
        // A start with no arguments and no path.dat opens the example table, if one exists. It
        // also writes two example queries: the first is put into the history and the second stays
        // in the editor.
        if (!QFileInfo::exists(pathDat)) {
            const QString table = examples::ExamplePathTableName(programFolder_);
            if (QFileInfo::exists(table)) workspace_->OpenExamplePathDatabase(table);
            if (QDir(examples::ExamplesFolder(programFolder_)).exists()) {
                try {
                    examples::WriteExampleQuery(programFolder_, 1);
                    if (LoadSQLFile(examples::ExampleQueryFileName(programFolder_, 1))) {
                        // The history [""] becomes [query1, ""] at index 1, so Prev is enabled.
                        sqlHistory_.last() = sqlMemo->Text();
                        sqlHistory_ << QString();
                        ClearEditor();
                        historyIndex_ = int(sqlHistory_.size()) - 1;
                        UpdateHistoryButtons();
                    }
                    examples::WriteExampleQuery(programFolder_, 2);
                    LoadSQLFile(examples::ExampleQueryFileName(programFolder_, 2));
                } catch (const std::exception& e) {
                    ShowPrompt(pbError, ExceptionMessage(e));
                }
            }
        }
    } else {
        // The command line is posted to the event loop, so it runs after the constructor returns
        // and the window can be shown.
        QMetaObject::invokeMethod(this, [this] { WMRunCommandLine(); }, Qt::QueuedConnection);
    }
}

void TForm1::AboutTexts()
{
    // Each version that is not known shows as "?". BDE is asked for its version only when its
    // library path is known.
    QString ado = GetADOVersionString();
    if (ado.isEmpty()) ado = QStringLiteral("?");
    QString bde = GetBDEDLLPath().trimmed().isEmpty() ? QStringLiteral("?") : GetBDEVersionText();
    if (bde.isEmpty()) bde = QStringLiteral("?");
    QStringList lines;
    lines << QStringLiteral("OS:       ") + GetWindowsVersionName()
          << QStringLiteral("ADO ver:  ") + ado << QStringLiteral("BDE ver:  ") + bde
          << QStringLiteral("ODBC ver: ") + GetODBCVersionText();
    VersionLabel->setText(lines.join(QStringLiteral("\n")));
}

void TForm1::FillLanguageDrivers()
{
    BDELangCombo->clear();
    if (!bdeInstalled_) {
        BDELangLabel->setEnabled(false);
        BDELangCombo->setEnabled(false);
        return;
    }
    try {
        GetBDEDriverList(bdeLanguageDrivers_);
    } catch (const std::exception&) {
        bdeLanguageDrivers_.clear();
    }
    QList<QPair<QString, int>> items;
    for (int i = 0; i < bdeLanguageDrivers_.size(); ++i) {
        const QString& entry = bdeLanguageDrivers_[i];
        const qsizetype open = entry.indexOf(QStringLiteral(" ("));
        // The description is the text inside the parentheses after " (": two characters are
        // dropped before it and one after. For example, "ab (cd)" gives "cd"; an entry without "
        // (" stays whole.
        const QString description = open < 0 ? entry : entry.mid(open + 2, entry.size() - open - 3);
        items << qMakePair(description, i);
    }
    // Items are sorted by description, and each keeps its index into bdeLanguageDrivers_ as its
    // data. An empty first item (data -1) means none, and a stored driver that is not found
    // selects it.
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    BDELangCombo->addItem(QString(), -1);
    for (const auto& [text, index] : items) BDELangCombo->addItem(text, index);
    BDELangCombo->setCurrentIndex(std::max(0, BDELangCombo->findText(settings_.BDELangDriver)));
}

void TForm1::ApplySettings()
{
    Edit1->setText(settings_.OutputPath);
    openDir_ = saveDir_ = settings_.InitDir;
    TermEdit->setText(settings_.SQLTerm);
    // A stored format with no matching button leaves the checked button as it is.
    if (QAbstractButton* b = FormatGrp->button(settings_.Format)) b->setChecked(true);
    PingEdit->setText(settings_.PingTimeOut);
    HintCheck->setChecked(settings_.ShowButtonHints);
    DBNumCheck->setChecked(settings_.AddDBNum);
    DBNameCheck->setChecked(settings_.AddDBName);
    OpenDestCheck->setChecked(settings_.OpenDestination);
    LoginCheck->setChecked(settings_.LoginPrompt);
    PingCheck->setChecked(settings_.PingBefore);
    TempTableCheck->setChecked(settings_.UseTempTable);
    // Ticking a box from the store works as a click would.
    HintCheckClick();
    PingCheckClick();
    // The recent items are rebuilt from scratch. The stored list is newest first, so it is added
    // from the end; each AddRecentFile puts its name on top, which restores the order.
    for (QAction* a : recentFileItems_) {
        mruPopup_->removeAction(a);
        delete a;
    }
    recentFileItems_.clear();
    for (qsizetype i = settings_.RecentSQLFiles.size() - 1; i >= 0; --i) AddRecentFile(settings_.RecentSQLFiles[i]);
    recentOutputNames_ = settings_.RecentOutputNames;
    FillOutputNames();
}

void TForm1::CollectSettings()
{
    settings_.OutputPath = Edit1->text();
    settings_.InitDir = openDir_;
    // An empty terminator is stored as "^".
    settings_.SQLTerm = TermEdit->text().isEmpty() ? QStringLiteral("^") : TermEdit->text();
    settings_.Format = OutputFormatOf(FormatGrp->checkedId());
    settings_.PingTimeOut = PingEdit->text();
    settings_.ShowButtonHints = HintCheck->isChecked();
    settings_.AddDBNum = DBNumCheck->isChecked();
    settings_.AddDBName = DBNameCheck->isChecked();
    settings_.OpenDestination = OpenDestCheck->isChecked();
    settings_.LoginPrompt = LoginCheck->isChecked();
    settings_.PingBefore = PingCheck->isChecked();
    settings_.UseTempTable = TempTableCheck->isChecked();
    settings_.RecentSQLFiles = RecentSQLFiles();
    settings_.RecentOutputNames = recentOutputNames_;
}

// The placement is the window's outer rectangle (title bar and borders
// included) in its normal state, so a stored top of 0 puts the title bar at
// the top of the screen rather than above it.
TPlacement TForm1::CurrentPlacement() const
{
    // While hidden, geometry() stands in for the normal rectangle and no frame is added. Once
    // shown, the normal geometry gets the frame margins added.
    QRect r = isVisible() ? normalGeometry() : geometry();
    if (isVisible()) r = r.marginsAdded(FrameMargins());
    TPlacement p;
    p.Left = r.left();
    p.Top = r.top();
    // Right and Bottom lie one past the rectangle: left 100 and width 800 give Right 900.
    p.Right = r.left() + r.width();
    p.Bottom = r.top() + r.height();
    p.Maximized = isMaximized();
    return p;
}

QMargins TForm1::FrameMargins() const
{
    const QRect frame = frameGeometry();
    const QRect client = geometry();
    // Each side is clamped at zero; before the window manager frames the window, all four margins
    // are 0.
    return QMargins(std::max(0, client.left() - frame.left()), std::max(0, client.top() - frame.top()),
                    std::max(0, frame.right() - client.right()), std::max(0, frame.bottom() - client.bottom()));
}

// Places the outer rectangle `frame`, kept on the screen it is mostly on:
// the title bar never above or left of the usable area, the window no
// larger than that area.
void TForm1::PlaceFrame(const QRect& frame)
{
    // The screen under the frame's centre is used, else the primary screen; with neither, the
    // frame is used unclamped.
    QScreen* screen = QGuiApplication::screenAt(frame.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    QRect r = frame;
    if (screen) {
        const QRect avail = screen->availableGeometry();
        // Example: usable area 0..1919 by 0..1039 and a frame at (1500, -20) sized 800x600. The
        // width stays, right 2299 moves the frame to left 1120, then top -20 moves to 0.
        r.setWidth(std::min(r.width(), avail.width()));
        r.setHeight(std::min(r.height(), avail.height()));
        if (r.right() > avail.right()) r.moveRight(avail.right());
        if (r.bottom() > avail.bottom()) r.moveBottom(avail.bottom());
        if (r.left() < avail.left()) r.moveLeft(avail.left());
        if (r.top() < avail.top()) r.moveTop(avail.top());
    }
    const QMargins m = isVisible() ? FrameMargins() : QMargins();
    // The client size is the frame less its margins, but at least 640 x 440.
    resize(std::max(r.width() - m.left() - m.right(), 640), std::max(r.height() - m.top() - m.bottom(), 440));
    // The window may not shrink to the stored size (its controls need more):
    // the size it took is kept on the screen too.
    if (screen) {
        const QRect avail = screen->availableGeometry();
        // A window that would not shrink as far as asked is measured at its minimum size hint plus
        // margins. It is moved back so it still fits, never left of or above the usable area.
        const int w = std::max(width(), minimumSizeHint().width()) + m.left() + m.right();
        const int h = std::max(height(), minimumSizeHint().height()) + m.top() + m.bottom();
        if (r.left() + w - 1 > avail.right()) r.moveLeft(std::max(avail.left(), avail.right() - w + 1));
        if (r.top() + h - 1 > avail.bottom()) r.moveTop(std::max(avail.top(), avail.bottom() - h + 1));
    }
    move(r.topLeft());
    // Kept so showEvent can place the same frame again once the window manager has framed the
    // window.
    placedFrame_ = r;
}

void TForm1::RestorePlacement()
{
    const TPlacement& p = settings_.Placement;
    // An empty or inverted stored rectangle is ignored; only the maximized flag is then applied.
    if (p.Right > p.Left && p.Bottom > p.Top) PlaceFrame(QRect(p.Left, p.Top, p.Right - p.Left, p.Bottom - p.Top));
    // Minimized is cleared and maximized added when stored; the other state bits stay.
    Qt::WindowStates state = windowState() & ~Qt::WindowMinimized;
    if (p.Maximized) state |= Qt::WindowMaximized;
    setWindowState(state);
    if (isVisible()) {
        raise();
        activateWindow();
    }
}

void TForm1::RestoreMinimized()
{
    // Runs once, only after a minimized start, and not while the window is closing.
    if (!startMinimized_ || restored_ || closing_) return;
    restored_ = true;
    RestorePlacement();
    setWindowState(windowState() & ~Qt::WindowMinimized);
}

bool TForm1::CanClose()
{
    // Once the window has closed, later close requests go through without asking again.
    if (closed_) return true;
    // A close is refused while a path open waits on a server or any run is in progress. FormClose
    // runs only when the close goes ahead.
    if (pathWaiting_) {
        ShowPrompt(pbError, QStringLiteral("A path database is being opened. Press ESC to cancel it."));
        return false;
    }
    if (TRunEngine::RunInProgress()) {
        ShowPrompt(pbError, kRunBusy);
        return false;
    }
    FormClose();
    return true;
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (CanClose())
        event->accept();
    else
        event->ignore();
}

void TForm1::FormClose()
{
    // closed_ makes the saving run only once; closing_ also keeps RestoreMinimized from running.
    if (closed_) return;
    closed_ = true;
    closing_ = true;
    CloseHelp();
    // BDE aliases the program added are deleted before the path database closes.
    if (!AddedBDEAliases().isEmpty()) DeleteAddedBDEAliases();
    dataSource1_.SetDataSet(nullptr);
    workspace_->ClosePathDatabase();
    // The history and the settings are written even when one of them fails;
    // each failure is reported. Another window of the program may have saved
    // its history since this one loaded it: the two are merged.
    try {
        SaveDBInfoListMerged(workspace_->History(), QDir(programFolder_).filePath(QStringLiteral("path.dat")));
    } catch (const std::exception& e) {
        ShowPrompt(pbError, ExceptionMessage(e));
    }
    // Settings are collected and saved even when saving the history failed above.
    CollectSettings();
    const TPlacement placement = CurrentPlacement();
    try {
        // A close-when-done command line sets noSavePlacement_, so its window's placement is not
        // passed to SaveSettings.
        SaveSettings(*store_, settings_, noSavePlacement_ ? nullptr : &placement);
    } catch (const std::exception& e) {
        ShowPrompt(pbError, ExceptionMessage(e));
    }
}

// ---------------------------------------------------------------------------
// The command line, handled once from the message loop.

namespace {

// The window's side of a command line: its workspace, its editor, its
// output-name box and its engine.
class TWindowSite : public TCmdLineSite {
public:
    explicit TWindowSite(TForm1& form) : form_(form) {}
    TPathWorkspace& Workspace() override { return form_.Workspace(); }
    // Each call goes to the form: the output name into its box, the SQL through its editor, and
    // the run on its engine.
    void SetOutputName(const QString& name) override { form_.SetCmdLineOutputName(name); }
    QString TakeSQL(const QString& sql, const QString& fileName) override { return form_.TakeCmdLineSQL(sql, fileName); }
    TRunEngine& Run(const TRunInput& input) override { return form_.RunCmdLineInput(input); }

private:
    TForm1& form_;
};

}  // namespace

void TForm1::SetCmdLineOutputName(const QString& name) { OutNameEdit->setEditText(name); }

QString TForm1::TakeCmdLineSQL(const QString& sql, const QString& fileName)
{
    // The SQL goes through the editor, as a person would see it loaded.
    if (fileName.isEmpty()) SetEditorText(sql);
    else ShowLoadedSQL(sql, fileName);
    // The editor's text is returned, not `sql`, since it is the editor's text that then runs.
    return sqlMemo->Text();
}

TRunEngine& TForm1::RunCmdLineInput(const TRunInput& input)
{
    // The login hook is set before each run, so the engine asks through the window's login dialog.
    engine_->OnLogin = OnLogin;
    engine_->RunOnAllDatabases(input);
    // The output-name list is refilled after each run; the typed text stays.
    FillOutputNames();
    return *engine_;
}

void TForm1::WMRunCommandLine()
{
    // The request is parsed again from the stored arguments, in the event loop after start-up.
    const TCmdLineRequest request = ParseCommandLine(arguments_);
    const TCmdLineOptions& o = request.Options;

    if (!o.UsePasswords.isEmpty() && bdeInstalled_)
        for (const QString& p : o.UsePasswords) Session().AddPassword(p);

    // cmdLineRun_ stays true for the whole handling. The TEnd guard clears it on every return, and
    // when the Minimize option is set it brings the minimized window back.
    cmdLineRun_ = true;
    struct TEnd {
        TForm1* form;
        bool minimize;
        ~TEnd()
        {
            form->cmdLineRun_ = false;
            if (minimize) form->RestoreMinimized();
        }
    } end{this, o.Minimize};

    if (request.SwitchSeen) {
        // The same driver as the batch mode: the same refusals, messages,
        // log and status.
        TWindowSite site(*this);
        bool halted = false;
        exitStatus_ = RunCmdLine(request, site, &halted);
        // When RunCmdLine reports it halted, nothing more is done, close-when-done included; the
        // guard still runs.
        if (halted) return;
    } else {
        // Without switches, all arguments joined by spaces form one file name. For example, "my"
        // and "query.sql" become "my query.sql".
        const QString name = arguments_.join(QLatin1Char(' '));
        if (!name.isEmpty()) {
            if (!QFileInfo::exists(name)) {
                ShowPrompt(pbError, QStringLiteral("File does not exist:\r\n") + name);
                // The refusal is recorded in exitStatus_ with the same code the batch mode uses.
                exitStatus_ = bxRefused;
                return;
            }
            LoadSQLFile(name);
        }
    }
    if (o.CloseWhenDone) {
        // The close is posted, so this handler and the guard finish first. The placement of such a
        // run is not saved.
        noSavePlacement_ = true;
        closing_ = true;
        QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
    }
}

// ---------------------------------------------------------------------------
// The run.

void TForm1::ExecBtnClick()
{
    if (TRunEngine::RunInProgress()) {
        ShowPrompt(pbError, kRunInProgress);
        return;
    }
    // A selection, trimmed, runs alone; with no selection, the whole editor text runs.
    QString sql = sqlMemo->SelText().trimmed();
    if (sql.isEmpty()) sql = sqlMemo->Text().trimmed();
    // A path entry must be loaded; otherwise the path page is shown.
    if (workspace_->History().ItemIndex() < 0) {
        ShowPrompt(pbError, QStringLiteral("Path Database was not loaded."));
        PageControl1->setCurrentIndex(1);
        return;
    }
    TDataSet* paths = workspace_->PathDataset();
    const int selected = PathGrid->SelectedBookmarks().Count();
    // Asked once per window, when some but not all rows are selected and the box is off. Answer 2
    // cancels the run, 0 ticks the box, and any other answer goes on.
    if (selected > 0 && paths && paths->Active() && selected < paths->RecordCount() && !SelCheck->isChecked() &&
        !selQuestionAsked_) {
        // Marked as asked before the prompt, so cancelling also counts as asked.
        selQuestionAsked_ = true;
        const int answer = ShowPrompt(
            pbQuestionYesNoCancel, QStringLiteral("There are selected records in Path Database, but 'Only selected records' option "
                              "is not selected. Do you wish to select it before continuing?"));
        if (answer == 2) return;
        if (answer == 0) SelCheck->setChecked(true);
    }
    try {
        SaveTextToFile(QDir(programFolder_).filePath(QStringLiteral("tempdata.dat")), sql, false);
    } catch (const std::exception&) {
        // Only a record of the last run's SQL; nothing reads it.
    }
    TRunInput in;
    in.SQL = sql;
    in.XMLEncoding = settings_.XMLEncoding;
    in.HTMLEncoding = settings_.HTMLEncoding;
    in.BDELangDriver = settings_.BDELangDriver;
    in.DBFCodePage = settings_.DBFCodePage;
    in.Format = OutputFormatOf(FormatGrp->checkedId());
    in.LoginPrompt = LoginCheck->isChecked();
    in.OpenDest = OpenDestCheck->isChecked();
    in.AddDBNum = DBNumCheck->isChecked();
    in.AddDBName = DBNameCheck->isChecked();
    in.Separate = SepCheck->isChecked();
    in.UseTempTable = TempTableCheck->isChecked();
    // The path table is read by the run: an output named like it is refused.
    in.ReadFiles = PathTableFiles(*workspace_);
    engine_->OnLogin = OnLogin;
    // Only a run that reports done is added to the query history.
    const bool done = engine_->RunOnAllDatabases(in);
    FillOutputNames();
    if (!done) return;
    // The whole editor text is recorded, not the selection that ran.
    const QString text = sqlMemo->Text().trimmed();
    while (sqlHistory_.size() >= kMaxSQLHistory) sqlHistory_.removeFirst();
    // The last entry is the editor's own, so it is never compared. An earlier equal text is
    // removed, which moves it to the end: [A, B, A] with A run gives [B, A, ""] at index 2.
    for (qsizetype i = 0; i + 1 < sqlHistory_.size(); ++i)
        if (sqlHistory_[i] == text) {
            sqlHistory_.removeAt(i);
            break;
        }
    if (sqlHistory_.isEmpty()) sqlHistory_ << QString();
    sqlHistory_.last() = text;
    sqlHistory_ << QString();
    // The editor is emptied, with its undo cleared, for the next query.
    ClearEditor();
    historyIndex_ = int(sqlHistory_.size()) - 1;
    UpdateHistoryButtons();
}

QString TForm1::OutputName() const { return OutNameEdit->currentText(); }
void TForm1::FocusOutputName()
{
    PageControl1->setCurrentIndex(0);
    OutNameEdit->setFocus();
}
QString TForm1::OutputDir() const { return Edit1->text(); }
void TForm1::SetOutputDir(const QString& dir) { Edit1->setText(dir); }
bool TForm1::SelectedOnly() const { return SelCheck->isChecked(); }
bool TForm1::PingBefore() const { return PingCheck->isChecked(); }
QString TForm1::PingTimeOut() const { return PingEdit->text(); }
bool TForm1::AutoComplete() const { return AutoCompleteCheck->isChecked(); }
// An empty terminator counts as "^", as CollectSettings stores it.
QString TForm1::SQLTerm() const { return settings_.SQLTerm.isEmpty() ? QStringLiteral("^") : settings_.SQLTerm; }

TDBInfo* TForm1::PathInfo() const
{
    const TDBInfoList& h = workspace_->History();
    // Null when no entry is selected or the index is outside the history.
    return h.ItemIndex() >= 0 && h.ItemIndex() < h.Count() ? h.Items(h.ItemIndex()) : nullptr;
}

// A path dataset that is present but not open is not given to the run.
TDataSet* TForm1::PathDataSet() const { return workspace_->PathOpen() ? workspace_->PathDataset() : nullptr; }

QList<TBookmark> TForm1::SelectedPathRows() const
{
    // The grid keeps its bookmarks in the order they were picked; the run
    // visits them in the path table's order.
    QList<TBookmark> marks = PathGrid->SelectedRows();
    TDataSet* ds = PathDataSet();
    // Without an open dataset, the picked order is returned as it is. stable_sort keeps bookmarks
    // that compare equal in their picked order.
    if (ds)
        std::stable_sort(marks.begin(), marks.end(),
                         [ds](const TBookmark& a, const TBookmark& b) { return ds->CompareBookmarks(a, b) < 0; });
    return marks;
}

void TForm1::SetStatusText(int panel, const QString& text)
{
    // Only panels 0 to 2 exist; other numbers are ignored. Panel 0 shows the database number and
    // panel 2 hints and waits.
    if (panel >= 0 && panel < 3) StatusPanels[panel]->setText(text);
}

QString TForm1::StatusPanelText(int panel) const
{
    return panel >= 0 && panel < 3 ? StatusPanels[panel]->text() : QString();
}

// Pumps pending events; the workspace and the data-change handler call it while they work.
void TForm1::ProcessMessages() { QCoreApplication::processEvents(); }

void TForm1::PathOpenWait(const std::function<void()>& call, const std::function<bool()>& cancel, int timeoutSeconds,
                          bool& cancelled)
{
    // Before the window is shown (the example table opened at start) nobody
    // could press ESC, and no event may run before the window is complete.
    if (!isVisible()) {
        // Runs on the calling thread, with no worker and no wait.
        call();
        return;
    }
    // The call runs on a worker thread while this thread pumps events every 25 ms. That keeps the
    // window painted and lets ESC reach eventFilter.
    TWorkerCall worker(call);
    // A nested wait (a login asked meanwhile) keeps the outer one's state.
    const bool outerWaiting = pathWaiting_;
    // While pathWaiting_ is set, eventFilter swallows input to the window and CanClose refuses.
    pathWaiting_ = true;
    pathWaitEscape_ = false;
    const QString status = StatusPanelText(2);
    SetStatusText(2, QStringLiteral("Waiting for the server of the path database... Press ESC to cancel."));
    struct TRestore {
        TForm1* form;
        bool outer;
        QString status;
        ~TRestore()
        {
            form->pathWaiting_ = outer;
            form->SetStatusText(2, status);
        }
    } restore{this, outerWaiting, status};

    // A time-out of 0 or less means no deadline: only ESC ends the wait early.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    bool ending = false;
    while (true) {
        if (worker.WaitFor(std::chrono::milliseconds(25))) break;
        ProcessMessages();
        // Once cancelling has begun, the loop only waits for the worker to end.
        if (ending) continue;
        const bool timedOut = timeoutSeconds > 0 && std::chrono::steady_clock::now() >= deadline;
        if (!pathWaitEscape_ && !timedOut) continue;
        ending = true;
        // ESC marks the wait as cancelled by the user; a deadline alone leaves `cancelled` false.
        if (pathWaitEscape_) cancelled = true;
        // A statement ends soon once cancelled; a connection attempt cannot
        // be ended and is left to finish by itself.
        if (!cancel()) {
            // When cancel() returns false, the worker is abandoned and the wait ends with an
            // EDatabaseError.
            worker.Abandon();
            if (cancelled) throw EDatabaseError(QStringLiteral("Cancelled while waiting for the server to answer."));
            // The seconds reported are one less than the time-out passed: 16 gives "within 15
            // seconds".
            throw EDatabaseError(
                QStringLiteral("The server did not answer within %1 seconds (login time-out).").arg(timeoutSeconds - 1));
        }
    }
    worker.Finish();
}

void TForm1::SetBusyCursor(bool busy)
{
    // A restore happens only when an override cursor is set, so an unmatched false does nothing.
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else if (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

// ---------------------------------------------------------------------------
// SQL files and the recent-files menu.

QString TForm1::AskFileName(const QString& caption, const QString& dir, bool save)
{
    // Without a hook there is no dialog, and the empty name reads as cancel to the callers.
    return OnFileDialog ? OnFileDialog(caption, kSQLFilter, dir, save) : QString();
}

void TForm1::OpenSQLBtnClick()
{
    const QString name = AskFileName(QStringLiteral("Opening SQL text"), openDir_, false);
    if (name.isEmpty()) return;
    // Open and save share one folder, both set from the last file chosen.
    openDir_ = saveDir_ = QFileInfo(name).absolutePath();
    LoadSQLFile(name);
}

void TForm1::SaveSQLBtnClick()
{
    QString name = AskFileName(QStringLiteral("Saving SQL text"), saveDir_, true);
    if (name.isEmpty()) return;
    // A name without an extension gets ".sql": "q" becomes "q.sql", while "q.txt" stays.
    if (QFileInfo(name).suffix().isEmpty()) name += QStringLiteral(".sql");
    saveDir_ = openDir_ = QFileInfo(name).absolutePath();
    SaveSQLFile(name);
}

bool TForm1::LoadSQLFile(const QString& fileName)
{
    QString text;
    try {
        text = ReadSQLFile(fileName);
    } catch (const std::exception& e) {
        // A file that cannot be read is reported, and the editor keeps its text; false tells the
        // caller nothing was loaded.
        ShowPrompt(pbError, SQLFileLoadMessage(ExceptionMessage(e)));
        return false;
    }
    ShowLoadedSQL(text, fileName);
    return true;
}

void TForm1::ShowLoadedSQL(const QString& text, const QString& fileName)
{
    SetEditorText(text);
    // Markers and the modified flag are cleared, so a freshly loaded file counts as unchanged.
    sqlMemo->markerDeleteAll();
    sqlMemo->setModified(false);
    if (sqlHistory_.isEmpty()) sqlHistory_ << QString();
    // The loaded text replaces the editor's history entry (the last one), and that entry becomes
    // current.
    sqlHistory_.last() = sqlMemo->Text();
    historyIndex_ = int(sqlHistory_.size()) - 1;
    UpdateHistoryButtons();
    // Stored as an absolute, normalized name, so different spellings of one file become one recent
    // item.
    AddRecentFile(QFileInfo(paths::NormalizePath(fileName)).absoluteFilePath());
}

bool TForm1::SaveSQLFile(const QString& fileName)
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the old file as it was.
    QSaveFile file(paths::NormalizePath(fileName));
    const QByteArray bytes = ToCRLF(sqlMemo->Text()).toUtf8();
    // A failure in any of the three steps gives one message carrying QSaveFile's error text.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        ShowPrompt(pbError, QStringLiteral("Unable to save the file.\r\nMessage:\r\n\r\n") +
                          QStringLiteral("Cannot write file \"%1\". %2").arg(fileName, file.errorString()));
        return false;
    }
    sqlMemo->setModified(false);
    AddRecentFile(QFileInfo(paths::NormalizePath(fileName)).absoluteFilePath());
    return true;
}

void TForm1::ReopenFile(const QString& fileName) { LoadSQLFile(fileName); }

void TForm1::sqlMemoDropFiles(const QStringList& files)
{
    if (files.isEmpty()) return;
    // Only the first dropped file is loaded.
    activateWindow();
    LoadSQLFile(files.first());
}

void TForm1::AddRecentFile(const QString& fileName)
{
    // An item for the same name, compared case-insensitively, is removed first, so a reopened file
    // moves to the top instead of appearing twice.
    for (qsizetype i = recentFileItems_.size() - 1; i >= 0; --i)
        if (recentFileItems_[i]->data().toString().compare(fileName, Qt::CaseInsensitive) == 0) {
            QAction* a = recentFileItems_.takeAt(i);
            mruPopup_->removeAction(a);
            delete a;
        }
    auto* a = new QAction(QFileInfo(fileName).fileName(), mruPopup_);
    a->setData(fileName);
    connect(a, &QAction::triggered, this, [this, a] { ReopenFile(a->data().toString()); });
    // A new item goes above the first recent item, or above the empty placeholder when there is
    // none.
    mruPopup_->insertAction(recentFileItems_.isEmpty() ? nEmpty_ : recentFileItems_.first(), a);
    recentFileItems_.prepend(a);
    // At most kMaxRecentSQLFiles items are kept; the oldest, at the bottom, are dropped.
    while (recentFileItems_.size() > kMaxRecentSQLFiles) {
        QAction* last = recentFileItems_.takeLast();
        mruPopup_->removeAction(last);
        delete last;
    }
    UpdateEmptyItem();
}

// The placeholder shows only while there are no recent files.
void TForm1::UpdateEmptyItem() { nEmpty_->setVisible(recentFileItems_.isEmpty()); }

QStringList TForm1::RecentSQLFiles() const
{
    QStringList names;
    for (QAction* a : recentFileItems_) names << a->data().toString();
    return names;
}

bool TForm1::EmptyItemVisible() const { return nEmpty_->isVisible(); }

void TForm1::FillOutputNames()
{
    const QString text = OutNameEdit->currentText();
    OutNameEdit->clear();
    OutNameEdit->addItems(recentOutputNames_);
    OutNameEdit->setEditText(text);
}

// ---------------------------------------------------------------------------
// Editing buttons and the query history.

void TForm1::SetEditorText(const QString& text)
{
    // settingText_ tells sqlMemoChange the change comes from the program, so the history entry is
    // not overwritten.
    settingText_ = true;
    sqlMemo->SetText(text);
    settingText_ = false;
}

void TForm1::ClearEditor()
{
    SetEditorText(QString());
    // Undo is emptied, so the cleared text cannot be undone back.
    sqlMemo->SendScintilla(QsciScintillaBase::SCI_EMPTYUNDOBUFFER);
    sqlMemo->setModified(false);
    sqlMemoStatusChange();
}

void TForm1::CommentBtnClick()
{
    // Commenting needs a selection that is not blank; without one it beeps.
    if (sqlMemo->SelText().trimmed().isEmpty())
        Beeper().Beep();
    else
        sqlMemo->CommentSelection();
}

void TForm1::ClearSqlBtnClick()
{
    sqlMemo->SetText(QString());
    sqlMemo->SendScintilla(QsciScintillaBase::SCI_EMPTYUNDOBUFFER);
    sqlMemo->setModified(false);
    sqlMemoStatusChange();
}

void TForm1::UndoBtnClick() { sqlMemo->undo(); }
void TForm1::RedoBtnClick() { sqlMemo->redo(); }

void TForm1::RemoveCommentBtnClick()
{
    if (sqlMemo->SelText().trimmed().isEmpty())
        Beeper().Beep();
    else
        sqlMemo->RemoveComments();
}

void TForm1::LeftBtnClick(int tag)
{
    if (sqlMemo->SelText().trimmed().isEmpty())
        Beeper().Beep();
    else
        sqlMemo->BlockIndent(tag == 1);
}

void TForm1::UpdateHistoryButtons()
{
    // Prev is enabled above index 0, and Next below the last entry.
    PrevQBtn->setEnabled(historyIndex_ >= 1);
    NextQBtn->setEnabled(historyIndex_ + 1 < sqlHistory_.size());
}

void TForm1::PrevQBtnClick()
{
    if (historyIndex_ < 1) return;
    --historyIndex_;
    SetEditorText(sqlHistory_[historyIndex_]);
    UpdateHistoryButtons();
}

void TForm1::NextQBtnClick()
{
    if (historyIndex_ + 1 >= sqlHistory_.size()) return;
    ++historyIndex_;
    SetEditorText(sqlHistory_[historyIndex_]);
    UpdateHistoryButtons();
}

void TForm1::sqlMemoChange()
{
    if (settingText_ || sqlHistory_.isEmpty()) return;
    // Any edit, even of an older entry on show, writes into the last entry and makes it current;
    // the older entry keeps its text. For example, index 0 of [A, B, ""] edited to A2 gives [A, B,
    // A2] at index 2.
    sqlHistory_.last() = sqlMemo->Text();
    historyIndex_ = int(sqlHistory_.size()) - 1;
    PrevQBtn->setEnabled(historyIndex_ >= 1);
    // Next is off because the editor now shows the last entry.
    NextQBtn->setEnabled(false);
}

void TForm1::PrevQBtnPopup()
{
    tempPopup_->clear();
    // Entries are listed nearest first: Prev from index-1 down to 0, and Next from index+1 up.
    for (int i = historyIndex_ - 1; i >= 0; --i) {
        QAction* a = tempPopup_->addAction(HistoryCaption(sqlHistory_[i]));
        a->setData(i);
        connect(a, &QAction::triggered, this, [this, i] { TempPopupClick(i); });
    }
}

void TForm1::NextQBtnPopup()
{
    tempPopup_->clear();
    for (int i = historyIndex_ + 1; i < sqlHistory_.size(); ++i) {
        QAction* a = tempPopup_->addAction(HistoryCaption(sqlHistory_[i]));
        a->setData(i);
        connect(a, &QAction::triggered, this, [this, i] { TempPopupClick(i); });
    }
}

void TForm1::TempPopupClick(int tag)
{
    // A tag outside the history is ignored, and a stale index is clamped first.
    if (sqlHistory_.isEmpty() || tag < 0 || tag >= sqlHistory_.size()) return;
    historyIndex_ = std::clamp(historyIndex_, 0, int(sqlHistory_.size()) - 1);
    // Leaving the last entry saves the editor's text into it, so it can be returned to.
    if (historyIndex_ == sqlHistory_.size() - 1) sqlHistory_.last() = sqlMemo->Text();
    historyIndex_ = tag;
    SetEditorText(sqlHistory_[historyIndex_]);
    UpdateHistoryButtons();
    // The entry just shown counts as unmodified.
    sqlMemo->setModified(false);
}

// ---------------------------------------------------------------------------
// Keys, options, status bar.

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (pathWaiting_) {
        // While a path database opening waits on a server, ESC cancels it and
        // no other key or click reaches the window (nothing else may start).
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && w->window() == this) {
            switch (event->type()) {
            case QEvent::KeyPress:
                // ESC only sets a flag, which PathOpenWait's loop picks up on its next 25 ms turn.
                if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) pathWaitEscape_ = true;
                return true;
            case QEvent::KeyRelease:
            case QEvent::ShortcutOverride:
            case QEvent::Shortcut:
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::Wheel:
            case QEvent::ContextMenu:
            case QEvent::Drop:
                return true;
            // Other events, such as paint and resize, still pass, so the window keeps drawing
            // while it waits.
            default:
                break;
            }
        }
    }
    if (event->type() == QEvent::KeyPress) {
        auto* w = qobject_cast<QWidget*>(watched);
        // Keys are handled for any widget of this window, but not while a popup is open, so menu
        // keys stay with the menu.
        if (w && w->window() == this && !QApplication::activePopupWidget()) {
            auto* k = static_cast<QKeyEvent*>(event);
            // The keypad modifier is left out, so keypad keys match the same shortcuts as the main
            // keys.
            if (FormKeyDown(k->key(), k->modifiers() & ~Qt::KeypadModifier)) return true;
            // A widget with a sarnTopic property opens that help topic on Return, Enter or Space
            // pressed without modifiers.
            const QString topic = w->property("sarnTopic").toString();
            if (!topic.isEmpty() && k->modifiers() == Qt::NoModifier &&
                (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter || k->key() == Qt::Key_Space)) {
                HelpTopicClick(topic);
                return true;
            }
        }
    } else if ((event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove ||
                event->type() == QEvent::Drop) &&
               sqlMemo && watched == sqlMemo->viewport()) {
        // Files dropped on the editor are opened as SQL files; other drops
        // (text) are the editor's own.
        auto* drop = static_cast<QDropEvent*>(event);
        QStringList files;
        // Only local files count; a drop of text or of web links falls through to the editor.
        if (drop->mimeData())
            for (const QUrl& url : drop->mimeData()->urls())
                if (url.isLocalFile()) files << url.toLocalFile();
        if (!files.isEmpty()) {
            // Enter and move events are accepted too, so the drag shows a copy and the drop is
            // delivered here.
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            if (event->type() == QEvent::Drop) sqlMemoDropFiles(files);
            return true;
        }
    } else if (event->type() == QEvent::StatusTip) {
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && w->window() == this) {
            // Every status tip of this window goes through AppHint instead of Qt's own status
            // message.
            AppHint(static_cast<QStatusTipEvent*>(event)->tip());
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

bool TForm1::FormKeyDown(int key, Qt::KeyboardModifiers shift)
{
    switch (key) {
    case Qt::Key_F1:
        HelpBtnClick();
        return true;
    case Qt::Key_F9:
        ExecBtnClick();
        return true;
    case Qt::Key_S:
        // Control must be the only modifier, so Ctrl+Shift+S is not taken.
        if (shift != Qt::ControlModifier) return false;
        SaveSQLBtnClick();
        return true;
    case Qt::Key_O:
        if (shift != Qt::ControlModifier) return false;
        // Ctrl+O opens an SQL file on the SQL page and a path database on the path page. On any
        // other page it is consumed without action.
        if (PageControl1->currentIndex() == 0)
            OpenSQLBtnClick();
        else if (PageControl1->currentIndex() == 1)
            LoadPathBtnClick();
        return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_PageDown:
    case Qt::Key_PageUp: {
        // Ctrl+Tab and Ctrl+PgDn (with Shift, or Ctrl+PgUp, backwards) change
        // the page from any control, the grid and the editor included, as
        // a tab widget does with the focus on its own bar.
        if (!(shift & Qt::ControlModifier) || (shift & Qt::AltModifier)) return false;
        // Ctrl+Shift with PgDn or PgUp is left to the focused widget.
        if ((key == Qt::Key_PageDown || key == Qt::Key_PageUp) && (shift & Qt::ShiftModifier)) return false;
        // Backwards means PgUp, Backtab, or Tab with Shift. Adding n-1 modulo n steps back: with 3
        // pages, page 0 goes to (0+2)%3 = 2.
        const bool back = key == Qt::Key_PageUp || key == Qt::Key_Backtab || (shift & Qt::ShiftModifier);
        const int n = PageControl1->count();
        PageControl1->setCurrentIndex((PageControl1->currentIndex() + (back ? n - 1 : 1)) % n);
        // Focus goes to the tab bar, as if the tab had been clicked.
        PageControl1->tabBar()->setFocus(Qt::TabFocusReason);
        return true;
    }
    case Qt::Key_Escape:
        // ESC cancels a running run; otherwise it passes on.
        if (engine_->Running()) {
            engine_->Cancel();
            return true;
        }
        return false;
    default:
        return false;
    }
}

void TForm1::FormatGrpClick()
{
    const TOutputFormat format = OutputFormatOf(FormatGrp->checkedId());
    // Only HTML, DBF and XML take an encoding, and each shows its own stored value. When disabled,
    // the text is drawn in the button colour.
    const bool enabled = format == ofHTML || format == ofDBF || format == ofXML;
    EncodeEdit->setEnabled(enabled);
    EncodeEdit->setText(format == ofHTML  ? settings_.HTMLEncoding
                        : format == ofDBF ? settings_.DBFCodePage
                        : format == ofXML ? settings_.XMLEncoding
                                      : QString());
    QPalette p = EncodeEdit->palette();
    p.setColor(QPalette::Text, enabled ? palette().color(QPalette::WindowText) : palette().color(QPalette::Button));
    EncodeEdit->setPalette(p);
}

void TForm1::PingCheckClick()
{
    PingLabel->setEnabled(PingCheck->isChecked());
    PingEdit->setEnabled(PingCheck->isChecked());
    // The "..." button belongs to the edit: it changes the time-out only
    // while the edit is enabled.
    PingBtn->setEnabled(PingCheck->isChecked());
}

bool TForm1::HasNonDigit(const QString& text)
{
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return true;
    return false;
}

bool TForm1::InputValue(const QString& caption, const QString& prompt, QString& value, bool numeric)
{
    QString v = value;
    while (true) {
        // The prompt repeats until a valid value is entered or the box is cancelled. Cancel
        // returns false and leaves `value` as it was.
        if (!OnInputQuery || !OnInputQuery(caption, prompt, v)) return false;
        if (numeric && (v.isEmpty() || HasNonDigit(v))) {
            ShowPrompt(pbError, QStringLiteral("Invalid number."));
            continue;
        }
        break;
    }
    // An unchanged value also returns false, so callers change nothing.
    if (v == value) return false;
    value = v;
    return true;
}

void TForm1::PingEditEditButtonClick()
{
    QString v = PingEdit->text();
    if (InputValue(QStringLiteral("Timeout"), QStringLiteral("Timeout, msec:"), v, true)) {
        // A value of 0 would make every host unreachable; the stored rule
        // reads it as the default.
        if (v.toLongLong() < 1) v = QStringLiteral("200");
        PingEdit->setText(v);
    }
}

void TForm1::EncodeEditEditButtonClick()
{
    const TOutputFormat format = OutputFormatOf(FormatGrp->checkedId());
    // DBF picks from the sorted fixed list. A stored code page not in the list preselects "DBASE
    // ENU CP437".
    if (format == ofDBF) {
        QStringList list = kDBFCodePages;
        list.sort();
        const QString current =
            list.contains(settings_.DBFCodePage) ? settings_.DBFCodePage : QStringLiteral("DBASE ENU CP437");
        const QString chosen = OnSelectFromList
                                   ? OnSelectFromList(QStringLiteral("dBase code page"),
                                                      QStringLiteral("Select code page:"), list, current)
                                   : QString();
        // Cancelling (an empty result) or choosing the same code page changes nothing.
        if (!chosen.isEmpty() && chosen != settings_.DBFCodePage) {
            settings_.DBFCodePage = chosen;
            EncodeEdit->setText(chosen);
        }
        return;
    }
    // XML edits its own encoding; any other format that reaches this line edits the HTML one.
    QString& target = format == ofXML ? settings_.XMLEncoding : settings_.HTMLEncoding;
    QString v = EncodeEdit->text();
    if (InputValue(QStringLiteral("Encoding"), QStringLiteral("Encoding:"), v, false)) {
        target = v;
        EncodeEdit->setText(v);
    }
}

void TForm1::TermEditEditButtonClick()
{
    QString v = settings_.SQLTerm;
    if (InputValue(QStringLiteral("SQL terminator"), QStringLiteral("SQL terminator:"), v, false)) {
        // An empty terminator would leave the script uncut; it reads as "^".
        if (v.isEmpty()) v = QStringLiteral("^");
        settings_.SQLTerm = v;
        TermEdit->setText(v);
    }
}

void TForm1::Edit1EditButtonClick()
{
    QString v = Edit1->text();
    if (InputValue(QStringLiteral("Output directory"), QStringLiteral("Output directory:"), v, false))
        Edit1->setText(v);
}

void TForm1::DataSource1DataChange()
{
    TDataSet* ds = workspace_->PathDataset();
    const TDBInfo* info = PathInfo();
    QString text;
    // Shows "db #" and the number field's display text, such as "db #12". It stays empty with no
    // number field, no entry or a closed table.
    if (ds && ds->Active() && info && !info->DBNumFieldName().isEmpty())
        if (TField* f = ds->FindField(info->DBNumFieldName())) text = QStringLiteral("db #") + f->DisplayText();
    SetStatusText(0, text);
    ProcessMessages();
}

void TForm1::AppHint(const QString& hint)
{
    const QString text = LongHint(hint);
    // A hint with line breaks or tabs does not fit the one-line panel, so the panel keeps its
    // text.
    if (text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\t')))
        return;
    SetStatusText(2, text);
}

void TForm1::FormResize()
{
    // The hint panel takes the rest of the bar by its stretch; a minimum
    // width taken from the bar's present width would keep the window from
    // being made narrower again.
    StatusPanels[2]->setMinimumWidth(10);
}

void TForm1::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    FormResize();
}

void TForm1::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!shownOnce_) {
        shownOnce_ = true;
        sqlMemo->setFocus();
        // The frame is known only once the window manager has framed the
        // window, which a busy desktop may take a while to do: the outer
        // rectangle placed before is met exactly as soon as it is known
        // (looked for over two seconds; without a manager there is none).
        if (!placedFrame_.isNull() && !startMinimized_) {
            auto* look = new QTimer(this);
            look->setInterval(50);
            auto tries = std::make_shared<int>(0);
            connect(look, &QTimer::timeout, this, [this, look, tries] {
                // Stops at the first framed normal state, as soon as the window is no longer
                // normal (maximized or hidden), or after 40 tries of 50 ms, which is 2 s.
                const bool normal = isVisible() && windowState() == Qt::WindowNoState;
                const bool framed = normal && !FrameMargins().isNull();
                // With the margins now known, PlaceFrame moves the client so the outer frame lands
                // on the rectangle placed before.
                if (framed) PlaceFrame(placedFrame_);
                if (framed || !normal || ++*tries >= 40) {
                    look->stop();
                    look->deleteLater();
                }
            });
            look->start();
        }
    }
}

// ---------------------------------------------------------------------------
// The path page.

void TForm1::PathChanged()
{
    // Called by the workspace after any change of path entry. It rebuilds the menu, title and grid
    // columns and enables the commands.
    BuildPathMenu();
    setWindowTitle(workspace_->Caption());
    QList<TColumnDef> columns;
    for (const TPathGridColumn& c : workspace_->PathGridColumns())
        if (c.Field) columns << TColumnDef{c.FieldName, c.Width};
    TDataSet* ds = workspace_->PathOpen() ? workspace_->PathDataset() : nullptr;
    PathGrid->SetColumnDefs(columns);
    const bool open = workspace_->PathCommandsEnabled();
    ReconnectBtn->setEnabled(open);
    ComLineBtn->setEnabled(open);
    PropertiesBtn->setEnabled(open);
    selectTableItem_->setEnabled(workspace_->SelectTableEnabled());
    // Parameters need an open path entry that comes from the history.
    pathParamsItem_->setEnabled(open && workspace_->History().ItemIndex() >= 0);
    // The grid's data source is set last, then the number panel is refreshed for the new table.
    dataSource1_.SetDataSet(ds);
    DataSource1DataChange();
}

void TForm1::EditHistoryClick()
{
    // Refused with a beep during a run. The menu is rebuilt afterwards, since the dialog may
    // change the entries.
    if (TRunEngine::RunInProgress()) {
        Beeper().Beep();
        return;
    }
    ShowPathHistory(workspace_->History(), this);
    BuildPathMenu();
}

void TForm1::BuildPathMenu()
{
    // The old path items are removed and deleted. New ones go above pathItemsSeparator_, which is
    // hidden when there are none.
    for (QAction* a : pathItems_) {
        pathPopup_->removeAction(a);
        delete a;
    }
    pathItems_.clear();
    for (const TPathMenuItem& item : workspace_->PathMenuItems()) {
        auto* a = new QAction(item.Caption, pathPopup_);
        a->setStatusTip(item.Hint);
        a->setData(item.Tag);
        const int index = item.HistoryIndex;
        connect(a, &QAction::triggered, this,
                [this, index] { PathMenuItemClick(index, QApplication::keyboardModifiers()); });
        pathPopup_->insertAction(pathItemsSeparator_, a);
        pathItems_ << a;
    }
    pathItemsSeparator_->setVisible(!pathItems_.isEmpty());
}

void TForm1::ReconnectBtnClick()
{
    if (TRunEngine::RunInProgress()) {
        ShowPrompt(pbError, kRunBusy);
        return;
    }
    TDataSet* ds = workspace_->PathDataset();
    if (!ds) return;
    // AfterClose is taken off for the reconnect, so closing for the reopen does not call it. It is
    // put back both on success and on failure; on failure the page is refreshed and the error
    // rethrown.
    auto afterClose = ds->AfterClose;
    ds->AfterClose = nullptr;
    try {
        ds->Close();
        ds->Open();
    } catch (...) {
        ds->AfterClose = afterClose;
        PathChanged();
        throw;
    }
    ds->AfterClose = afterClose;
    PathChanged();
}

void TForm1::LoadPathBtnClick()
{
    if (TRunEngine::RunInProgress()) {
        ShowPrompt(pbError, kRunBusy);
        return;
    }
    // The open dialog with the "Connect via ADO" box: ticked when the
    // option is on or there is no BDE; a change is kept as the option.
    TKVOpenDialog dialog(this);
    dialog.setObjectName(QStringLiteral("PathOpenDialog"));
    dialog.SetTitle(QStringLiteral("Open Database File with DB Paths"));
    dialog.SetFilter(QStringLiteral(
        "All files|*|dBase tables|*.dbf|Paradox tables|*.db|SQLite databases|*.sqlite;*.sqlite3;*.db3;*.db|Data links|*.udl|"
        "Access databases|*.mdb|InterBase and Firebird databases|*.gdb;*.ib;*.fdb|Excel workbooks|*.xls|HTML tables|*.htm;*.html|"
        "Visual FoxPro databases|*.dbc|Saved recordsets|*.xml|Text tables|*.txt;*.csv"));
    dialog.SetFilterIndex(1);
    dialog.SetOptions(ofHideReadOnly | ofFileMustExist | ofPathMustExist | ofEnableSizing);
    dialog.SetInitialDir(pathDir_.isEmpty() ? openDir_ : pathDir_);
    dialog.OnGetCheckParams = [this](TKVOpenDialog*, QCheckBox* box) {
        box->setText(QStringLiteral("Connect via ADO"));
        box->setObjectName(QStringLiteral("ConnectViaADO"));
        // The box can be changed only when an ODBC environment was allocated.
        box->setEnabled(ODBCEnvAllocated());
        box->setChecked(settings_.AlwaysTryADO || !bdeInstalled_);
        box->setVisible(true);
    };
    // Each toggle is stored at once, even when the dialog is then cancelled.
    connect(dialog.CheckBox(), &QCheckBox::toggled, this, [this](bool on) { settings_.AlwaysTryADO = on; });
    QString name;
    while (true) {
        if (!dialog.Execute()) return;
        name = dialog.FileName();
        if (name.isEmpty()) return;
        const QString ext = QFileInfo(name).suffix().toUpper();
        // These extensions open only with the ADO box ticked, except GDB, which always passes. A
        // refused file is reported, and the dialog opens again in that file's folder with no name.
        static const QStringList adoOnly = {QStringLiteral("HTM"), QStringLiteral("HTML"), QStringLiteral("XML"),
                                            QStringLiteral("XLS"), QStringLiteral("MDB"),  QStringLiteral("UDL"),
                                            QStringLiteral("GDB"), QStringLiteral("WJ2"),  QStringLiteral("WJ3"),
                                            QStringLiteral("WK1"), QStringLiteral("WK3"),  QStringLiteral("WK4")};
        if (!adoOnly.contains(ext) || dialog.CheckBox()->isChecked() || ext == QLatin1String("GDB")) break;
        ShowPrompt(pbError, QStringLiteral("%1 data can be opened only with 'Connect via ADO' option.").arg(ext));
        dialog.SetInitialDir(QFileInfo(name).absolutePath());
        dialog.SetFileName(QString());
    }
    pathDir_ = QFileInfo(name).absolutePath();
    // Mode 0 with no history index: a new path entry from the file alone.
    workspace_->OpenPathDatabase(0, -1, QString(), name, QString(), QString(), QString(), QString(), {},
                                 QString(), QString());
}

void TForm1::PathMenuItemClick(int historyIndex, Qt::KeyboardModifiers shift)
{
    if (TRunEngine::RunInProgress()) {
        ShowPrompt(pbError, kRunBusy);
        return;
    }
    // Ctrl and Shift together give mode 1, and any other modifiers give mode 0. PathParamsClick
    // passes both to open the current entry in mode 1.
    const int mode = (shift & Qt::ShiftModifier) && (shift & Qt::ControlModifier) ? 1 : 0;
    workspace_->OpenPathDatabase(mode, historyIndex, QString(), QString(), QString(), QString(), QString(),
                                 QString(), {}, QString(), QString());
}

void TForm1::SelectTableClick()
{
    if (TRunEngine::RunInProgress()) {
        ShowPrompt(pbError, kRunBusy);
        return;
    }
    if (workspace_->CurPathFileName().isEmpty()) return;
    // Reopens the current path file in mode 0, with no table and no history index.
    workspace_->OpenPathDatabase(0, -1, QString(), workspace_->CurPathFileName(), QString(), QString(), QString(),
                                 QString(), {}, QString(), QString());
}

void TForm1::PathParamsClick()
{
    if (TRunEngine::RunInProgress()) {
        ShowPrompt(pbError, kRunBusy);
        return;
    }
    const int index = workspace_->History().ItemIndex();
    if (!workspace_->PathOpen() || index < 0) return;
    PathMenuItemClick(index, Qt::ShiftModifier | Qt::ControlModifier);
}

void TForm1::PropertiesBtnClick()
{
    if (!workspace_->PathOpen() || workspace_->History().ItemIndex() < 0) return;
    // Mode 2, with the current entry's history index and file.
    workspace_->OpenPathDatabase(2, workspace_->History().ItemIndex(), QString(), workspace_->CurPathFileName(),
                                 QString(), QString(), QString(), QString(), {}, QString(), QString());
}

void TForm1::ComLineBtnClick()
{
    const TDBInfo* info = PathInfo();
    if (!info) return;
    // Builds options from the window and the current entry and shows the resulting command line in
    // an information box; nothing runs. The connection method is "ADO" for ADO entries and "BDE"
    // for any other type.
    TCmdLineOptions o;
    o.SQL = sqlMemo->Text();
    o.SeparateOutput = SepCheck->isChecked();
    o.LoginPrompt = LoginCheck->isChecked();
    o.OpenDestination = OpenDestCheck->isChecked();
    o.UseTempTable = TempTableCheck->isChecked();
    o.DestFileName = OutNameEdit->currentText();
    o.DBFCodePage = settings_.DBFCodePage;
    o.XMLEncoding = settings_.XMLEncoding;
    o.HTMLEncoding = settings_.HTMLEncoding;
    o.PathDBFile = info->Name();
    o.PathDBTable = info->TableName();
    o.PathDBConString = info->ConString();
    o.PathDBUserName = info->UserID();
    o.PathDBPassword = info->Password();
    o.PathDBNumFieldName = info->DBNumFieldName();
    o.PathDBNameFieldName = info->DBNameFieldName();
    o.PathDBIPAddressFieldName = info->DBIPAddressFieldName();
    o.PathDBDirFieldName = info->DBDirNameFieldName();
    o.PathDBFileNameFieldName = info->DBFileNameFieldName();
    o.PathDBBDEAliasFieldName = info->DBBDEAliasFieldName();
    o.PathDBODBCDSNFieldName = info->DBODBCDSNFieldName();
    o.PathDBADOConStringFieldName = info->DBADOConStringFieldName();
    o.PathDBUserNameFieldName = info->DBUserNameFieldName();
    o.PathDBPasswordFieldName = info->DBPasswordFieldName();
    o.PathDBDriverFieldName = info->DBDriverFieldName();
    o.PathDBConMethod = info->BaseType() == dbtADO ? QStringLiteral("ADO") : QStringLiteral("BDE");
    o.PathDBConMethodAll = info->AllDBBaseType() == dbtADO ? QStringLiteral("ADO") : QStringLiteral("BDE");
    ShowPromptCaption(pbInformation, GenerateCommandLine(o, OutputFormatOf(FormatGrp->checkedId()), Edit1->text()),
                      QStringLiteral("Command line"));
}

// ---------------------------------------------------------------------------
// Help, the shell and the editor's context menu.

void TForm1::HelpBtnClick()
{
    static const char* topics[] = {"sql", "path", "options"};
    const int page = PageControl1->currentIndex();
    // The topics follow page indexes 0 to 2; any other page gives an empty topic.
    ShowHelpTopic(page >= 0 && page < 3 ? QString::fromLatin1(topics[page]) : QString());
}

void TForm1::HelpTopicClick(const QString& topic) { ShowHelpTopic(topic); }

void TForm1::NSQLHotKeysClick()
{
    ShowHelpTopic(PageControl1->currentIndex() == 1 ? QStringLiteral("dbgkeystrokes") : QStringLiteral("keystrokes"));
}

void TForm1::Label20Click(const QString& text)
{
    // A text containing '@' opens as a mail address, so "a@b" becomes "mailto:a@b"; any other text
    // opens as given.
    ShellOpener().Open(text.contains(QLatin1Char('@')) ? QStringLiteral("mailto:") + text : text);
}

// The shown text is stored, which is also what FillLanguageDrivers searches for when it fills the
// box.
void TForm1::BDELangComboChange() { settings_.BDELangDriver = BDELangCombo->currentText(); }

void TForm1::HintCheckClick()
{
    const bool show = HintCheck->isChecked();
    for (QWidget* w : findChildren<QWidget*>()) {
        // Only the two button kinds get tooltips, from the short part of their sarnHint property;
        // an unticked box clears them.
        if (!qobject_cast<TkvSoftButton*>(w) && !qobject_cast<TKVButton*>(w)) continue;
        w->setToolTip(show ? ShortHint(w->property("sarnHint").toString()) : QString());
    }
}

// Ticking the box by hand also stops ExecBtnClick's selection question from being asked.
void TForm1::SelCheckClick() { selQuestionAsked_ = true; }

void TForm1::sqlMemoStatusChange()
{
    UndoBtn->setEnabled(sqlMemo->isUndoAvailable());
    RedoBtn->setEnabled(sqlMemo->isRedoAvailable());
}

QAction* TForm1::SQLPopupItem(int tag) const
{
    // Items are found by the tag in their data; the result is null when no item has the tag.
    for (QAction* a : sqlPopup_->actions())
        if (a->data().toInt() == tag) return a;
    return nullptr;
}

void TForm1::SQLPopupPopup()
{
    // The same menu serves both pages. On the path page, only copy (503) and select all (505) can
    // be enabled.
    if (PageControl1->currentIndex() == 1) {
        TDataSet* ds = workspace_->PathDataset();
        const bool open = ds && ds->Active();
        const TField* field = open ? PathGrid->SelectedField() : nullptr;
        SQLPopupItem(501)->setEnabled(false);
        SQLPopupItem(502)->setEnabled(false);
        SQLPopupItem(504)->setEnabled(false);
        // Copy needs a field under the cursor that is not null; select all needs a table that is
        // not empty.
        SQLPopupItem(503)->setEnabled(field && !field->IsNull());
        SQLPopupItem(505)->setEnabled(open && !ds->IsEmpty());
    } else {
        SQLPopupItem(501)->setEnabled(sqlMemo->isUndoAvailable());
        SQLPopupItem(502)->setEnabled(sqlMemo->SelAvail());
        SQLPopupItem(503)->setEnabled(sqlMemo->SelAvail());
        SQLPopupItem(504)->setEnabled(!QGuiApplication::clipboard()->text().isEmpty());
        SQLPopupItem(505)->setEnabled(sqlMemo->lines() >= 1 && !sqlMemo->Text().isEmpty());
    }
}

void TForm1::NCancelClick(int tag)
{
    if (PageControl1->currentIndex() == 1) {
        TDataSet* ds = workspace_->PathDataset();
        if (!ds || !ds->Active()) return;
        if (tag == 503) {
            if (const TField* field = PathGrid->SelectedField()) QGuiApplication::clipboard()->setText(field->Text());
        } else if (tag == 505 && !ds->IsEmpty()) {
            // Every row, from the first record to the last.
            ds->First();
            PathGrid->SelectRows(1, true);
        }
        return;
    }
    // On the SQL page, tags 501 to 505 run undo, cut, copy, paste and select all; other tags do
    // nothing.
    switch (tag) {
    case 501:
        if (sqlMemo->isUndoAvailable()) sqlMemo->undo();
        break;
    case 502:
        sqlMemo->cut();
        break;
    case 503:
        sqlMemo->copy();
        break;
    case 504:
        sqlMemo->paste();
        break;
    case 505:
        sqlMemo->SelectAll();
        break;
    default:
        break;
    }
}

QString TForm1::CurrentDBCaption() const
{
    TDataSet* ds = workspace_->PathDataset();
    const TDBInfo* info = PathInfo();
    QString number, name;
    // The number and name are read from the current record's fields when the entry names those
    // fields; anything missing stays empty for DBCaption.
    if (ds && ds->Active() && info) {
        if (TField* f = info->DBNumFieldName().isEmpty() ? nullptr : ds->FindField(info->DBNumFieldName()))
            number = f->AsString().trimmed();
        if (TField* f = info->DBNameFieldName().isEmpty() ? nullptr : ds->FindField(info->DBNameFieldName()))
            name = f->AsString().trimmed();
    }
    return DBCaption(number, name);
}
