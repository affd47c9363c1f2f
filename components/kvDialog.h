// The file-open dialog with one extra check box under the standard controls
// and an optional information label. The owner decides through events
// whether the check box is shown and what it says, learns its final state
// after OK, and may describe the selected file in the label. The dialog is
// Qt's own (not the desktop's), so it behaves the same everywhere and can be
// driven without a display.
#pragma once

#include <QByteArray>
#include <QCheckBox>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QStringList>

#include <functional>

// Options of the open dialog (a set: or them together).
enum TOpenOption : unsigned {
    ofReadOnly = 1u << 0,
    ofOverwritePrompt = 1u << 1,
    ofHideReadOnly = 1u << 2,
    ofNoChangeDir = 1u << 3,
    ofAllowMultiSelect = 1u << 6,
    ofPathMustExist = 1u << 8,
    ofFileMustExist = 1u << 9,
    ofOldStyleDialog = 1u << 16,
    ofEnableSizing = 1u << 19,
};

class TKVOpenDialog;
using TOnGetCheckParamsEvent = std::function<void(TKVOpenDialog* sender, QCheckBox* checkBox)>;
using TOnGetCheckedEvent = std::function<void(TKVOpenDialog* sender, bool checked)>;
using TOnGetFileInfoEvent = std::function<void(TKVOpenDialog* sender, const QString& fileName, QLabel* infoLabel)>;
using TDialogNotifyEvent = std::function<void(TKVOpenDialog* sender)>;

// The dialog template that leaves room for the panel: one placeholder item
// for the standard controls (204 x 76 dialog units) in a 204 x 100 area, so
// the bottom 24 units are free. 82 bytes, little-endian.
QByteArray KVDialogTemplate();

class TKVOpenDialog : public QFileDialog {
    Q_OBJECT
public:
    explicit TKVOpenDialog(QWidget* parent = nullptr);
    ~TKVOpenDialog() override;

    // Shows the dialog modally; true when a file was chosen.
    virtual bool Execute();

    unsigned Options() const { return options_; }
    void SetOptions(unsigned value) { options_ = value; }
    QString Title() const { return windowTitle(); }
    void SetTitle(const QString& value) { setWindowTitle(value); }
    // "Description|*.a;*.b|Other|*.c" pairs.
    QString Filter() const { return filter_; }
    void SetFilter(const QString& value) { filter_ = value; }
    // 1-based index of the filter shown first.
    int FilterIndex() const { return filterIndex_; }
    void SetFilterIndex(int value) { filterIndex_ = value; }
    QString InitialDir() const { return initialDir_; }
    void SetInitialDir(const QString& value) { initialDir_ = value; }
    QString DefaultExt() const { return defaultExt_; }
    void SetDefaultExt(const QString& value) { defaultExt_ = value; }
    // The chosen file (before Execute: the one proposed).
    QString FileName() const { return fileName_; }
    void SetFileName(const QString& value) { fileName_ = value; }
    QStringList Files() const { return files_; }

    QFrame* Panel() const { return panel_; }
    QCheckBox* CheckBox() const { return checkBox_; }
    QLabel* InfoLabel() const { return infoLabel_; }
    // The last Execute used the template (room for the panel).
    bool TemplateUsed() const { return templateUsed_; }
    // The panel is placed in the dialog.
    bool PanelPlaced() const { return panelPlaced_; }

    TOnGetCheckParamsEvent OnGetCheckParams;
    TOnGetCheckedEvent OnGetChecked;
    TOnGetFileInfoEvent OnGetFileInfo;
    TDialogNotifyEvent OnShow;
    TDialogNotifyEvent OnSelectionChange;

protected:
    virtual void DoShow();
    virtual void DoSelectionChange(const QString& fileName);
    void showEvent(QShowEvent* event) override;

private:
    void PlacePanel(bool place);
    void ApplyOptions();

    QFrame* panel_ = nullptr;
    QCheckBox* checkBox_ = nullptr;
    QLabel* infoLabel_ = nullptr;
    unsigned options_ = ofHideReadOnly | ofEnableSizing;
    QString filter_;
    int filterIndex_ = 1;
    QString initialDir_;
    QString defaultExt_;
    QString fileName_;
    QStringList files_;
    bool templateUsed_ = false;
    bool panelPlaced_ = false;
    bool showPending_ = false;
};
