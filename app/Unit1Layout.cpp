// The main window's layout: its pages, their controls and how they sit,
// built once by the constructor. The behaviour is in Unit1.cpp.
#include "grid.h"
#include "listf.h"
#include "PathParam.h"
#include "Unit1.h"
#include "BDE.h"
#include "Batch.h"
#include "CmdLineRun.h"
#include "Examples.h"
#include "KVButton.h"
#include "KVDBGrid.h"
#include "KVWinUtils.h"
#include "Params.h"
#include "Paths.h"
#include "Prompt.h"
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
#include "myclass.h"
#include "myutils.h"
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
#include <QFontMetrics>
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

void TForm1::BuildForm()
{
    PageControl1 = new QTabWidget(this);
    // Alt with the underlined letter brings a page to the front.
    PageControl1->addTab(BuildSQLPage(), QStringLiteral("&SQL"));
    PageControl1->addTab(BuildPathPage(), QStringLiteral("DB &Paths"));
    PageControl1->addTab(BuildOptionsPage(), QStringLiteral("&Options"));
    PageControl1->addTab(BuildHelpPage(), QStringLiteral("&Help"));
    PageControl1->addTab(BuildAboutPage(), QStringLiteral("&About"));
    setCentralWidget(PageControl1);

    // The number of the database and the count of records are never cut:
    // the panels are as wide as their longest texts at the font in use.
    const QFontMetrics metrics(statusBar()->font());
    const int widths[3] = {std::max(100, metrics.horizontalAdvance(QStringLiteral("db #00000")) + 14),
                           std::max(150, metrics.horizontalAdvance(QStringLiteral("Records done: 00000000")) + 14),
                           300};
    for (int i = 0; i < 3; ++i) {
        StatusPanels[i] = new QLabel(this);
        StatusPanels[i]->setFrameShape(QFrame::Panel);
        StatusPanels[i]->setFrameShadow(QFrame::Sunken);
        StatusPanels[i]->setMinimumWidth(i < 2 ? widths[i] : 10);
        if (i < 2) StatusPanels[i]->setFixedWidth(widths[i]);
        statusBar()->addWidget(StatusPanels[i], i == 2 ? 1 : 0);
    }

    sqlPopup_ = new QMenu(this);
    const std::pair<int, const char*> items[] = {{501, "Cancel"}, {502, "Cut"}, {503, "Copy"}, {504, "Paste"},
                                                 {505, "Select All"}};
    const QKeySequence keys[] = {QKeySequence(QStringLiteral("Ctrl+Z")), QKeySequence(QStringLiteral("Ctrl+X")),
                                 QKeySequence(QStringLiteral("Ctrl+C")), QKeySequence(QStringLiteral("Ctrl+V")),
                                 QKeySequence(QStringLiteral("Ctrl+A"))};
    for (int i = 0; i < 5; ++i) {
        QAction* a = sqlPopup_->addAction(QString::fromLatin1(items[i].second));
        a->setData(items[i].first);
        a->setShortcut(keys[i]);
        a->setShortcutContext(Qt::WidgetShortcut);  // shown only; the editor has its own keys
        const int tag = items[i].first;
        connect(a, &QAction::triggered, this, [this, tag] { NCancelClick(tag); });
    }
    sqlPopup_->addSeparator();
    connect(sqlPopup_->addAction(QStringLiteral("Shortcut Keystrokes...")), &QAction::triggered, this,
            [this] { NSQLHotKeysClick(); });
    connect(sqlPopup_, &QMenu::aboutToShow, this, [this] { SQLPopupPopup(); });
    for (QWidget* w : {static_cast<QWidget*>(sqlMemo), static_cast<QWidget*>(PathGrid)}) {
        w->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(w, &QWidget::customContextMenuRequested, this,
                [this, w](const QPoint& p) { sqlPopup_->popup(w->mapToGlobal(p)); });
    }
}

