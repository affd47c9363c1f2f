// The main window's form: MainWindow.ui lays out the pages and their controls;
// here the controls get their behaviour (clicks, menus, the path grid's
// options) once the form is set up. The commands are in MainWindow.cpp.
#include "MainWindow.h"
#include "ui_MainWindow.h"
#include "KVButton.h"
#include "KVDBGrid.h"
#include "kvSQLSynEdit.h"
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolButton>
#include <algorithm>

void TForm1::BuildForm()
{
    ui->setupUi(this);
    PageControl1 = ui->PageControl1;
    sqlMemo = ui->sqlMemo;
    OutNameEdit = ui->OutNameEdit;
    OutNameLabel = ui->OutNameLabel;
    ExecBtn = ui->ExecBtn;
    SaveSQLBtn = ui->SaveSQLBtn;
    OpenSQLBtn = ui->OpenSQLBtn;
    PrevQBtn = ui->PrevQBtn;
    NextQBtn = ui->NextQBtn;
    ClearSqlBtn = ui->ClearSqlBtn;
    CommentBtn = ui->CommentBtn;
    UndoBtn = ui->UndoBtn;
    RedoBtn = ui->RedoBtn;
    RemoveCommentBtn = ui->RemoveCommentBtn;
    LeftBtn = ui->LeftBtn;
    RightBtn = ui->RightBtn;
    LoadPathBtn = ui->LoadPathBtn;
    ReconnectBtn = ui->ReconnectBtn;
    HistoryBtn = ui->HistoryBtn;
    ComLineBtn = ui->ComLineBtn;
    PropertiesBtn = ui->PropertiesBtn;
    PathGrid = ui->DBGrid1;
    SelCheck = ui->SelCheck;
    PingCheck = ui->PingCheck;
    PingLabel = ui->PingLabel;
    PingEdit = ui->PingEdit;
    PingBtn = ui->PingBtn;
    LoginCheck = ui->LoginCheck;
    AutoCompleteCheck = ui->AutoCompleteCheck;
    TermEdit = ui->TermEdit;
    Edit1 = ui->Edit1;
    EncodeEdit = ui->EncodeEdit;
    FormatGrp = ui->FormatGrp;
    SepCheck = ui->SepCheck;
    DBNumCheck = ui->DBNumCheck;
    DBNameCheck = ui->DBNameCheck;
    OpenDestCheck = ui->OpenDestCheck;
    TempTableCheck = ui->TempTableCheck;
    BDELangLabel = ui->BDELangLabel;
    BDELangCombo = ui->BDELangCombo;
    HintCheck = ui->HintCheck;
    TitleLabel = ui->TitleLabel;
    VersionLabel = ui->VersionLabel;

    SetUpToolButtons();
    SetUpSQLPage();
    SetUpPathPage();
    SetUpOptionsPage();
    SetUpHelpPage();
    SetUpStatusBar();
    SetUpSQLPopup();
    // The form's minimum (640 x 440) grows when its texts need more room
    // (longer captions in another language), so the layouts never squeeze
    // a text below its size. The captions came after the layouts' first
    // measure: every layout measures again.
    for (QLayout* l : findChildren<QLayout*>()) l->invalidate();
    setMinimumSize(minimumSize().expandedTo(layout()->minimumSize()));
}

// The tool buttons of the SQL and DB Paths pages: caption and hint from the
// form, reached by Tab but not taken by a click (a click on a tool of the
// editor leaves the focus, and the selection, in the editor).
void TForm1::SetUpToolButtons()
{
    const std::pair<TkvSoftButton*, std::function<void()>> buttons[] = {
        {ExecBtn, [this] { ExecBtnClick(); }},
        {SaveSQLBtn, [this] { SaveSQLBtnClick(); }},
        {OpenSQLBtn, [this] { OpenSQLBtnClick(); }},
        {PrevQBtn, [this] { PrevQBtnClick(); }},
        {NextQBtn, [this] { NextQBtnClick(); }},
        {ClearSqlBtn, [this] { ClearSqlBtnClick(); }},
        {CommentBtn, [this] { CommentBtnClick(); }},
        {UndoBtn, [this] { UndoBtnClick(); }},
        {RedoBtn, [this] { RedoBtnClick(); }},
        {RemoveCommentBtn, [this] { RemoveCommentBtnClick(); }},
        {LeftBtn, [this] { LeftBtnClick(0); }},
        {RightBtn, [this] { LeftBtnClick(1); }},
        {LoadPathBtn, [this] { LoadPathBtnClick(); }},
        {ReconnectBtn, [this] { ReconnectBtnClick(); }},
        {HistoryBtn, [this] { EditHistoryClick(); }},
        {ComLineBtn, [this] { ComLineBtnClick(); }},
        {PropertiesBtn, [this] { PropertiesBtnClick(); }},
    };
    for (const auto& [b, click] : buttons) {
        const QString caption = b->property("Caption").toString();
        const QString hint = b->property("Hint").toString();
        b->SetCaption(caption);
        b->setProperty("sarnHint", hint);
        SetUpToolButton(b, caption, hint);
        b->setFocusPolicy(Qt::TabFocus);
        if (auto* popup = qobject_cast<TkvPopupButton*>(b)) popup->SetSeparateDropDown(true);
        b->OnClick = [click = click](QObject*) { click(); };  // clang 14 cannot capture a binding
        b->Loaded();
    }
}

