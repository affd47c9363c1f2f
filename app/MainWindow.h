// The main window: the SQL editor and its tool bar, the path table with its
// menu, the options, help and about pages, and the status bar with three
// panels. It owns the controls and wires their events; the run (TRunEngine),
// the settings (LoadSettings/SaveSettings), the path opening (TPathWorkspace)
// and the command line (ParseCommandLine) are classes of their own. The window
// is the run's host: the run reads the options from its controls.
#pragma once

#include "DataSet.h"
#include "PathDatabase.h"
#include "RunEngine.h"
#include "Settings.h"

#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QRadioButton;
class QTabWidget;
class QToolButton;
class TKVButton;
class TKVDBGrid;
class TSettingsStore;
class TkvPopupButton;
class TkvSoftButton;
class Tsqledit;
namespace Ui {
class TForm1;
}

// Most queries the query history keeps (the editor's slot included).
inline constexpr int kMaxSQLHistory = 12;

class TForm1 : public QMainWindow, public TRunHost {
    Q_OBJECT
public:
    // `arguments`: the command line without the program's name.
    // `programFolder`: where "path.dat", the examples and the help live ("" =
    // the program folder). `store`: the settings (not owned; nullptr = the
    // user's own store, owned by the window).
    explicit TForm1(const QStringList& arguments = {}, const QString& programFolder = QString(),
                    TSettingsStore* store = nullptr, QWidget* parent = nullptr);
    ~TForm1() override;

    // --- Seams (each has a default for the desktop) ----------------------
    // The open and save dialogs: caption, filter, initial folder; the chosen
    // file, "" for Cancel.
    std::function<QString(const QString& caption, const QString& filter, const QString& dir, bool save)>
        OnFileDialog;
    // The input box: caption, prompt and the value to edit; true for OK.
    std::function<bool(const QString& caption, const QString& prompt, QString& value)> OnInputQuery;
    // A pick from a list (the code page choice, the table pick of a path
    // file): caption, prompt, items, the item shown selected; "" for Cancel.
    std::function<QString(const QString& caption, const QString& prompt, const QStringList& items,
                          const QString& current)>
        OnSelectFromList;
    // The login dialog of the run (empty: the run asks through the prompter).
    TLoginDialogFunc OnLogin;

    // --- Start-up and shutdown -------------------------------------------
    void FormCreate();
    // Refuses while a run is in progress; otherwise FormClose and true.
    bool CanClose();
    void FormClose();
    // The private message WM_USER + 5000: handles the command line once.
    void WMRunCommandLine();
    void RestorePlacement();
    void RestoreMinimized();

    // --- Commands ---------------------------------------------------------
    void ExecBtnClick();
    void OpenSQLBtnClick();
    void SaveSQLBtnClick();
    // True when the file was loaded / saved.
    bool LoadSQLFile(const QString& fileName);
    // The window's side of a command line run by RunCmdLine: the output-name
    // box, the SQL shown in the editor (loaded from `fileName` when it is
    // not empty), the run by the window's engine.
    void SetCmdLineOutputName(const QString& name);
    QString TakeCmdLineSQL(const QString& sql, const QString& fileName);
    TRunEngine& RunCmdLineInput(const TRunInput& input);
    bool SaveSQLFile(const QString& fileName);
    void ReopenFile(const QString& fileName);
    // Files dropped on the editor: the first one is loaded.
    void sqlMemoDropFiles(const QStringList& files);
    void CommentBtnClick();
    void ClearSqlBtnClick();
    void UndoBtnClick();
    void RedoBtnClick();
    void RemoveCommentBtnClick();
    void LeftBtnClick(int tag);
    void PrevQBtnClick();
    void NextQBtnClick();
    void PrevQBtnPopup();
    void NextQBtnPopup();
    void TempPopupClick(int tag);
    void sqlMemoChange();
    // The form's key preview; true when the key was taken.
    bool FormKeyDown(int key, Qt::KeyboardModifiers shift);
    void FormatGrpClick();
    void PingCheckClick();
    void PingEditEditButtonClick();
    void EncodeEditEditButtonClick();
    void TermEditEditButtonClick();
    void Edit1EditButtonClick();
    void DataSource1DataChange();
    void AppHint(const QString& hint);
    void FormResize();
    void ReconnectBtnClick();
    void LoadPathBtnClick();
    void PathMenuItemClick(int historyIndex, Qt::KeyboardModifiers shift);
    void SelectTableClick();
    void PropertiesBtnClick();
    // "Change Path Parameters...": the parameters dialog of the open path.
    void PathParamsClick();
    void ComLineBtnClick();
    // Help and the shell.
    void HelpBtnClick();
    void HelpTopicClick(const QString& topic);
    void Label20Click(const QString& text);
    void NSQLHotKeysClick();
    void BDELangComboChange();
    void HintCheckClick();
    void SelCheckClick();
    void sqlMemoStatusChange();
    void SQLPopupPopup();
    void NCancelClick(int tag);
    // The heading of the path record now current.
    QString CurrentDBCaption() const;