QWidget* TForm1::BuildSQLPage()
{
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(2, 2, 2, 2);
    auto* tools = new QWidget(page);
    auto* h = new QHBoxLayout(tools);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(2);
    ExecBtn = MakeButton(tools, QStringLiteral("Execute"), QStringLiteral("Execute  (F9)|Runs the SQL over the databases of the path table"),
                         [this] { ExecBtnClick(); });
    SaveSQLBtn = MakeButton(tools, QStringLiteral("Save"), QStringLiteral("Save  (Ctrl+S)|Saves the SQL text to a file"),
                            [this] { SaveSQLBtnClick(); });
    OpenSQLBtn = MakePopupButton(tools, QStringLiteral("Open"), QStringLiteral("Open  (Ctrl+O)|Opens an SQL file"),
                                 [this] { OpenSQLBtnClick(); });
    mruPopup_ = new QMenu(this);
    nEmpty_ = mruPopup_->addAction(QStringLiteral("<Empty>"));
    nEmpty_->setEnabled(false);
    OpenSQLBtn->SetDropDownComponent(mruPopup_);
    PrevQBtn = MakePopupButton(tools, QStringLiteral("Prev"), QStringLiteral("Previous query|Shows the previous query"),
                               [this] { PrevQBtnClick(); });
    NextQBtn = MakePopupButton(tools, QStringLiteral("Next"), QStringLiteral("Next query|Shows the next query"),
                               [this] { NextQBtnClick(); });
    tempPopup_ = new QMenu(this);
    PrevQBtn->SetDropDownComponent(tempPopup_);
    NextQBtn->SetDropDownComponent(tempPopup_);
    PrevQBtn->OnPopup = [this](QObject*, bool&) { PrevQBtnPopup(); };
    NextQBtn->OnPopup = [this](QObject*, bool&) { NextQBtnPopup(); };
    ClearSqlBtn = MakeButton(tools, QStringLiteral("Clear"), QStringLiteral("Clear|Clears the SQL text"),
                             [this] { ClearSqlBtnClick(); });
    CommentBtn = MakeButton(tools, QStringLiteral("--"), QStringLiteral("Comment selection|Comments the selected lines"),
                            [this] { CommentBtnClick(); });
    UndoBtn = MakeButton(tools, QStringLiteral("Undo"), QStringLiteral("Undo  (Ctrl+Z)"), [this] { UndoBtnClick(); });
    RedoBtn = MakeButton(tools, QStringLiteral("Redo"), QStringLiteral("Redo  (Ctrl+Shift+Z)"), [this] { RedoBtnClick(); });
    RemoveCommentBtn = MakeButton(tools, QStringLiteral("x--"), QStringLiteral("Delete comments in selection"),
                                  [this] { RemoveCommentBtnClick(); });
    LeftBtn = MakeButton(tools, QStringLiteral("<<"), QStringLiteral("Decrease indent  (Ctrl+Shift+U)"),
                         [this] { LeftBtnClick(0); });
    RightBtn = MakeButton(tools, QStringLiteral(">>"), QStringLiteral("Increase indent  (Ctrl+Shift+I)"),
                          [this] { LeftBtnClick(1); });
    for (QWidget* w : {static_cast<QWidget*>(ExecBtn), static_cast<QWidget*>(SaveSQLBtn),
                       static_cast<QWidget*>(OpenSQLBtn), static_cast<QWidget*>(PrevQBtn),
                       static_cast<QWidget*>(NextQBtn), static_cast<QWidget*>(ClearSqlBtn),
                       static_cast<QWidget*>(CommentBtn), static_cast<QWidget*>(UndoBtn),
                       static_cast<QWidget*>(RedoBtn), static_cast<QWidget*>(RemoveCommentBtn),
                       static_cast<QWidget*>(LeftBtn), static_cast<QWidget*>(RightBtn)})
        h->addWidget(w);
    h->addStretch(1);
    v->addWidget(tools);
    // The output file has a row of its own under the tools: beside them it
    // ran past the window's edge at the smaller sizes the window allows.
    auto* outRow = new QWidget(page);
    auto* oh = new QHBoxLayout(outRow);
    oh->setContentsMargins(0, 0, 0, 0);
    oh->setSpacing(4);
    OutNameLabel = new QLabel(QStringLiteral("O&utput file:"), outRow);
    OutNameEdit = new QComboBox(outRow);
    OutNameEdit->setEditable(true);
    OutNameEdit->setInsertPolicy(QComboBox::NoInsert);
    OutNameEdit->setMinimumWidth(200);
    OutNameEdit->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    OutNameEdit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    OutNameEdit->setStatusTip(QStringLiteral("Name of the output file"));
    OutNameLabel->setBuddy(OutNameEdit);
    oh->addWidget(OutNameLabel);
    oh->addWidget(OutNameEdit, 1);
    v->addWidget(outRow);

    sqlMemo = new Tsqledit(page);
    sqlMemo->setAccessibleName(QStringLiteral("SQL text"));
    v->addWidget(sqlMemo, 1);
    connect(sqlMemo, &QsciScintilla::textChanged, this, [this] { sqlMemoChange(); });
    sqlMemo->OnStatusChange = [this](Tsqledit*, TSynStatusChanges) { sqlMemoStatusChange(); };
    // The main window supplies no pick-list items of its own.
    sqlMemo->OnGetPicklist = [](Tsqledit*, const QString&, QStringList&) {};
    return page;
}