void TForm1::SetUpSQLPage()
{
    mruPopup_ = new QMenu(this);
    nEmpty_ = mruPopup_->addAction(QStringLiteral("<Empty>"));
    nEmpty_->setEnabled(false);
    OpenSQLBtn->SetDropDownComponent(mruPopup_);
    tempPopup_ = new QMenu(this);
    PrevQBtn->SetDropDownComponent(tempPopup_);
    NextQBtn->SetDropDownComponent(tempPopup_);
    PrevQBtn->OnPopup = [this](QObject*, bool&) { PrevQBtnPopup(); };
    NextQBtn->OnPopup = [this](QObject*, bool&) { NextQBtnPopup(); };

    connect(sqlMemo, &QsciScintilla::textChanged, this, [this] { sqlMemoChange(); });
    sqlMemo->OnStatusChange = [this](Tsqledit*, TSynStatusChanges) { sqlMemoStatusChange(); };
    // The main window supplies no pick-list items of its own.
    sqlMemo->OnGetPicklist = [](Tsqledit*, const QString&, QStringList&) {};
}

void TForm1::SetUpPathPage()
{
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
    // Until a path database is open there is nothing to reconnect, describe
    // or pick another table of (the form starts those buttons disabled).
    selectTableItem_->setEnabled(false);
    pathParamsItem_->setEnabled(false);
    BindPathGrid();
}

// The path grid: the data-aware grid over the path dataset (dataSource1_),
// flat, with hints, title-click sorting with red markers, square title
// buttons and multi-row selection; its columns are the mapped ones
// (PathChanged).
void TForm1::BindPathGrid()
{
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

void TForm1::SetUpOptionsPage()
{
    connect(SelCheck, &QCheckBox::clicked, this, [this] { SelCheckClick(); });
    connect(PingCheck, &QCheckBox::clicked, this, [this] { PingCheckClick(); });
    connect(LoginCheck, &QCheckBox::clicked, this, [this] { PingCheckClick(); });
    connect(PingBtn, &QToolButton::clicked, this, [this] { PingEditEditButtonClick(); });
    connect(ui->TermBtn, &QToolButton::clicked, this, [this] { TermEditEditButtonClick(); });
    connect(ui->EncodeBtn, &QToolButton::clicked, this, [this] { EncodeEditEditButtonClick(); });
    connect(ui->Edit1Btn, &QToolButton::clicked, this, [this] { Edit1EditButtonClick(); });
    // The button's number is the destination format (OutputFormat.h).
    QRadioButton* const formats[] = {ui->FormatXLS, ui->FormatHTML, ui->FormatRTF, ui->FormatDBF,
                                     ui->FormatTXT, ui->FormatCSV, ui->FormatXML};
    for (int i = 0; i < 7; ++i) FormatGrp->setId(formats[i], i);
    connect(FormatGrp, &QButtonGroup::idClicked, this, [this] { FormatGrpClick(); });
    connect(BDELangCombo, &QComboBox::activated, this, [this] { BDELangComboChange(); });
    connect(HintCheck, &QCheckBox::clicked, this, [this] { HintCheckClick(); });
}

void TForm1::SetUpHelpPage()
{
    // Named by their captions, as assistive tools and the tests know them.
    const std::pair<QLabel*, const char*> links[] = {{ui->IntroductionLink, "Introduction"},
                                                     {ui->HowToStartLink, "How to start"},
                                                     {ui->CommandLineLink, "Command line usage"}};
    for (const auto& [l, name] : links) {
        l->setObjectName(QString::fromLatin1(name));
        l->setProperty("sarnTopic", l->property("Topic"));
        // Each link is one stop of Tab, opened by Enter or Space (a label
        // walking its own links kept Shift+Tab inside it).
        l->setTextFormat(Qt::RichText);
        l->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
        l->setFocusPolicy(Qt::StrongFocus);
        l->setStyleSheet(QStringLiteral("QLabel:focus { border: 1px dotted palette(highlight); }"));
        l->setOpenExternalLinks(false);
        connect(l, &QLabel::linkActivated, this, [this](const QString& t) { HelpTopicClick(t); });
    }
    connect(ui->HelpContentsBtn, &QToolButton::clicked, this, [this] { HelpBtnClick(); });
}

void TForm1::SetUpStatusBar()
{
    // The number of the database and the count of records are never cut:
    // the panels are as wide as their longest texts at the font in use.
    const QFontMetrics metrics(statusBar()->font());
    const int widths[2] = {std::max(100, metrics.horizontalAdvance(QStringLiteral("db #00000")) + 14),
                           std::max(150, metrics.horizontalAdvance(QStringLiteral("Records done: 00000000")) + 14)};
    for (int i = 0; i < 3; ++i) {
        StatusPanels[i] = new QLabel(this);
        StatusPanels[i]->setFrameShape(QFrame::Panel);
        StatusPanels[i]->setFrameShadow(QFrame::Sunken);
        if (i < 2)
            StatusPanels[i]->setFixedWidth(widths[i]);
        else
            StatusPanels[i]->setMinimumWidth(10);
        statusBar()->addWidget(StatusPanels[i], i == 2 ? 1 : 0);
    }
}

// The editing menu of the editor and the path grid.
void TForm1::SetUpSQLPopup()
{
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