    // Shared by the tests and the option editors.
    static bool HasNonDigit(const QString& text);
    bool InputValue(const QString& caption, const QString& prompt, QString& value, bool numeric);

    // --- State the tests read --------------------------------------------
    const QStringList& SQLHistory() const { return sqlHistory_; }
    int HistoryIndex() const { return historyIndex_; }
    // The recent SQL files, newest first (full names).
    QStringList RecentSQLFiles() const;
    bool EmptyItemVisible() const;
    TPathWorkspace& Workspace() { return *workspace_; }
    TSettingsValues& Settings() { return settings_; }
    QString ProgramDir() const { return programFolder_; }
    TRunEngine* Engine() const { return engine_.get(); }
    bool BDEInstalled() const { return bdeInstalled_; }
    bool CommandLineRun() const { return cmdLineRun_; }
    // The exit status of the command line the window carried out (Batch.h:
    // bxOk, bxErrors, bxRefused), as a batch run of it would end.
    int ExitStatus() const { return exitStatus_; }
    QString StatusPanelText(int panel) const;
    QMenu* TempPopup() const { return tempPopup_; }
    QMenu* PathPopup() const { return pathPopup_; }
    QMenu* SQLPopup() const { return sqlPopup_; }
    QAction* SQLPopupItem(int tag) const;

    // The form's controls (named as on the form), for tests that drive them
    // with the keys and clicks a person would use.
    struct TControls {
        QTabWidget* PageControl1;
        Tsqledit* sqlMemo;
        QComboBox* OutNameEdit;
        QLabel* OutNameLabel;
        TkvSoftButton* ExecBtn;
        TkvSoftButton* SaveSQLBtn;
        TkvPopupButton* OpenSQLBtn;
        TkvPopupButton* PrevQBtn;
        TkvPopupButton* NextQBtn;
        TkvSoftButton* ClearSqlBtn;
        TkvSoftButton* CommentBtn;
        TkvSoftButton* UndoBtn;
        TkvSoftButton* RedoBtn;
        TkvSoftButton* RemoveCommentBtn;
        TkvSoftButton* LeftBtn;
        TkvSoftButton* RightBtn;
        TkvPopupButton* LoadPathBtn;
        TkvSoftButton* ReconnectBtn;
        TkvSoftButton* HistoryBtn;
        TkvSoftButton* ComLineBtn;
        TkvSoftButton* PropertiesBtn;
        TKVDBGrid* PathGrid;
        QCheckBox* SelCheck;
        QCheckBox* PingCheck;
        QLabel* PingLabel;
        QLineEdit* PingEdit;
        QToolButton* PingBtn;
        QCheckBox* LoginCheck;
        QCheckBox* AutoCompleteCheck;
        QLineEdit* TermEdit;
        QLineEdit* Edit1;
        QLineEdit* EncodeEdit;
        QButtonGroup* FormatGrp;
        QCheckBox* SepCheck;
        QCheckBox* DBNumCheck;
        QCheckBox* DBNameCheck;
        QCheckBox* OpenDestCheck;
        QCheckBox* TempTableCheck;
        QLabel* BDELangLabel;
        QComboBox* BDELangCombo;
        QCheckBox* HintCheck;
        QLabel* TitleLabel;
        QLabel* VersionLabel;
        QLabel* StatusPanels[3];
    };
    TControls Controls() const;