QWidget* TForm1::BuildPathPage()
{
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(2, 2, 2, 2);
    auto* tools = new QWidget(page);
    auto* h = new QHBoxLayout(tools);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(2);
    LoadPathBtn = MakePopupButton(tools, QStringLiteral("Path Database"),
                                  QStringLiteral("Path database  (Ctrl+O)|Opens a database file with DB paths"),
                                  [this] { LoadPathBtnClick(); });
    pathPopup_ = new QMenu(this);
    pathItemsSeparator_ = pathPopup_->addSeparator();
    connect(pathPopup_->addAction(QStringLiteral("Open Database File with DB Paths...")), &QAction::triggered,
            this, [this] { LoadPathBtnClick(); });
    pathPopup_->addSeparator();
    selectTableItem_ = pathPopup_->addAction(QStringLiteral("Select Another Table of the Database..."));
    connect(selectTableItem_, &QAction::triggered, this, [this] { SelectTableClick(); });
    // The open path's column mapping and the engine of its databases can be
    // changed again (what Shift+Ctrl on its menu item also does).
    pathParamsItem_ = pathPopup_->addAction(QStringLiteral("Change Path Parameters..."));
    pathParamsItem_->setObjectName(QStringLiteral("NPathParams"));
    connect(pathParamsItem_, &QAction::triggered, this, [this] { PathParamsClick(); });
    pathPopup_->addSeparator();
    connect(pathPopup_->addAction(QStringLiteral("Edit History...")), &QAction::triggered, this,
            [this] { EditHistoryClick(); });
    LoadPathBtn->SetDropDownComponent(pathPopup_);
    ReconnectBtn = MakeButton(tools, QStringLiteral("Reconnect"), QStringLiteral("Reconnect|Opens the path table again"),
                              [this] { ReconnectBtnClick(); });
    HistoryBtn = MakeButton(tools, QStringLiteral("History"), QStringLiteral("History|Path database history"),
                            [this] { EditHistoryClick(); });
    ComLineBtn = MakeButton(tools, QStringLiteral("Generate command line"),
                            QStringLiteral("Generate command line|Shows a command line built from the current settings (its SQL shortened to 50 characters)"),
                            [this] { ComLineBtnClick(); });
    PropertiesBtn = MakeButton(tools, QStringLiteral("Properties"), QStringLiteral("Properties|Path database properties"),
                               [this] { PropertiesBtnClick(); });
    for (QWidget* w : {static_cast<QWidget*>(LoadPathBtn), static_cast<QWidget*>(ReconnectBtn),
                       static_cast<QWidget*>(HistoryBtn), static_cast<QWidget*>(ComLineBtn),
                       static_cast<QWidget*>(PropertiesBtn)})
        h->addWidget(w);
    h->addStretch(1);
    v->addWidget(tools);
    // Until a path database is open there is nothing to reconnect, describe
    // or pick another table of.
    ReconnectBtn->setEnabled(false);
    ComLineBtn->setEnabled(false);
    PropertiesBtn->setEnabled(false);
    selectTableItem_->setEnabled(false);
    pathParamsItem_->setEnabled(false);
    BindPathGrid();
    v->addWidget(PathGrid, 1);
    return page;
}

// The path grid: the data-aware grid over the path dataset (dataSource1_),
// flat, with hints, title-click sorting with red markers, square title
// buttons and multi-row selection; its columns are the mapped ones
// (PathChanged).
void TForm1::BindPathGrid()
{
    if (PathGrid) return;
    PathGrid = new TKVDBGrid;
    PathGrid->setObjectName(QStringLiteral("DBGrid1"));
    PathGrid->SetFlat(true);
    PathGrid->SetColumnHints(true);
    PathGrid->SetDataHints(true);
    PathGrid->SetAutoSort(true);
    PathGrid->SetTitleButtons(true);
    PathGrid->SetSortMarkerStyle(smsRed);
    PathGrid->SetEdgeForm(efRect);
    // Tab leaves the grid for the page's buttons (the arrows move between
    // cells); a grid that kept Tab would hold the keyboard on this page.
    PathGrid->SetOptions((PathGrid->Options() | TExportGrid::dgMultiSelect) & ~TExportGrid::dgTabs);
    PathGrid->SetDataSource(&dataSource1_);
}

QWidget* TForm1::BuildOptionsPage()
{
    auto* tabs = new QTabWidget;
    // General.
    auto* general = new QWidget;
    auto* g = new QGridLayout(general);
    SelCheck = new QCheckBox(QStringLiteral("Process selected records only"), general);
    connect(SelCheck, &QCheckBox::clicked, this, [this] { SelCheckClick(); });
    PingCheck = new QCheckBox(QStringLiteral("Check ping"), general);
    connect(PingCheck, &QCheckBox::clicked, this, [this] { PingCheckClick(); });
    PingLabel = new QLabel(QStringLiteral("Timeout, msec:"), general);
    PingEdit = new QLineEdit(general);
    PingEdit->setReadOnly(true);
    PingBtn = new QToolButton(general);
    auto* pingBtn = PingBtn;
    pingBtn->setText(QStringLiteral("..."));
    pingBtn->setAccessibleName(QStringLiteral("Change ping timeout"));
    connect(pingBtn, &QToolButton::clicked, this, [this] { PingEditEditButtonClick(); });
    LoginCheck = new QCheckBox(QStringLiteral("Login prompt"), general);
    connect(LoginCheck, &QCheckBox::clicked, this, [this] { PingCheckClick(); });
    AutoCompleteCheck = new QCheckBox(QStringLiteral("Autocomplete if empty"), general);
    auto* termLabel = new QLabel(QStringLiteral("SQL terminator:"), general);
    TermEdit = new QLineEdit(general);
    TermEdit->setReadOnly(true);
    auto* termBtn = new QToolButton(general);
    termBtn->setText(QStringLiteral("..."));
    termBtn->setAccessibleName(QStringLiteral("Change SQL terminator"));
    connect(termBtn, &QToolButton::clicked, this, [this] { TermEditEditButtonClick(); });
    g->addWidget(SelCheck, 0, 0, 1, 3);
    g->addWidget(PingCheck, 1, 0, 1, 3);
    g->addWidget(PingLabel, 2, 0);
    g->addWidget(PingEdit, 2, 1);
    g->addWidget(pingBtn, 2, 2);
    g->addWidget(LoginCheck, 3, 0, 1, 3);
    g->addWidget(AutoCompleteCheck, 4, 0, 1, 3);
    g->addWidget(termLabel, 5, 0);
    g->addWidget(TermEdit, 5, 1);
    g->addWidget(termBtn, 5, 2);
    g->setRowStretch(6, 1);
    tabs->addTab(general, QStringLiteral("General"));

    // Output.
    auto* output = new QWidget;
    auto* o = new QGridLayout(output);
    auto* formatBox = new QGroupBox(QStringLiteral("Destination format"), output);
    auto* fl = new QVBoxLayout(formatBox);
    FormatGrp = new QButtonGroup(this);
    const char* formats[] = {"XLS", "HTML", "RTF", "DBF", "TXT", "CSV", "XML"};
    for (int i = 0; i < 7; ++i) {
        auto* r = new QRadioButton(QString::fromLatin1(formats[i]), formatBox);
        FormatGrp->addButton(r, i);
        fl->addWidget(r);
    }
    FormatGrp->button(0)->setChecked(true);
    connect(FormatGrp, &QButtonGroup::idClicked, this, [this] { FormatGrpClick(); });
    auto* encLabel = new QLabel(QStringLiteral("Encoding:"), output);
    EncodeEdit = new QLineEdit(output);
    EncodeEdit->setReadOnly(true);
    auto* encBtn = new QToolButton(output);
    encBtn->setText(QStringLiteral("..."));
    encBtn->setAccessibleName(QStringLiteral("Choose encoding"));
    connect(encBtn, &QToolButton::clicked, this, [this] { EncodeEditEditButtonClick(); });
    auto* dirLabel = new QLabel(QStringLiteral("Output directory:"), output);
    Edit1 = new QLineEdit(output);
    auto* dirBtn = new QToolButton(output);
    dirBtn->setText(QStringLiteral("..."));
    dirBtn->setAccessibleName(QStringLiteral("Choose output directory"));
    connect(dirBtn, &QToolButton::clicked, this, [this] { Edit1EditButtonClick(); });
    SepCheck = new QCheckBox(QStringLiteral("Separate output"), output);
    DBNumCheck = new QCheckBox(QStringLiteral("Add 'DBNum' column"), output);
    DBNameCheck = new QCheckBox(QStringLiteral("Add 'DBName' column"), output);
    OpenDestCheck = new QCheckBox(QStringLiteral("Open created file after export"), output);
    TempTableCheck = new QCheckBox(QStringLiteral("Use temporary table"), output);
    o->addWidget(formatBox, 0, 0, 7, 1);
    o->addWidget(encLabel, 0, 1);
    o->addWidget(EncodeEdit, 0, 2);
    o->addWidget(encBtn, 0, 3);
    o->addWidget(dirLabel, 1, 1);
    o->addWidget(Edit1, 1, 2);
    o->addWidget(dirBtn, 1, 3);
    o->addWidget(SepCheck, 2, 1, 1, 3);
    o->addWidget(DBNumCheck, 3, 1, 1, 3);
    o->addWidget(DBNameCheck, 4, 1, 1, 3);
    o->addWidget(OpenDestCheck, 5, 1, 1, 3);
    o->addWidget(TempTableCheck, 6, 1, 1, 3);
    o->setRowStretch(7, 1);
    tabs->addTab(output, QStringLiteral("Output"));

    // Databases.
    auto* databases = new QWidget;
    auto* d = new QGridLayout(databases);
    BDELangLabel = new QLabel(QStringLiteral("Default BDE language driver:"), databases);
    BDELangCombo = new QComboBox(databases);
    connect(BDELangCombo, &QComboBox::activated, this, [this] { BDELangComboChange(); });
    d->addWidget(BDELangLabel, 0, 0);
    d->addWidget(BDELangCombo, 0, 1);
    d->setRowStretch(1, 1);
    d->setColumnStretch(1, 1);
    tabs->addTab(databases, QStringLiteral("Databases"));

    // View.
    auto* view = new QWidget;
    auto* vl = new QVBoxLayout(view);
    HintCheck = new QCheckBox(QStringLiteral("Show button hints"), view);
    connect(HintCheck, &QCheckBox::clicked, this, [this] { HintCheckClick(); });
    vl->addWidget(HintCheck);
    vl->addStretch(1);
    tabs->addTab(view, QStringLiteral("View"));
    return tabs;
}