    // --- TRunHost ---------------------------------------------------------
    QString OutputName() const override;
    void FocusOutputName() override;
    QString OutputDir() const override;
    void SetOutputDir(const QString& dir) override;
    bool SelectedOnly() const override;
    bool PingBefore() const override;
    QString PingTimeOut() const override;
    bool AutoComplete() const override;
    QString SQLTerm() const override;
    bool BatchMode() const override { return cmdLineRun_; }
    TDBInfo* PathInfo() const override;
    TDataSet* PathDataSet() const override;
    QList<TBookmark> SelectedPathRows() const override;
    QStringList* RecentOutputNames() override { return &recentOutputNames_; }
    void SetStatusText(int panel, const QString& text) override;
    void ProcessMessages() override;
    void SetBusyCursor(bool busy) override;
    QString ProgramFolder() const override { return programFolder_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Controls (named as on the form).
    QTabWidget* PageControl1 = nullptr;
    Tsqledit* sqlMemo = nullptr;
    QComboBox* OutNameEdit = nullptr;
    QLabel* OutNameLabel = nullptr;
    TkvSoftButton* ExecBtn = nullptr;
    TkvSoftButton* SaveSQLBtn = nullptr;
    TkvPopupButton* OpenSQLBtn = nullptr;
    TkvPopupButton* PrevQBtn = nullptr;
    TkvPopupButton* NextQBtn = nullptr;
    TkvSoftButton* ClearSqlBtn = nullptr;
    TkvSoftButton* CommentBtn = nullptr;
    TkvSoftButton* UndoBtn = nullptr;
    TkvSoftButton* RedoBtn = nullptr;
    TkvSoftButton* RemoveCommentBtn = nullptr;
    TkvSoftButton* LeftBtn = nullptr;
    TkvSoftButton* RightBtn = nullptr;
    TkvPopupButton* LoadPathBtn = nullptr;
    TkvSoftButton* ReconnectBtn = nullptr;
    TkvSoftButton* HistoryBtn = nullptr;
    TkvSoftButton* ComLineBtn = nullptr;
    TkvSoftButton* PropertiesBtn = nullptr;
    TKVDBGrid* PathGrid = nullptr;
    QCheckBox* SelCheck = nullptr;
    QCheckBox* PingCheck = nullptr;
    QLabel* PingLabel = nullptr;
    QLineEdit* PingEdit = nullptr;
    QToolButton* PingBtn = nullptr;  // the edit's "..." button
    QCheckBox* LoginCheck = nullptr;
    QCheckBox* AutoCompleteCheck = nullptr;
    QLineEdit* TermEdit = nullptr;
    QLineEdit* Edit1 = nullptr;
    QLineEdit* EncodeEdit = nullptr;
    QButtonGroup* FormatGrp = nullptr;
    QCheckBox* SepCheck = nullptr;
    QCheckBox* DBNumCheck = nullptr;
    QCheckBox* DBNameCheck = nullptr;
    QCheckBox* OpenDestCheck = nullptr;
    QCheckBox* TempTableCheck = nullptr;
    QLabel* BDELangLabel = nullptr;
    QComboBox* BDELangCombo = nullptr;
    QCheckBox* HintCheck = nullptr;
    QLabel* TitleLabel = nullptr;
    QLabel* VersionLabel = nullptr;
    QLabel* StatusPanels[3] = {nullptr, nullptr, nullptr};
    // The form (MainWindow.ui) and the behaviour of its controls (MainWindowForm.cpp).
    std::unique_ptr<Ui::TForm1> ui;
    void BuildForm();
    void SetUpToolButtons();
    void SetUpToolButton(TkvSoftButton* button, const QString& caption, const QString& hint);
    void SetUpSQLPage();
    void SetUpPathPage();
    void SetUpOptionsPage();
    void SetUpHelpPage();
    void SetUpStatusBar();
    void SetUpSQLPopup();
    void ApplySettings();
    void CollectSettings();
    TPlacement CurrentPlacement() const;
    QMargins FrameMargins() const;
    void PlaceFrame(const QRect& frame);
    void AddRecentFile(const QString& fileName);
    void UpdateEmptyItem();
    void UpdateHistoryButtons();
    void SetEditorText(const QString& text);
    // A loaded file's text in the editor, the query history and the recent files.
    void ShowLoadedSQL(const QString& text, const QString& fileName);
    void ClearEditor();
    void FillOutputNames();
    void BuildPathMenu();
    // "Edit History..." and the History button: the path history window.
    void EditHistoryClick();
    void PathChanged();
    void BindPathGrid();
    void FillLanguageDrivers();
    void AboutTexts();
    QString AskFileName(const QString& caption, const QString& dir, bool save);
    // Makes a call that waits on a server while a path database opens on a
    // worker thread; the window repaints and handles its timers meanwhile,
    // ESC cancels the wait (`cancelled` set), other input is held off.
    void PathOpenWait(const std::function<void()>& call, const std::function<bool()>& cancel, int timeoutSeconds,
                      bool& cancelled);

    QStringList arguments_;
    QString programFolder_;
    std::unique_ptr<TSettingsStore> ownStore_;
    TSettingsStore* store_ = nullptr;
    TSettingsValues settings_;
    std::unique_ptr<TPathWorkspace> workspace_;
    std::unique_ptr<TRunEngine> engine_;
    TDataSource dataSource1_;
    QStringList sqlHistory_;
    int historyIndex_ = 0;
    QStringList recentOutputNames_;
    QStringList bdeLanguageDrivers_;
    QList<QAction*> recentFileItems_;
    QMenu* mruPopup_ = nullptr;
    QAction* nEmpty_ = nullptr;
    QMenu* tempPopup_ = nullptr;
    QMenu* pathPopup_ = nullptr;
    QAction* pathItemsSeparator_ = nullptr;
    QAction* selectTableItem_ = nullptr;
    QAction* pathParamsItem_ = nullptr;
    QList<QAction*> pathItems_;
    QMenu* sqlPopup_ = nullptr;
    QString openDir_;
    QString saveDir_;
    QString pathDir_;
    bool bdeInstalled_ = false;
    bool cmdLineRun_ = false;
    bool selQuestionAsked_ = false;
    bool settingText_ = false;
    bool startMinimized_ = false;
    bool restored_ = false;
    bool noSavePlacement_ = false;
    bool closing_ = false;
    bool closed_ = false;
    bool pathWaiting_ = false;    // a path database opening waits on a server
    bool pathWaitEscape_ = false; // ESC was pressed during that wait
    bool shownOnce_ = false;
    int exitStatus_ = 0;
    QRect placedFrame_;
};