QWidget* TForm1::BuildHelpPage()
{
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    const std::pair<const char*, const char*> links[] = {
        {"Introduction", "intr"}, {"How to start", "start"}, {"Command line usage", "comline"}};
    for (const auto& [caption, topic] : links) {
        auto* l = new QLabel(QStringLiteral("<a href=\"%1\">%2</a>").arg(QString::fromLatin1(topic),
                                                                        QString::fromLatin1(caption)),
                             page);
        l->setObjectName(QString::fromLatin1(caption));
        l->setTextFormat(Qt::RichText);
        // Each link is one stop of Tab, opened by Enter or Space (a label
        // walking its own links kept Shift+Tab inside it).
        l->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
        l->setFocusPolicy(Qt::StrongFocus);
        l->setProperty("sarnTopic", QString::fromLatin1(topic));
        l->setStyleSheet(QStringLiteral("QLabel:focus { border: 1px dotted palette(highlight); }"));
        l->setOpenExternalLinks(false);
        connect(l, &QLabel::linkActivated, this, [this](const QString& t) { HelpTopicClick(t); });
        v->addWidget(l);
    }
    auto* contents = new QToolButton(page);
    contents->setText(QStringLiteral("Help contents"));
    connect(contents, &QToolButton::clicked, this, [this] { HelpBtnClick(); });
    v->addWidget(contents);
    v->addStretch(1);
    return page;
}

QWidget* TForm1::BuildAboutPage()
{
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    TitleLabel = new QLabel(QStringLiteral("Sarnith"), page);
    QFont f = TitleLabel->font();
    f.setBold(true);
    f.setPointSize(f.pointSize() + 4);
    TitleLabel->setFont(f);
    VersionLabel = new QLabel(page);
    QFont mono(QStringLiteral("Monospace"));
    mono.setStyleHint(QFont::TypeWriter);
    VersionLabel->setFont(mono);
    VersionLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    v->addWidget(TitleLabel);
    v->addWidget(VersionLabel);
    v->addStretch(1);
    return page;
}
