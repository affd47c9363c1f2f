// The open dialog with a check box. The panel that carries the check box
// (and the information label) joins the bottom of the dialog only when the
// dialog leaves room for it and the owner wants the check box shown.
#include "kvDialog.h"

#include <QGridLayout>
#include <QResizeEvent>
#include <QtEndian>

namespace {

void Put16(QByteArray& b, int offset, quint16 v)
{
    qToLittleEndian(v, b.data() + offset);
}

void Put32(QByteArray& b, int offset, quint32 v)
{
    qToLittleEndian(v, b.data() + offset);
}

// "Text|*.a;*.b|..." pairs as Qt name filters ("Text (*.a *.b)").
QStringList NameFilters(const QString& filter)
{
    QStringList result;
    const QStringList parts = filter.split('|');
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(';', ' ');
        result << QString("%1 (%2)").arg(parts[i], patterns.simplified());
    }
    return result;
}

// Keeps the information label over the whole panel.
class PanelSizer : public QObject {
public:
    PanelSizer(QFrame* panel, QLabel* label) : QObject(panel), label_(label) { panel->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize)
            label_->setGeometry(QRect(QPoint(0, 0), static_cast<QResizeEvent*>(event)->size()));
        return QObject::eventFilter(watched, event);
    }

private:
    QLabel* label_;
};

}  // namespace

QByteArray KVDialogTemplate()
{
    QByteArray b(82, '\0');
    Put32(b, 0, 0x54000444);  // child, visible, clip siblings, control, set font, 3D look
    Put32(b, 4, 0);
    Put16(b, 8, 1);  // one item
    Put16(b, 10, 0);
    Put16(b, 12, 0);
    Put16(b, 14, 204);
    Put16(b, 16, 100);
    Put16(b, 18, 0);  // no menu
    Put16(b, 20, 0);  // default class
    Put16(b, 22, 0);  // no title
    Put16(b, 24, 8);  // point size
    const QString face = "MS Sans Serif";
    for (int i = 0; i < face.size(); ++i) Put16(b, 26 + 2 * i, face[i].unicode());
    Put16(b, 26 + 2 * int(face.size()), 0);
    Put32(b, 56, 0x40020000);  // child, group
    Put32(b, 60, 0);
    Put16(b, 64, 0);
    Put16(b, 66, 0);
    Put16(b, 68, 204);
    Put16(b, 70, 76);
    Put16(b, 72, 1119);  // the placeholder of the standard controls
    Put16(b, 74, 0xFFFF);
    Put16(b, 76, 0x0082);  // static
    Put16(b, 78, 0);
    Put16(b, 80, 0);
    return b;
}

TKVOpenDialog::TKVOpenDialog(QWidget* parent) : QFileDialog(parent)
{
    setOption(QFileDialog::DontUseNativeDialog, true);
    setAcceptMode(QFileDialog::AcceptOpen);

    panel_ = new QFrame(this);
    panel_->setObjectName("kvCheckPanel");
    panel_->setFrameShape(QFrame::NoFrame);
    panel_->setGeometry(0, 204, 200, 24);
    panel_->setFixedHeight(24);
    panel_->hide();

    infoLabel_ = new QLabel(panel_);
    infoLabel_->setGeometry(8, 8, 157, 13);
    infoLabel_->hide();
    new PanelSizer(panel_, infoLabel_);

    checkBox_ = new QCheckBox(panel_);
    checkBox_->setChecked(false);
    checkBox_->setGeometry(8, 4, 157, 17);

    connect(this, &QFileDialog::currentChanged, this, [this](const QString& path) { DoSelectionChange(path); });
}

TKVOpenDialog::~TKVOpenDialog() = default;

void TKVOpenDialog::ApplyOptions()
{
    if (options_ & ofAllowMultiSelect)
        setFileMode(QFileDialog::ExistingFiles);
    else if (options_ & ofFileMustExist)
        setFileMode(QFileDialog::ExistingFile);
    else
        setFileMode(QFileDialog::AnyFile);
    const QStringList filters = NameFilters(filter_);
    if (!filters.isEmpty()) {
        setNameFilters(filters);
        const int index = filterIndex_ >= 1 && filterIndex_ <= filters.size() ? filterIndex_ - 1 : 0;
        selectNameFilter(filters[index]);
    }
    setDefaultSuffix(defaultExt_);
    if (!initialDir_.isEmpty()) setDirectory(initialDir_);
    if (!fileName_.isEmpty()) selectFile(fileName_);
}

bool TKVOpenDialog::Execute()
{
    // Room for the panel only in the new-style dialog with an owner who
    // sets the check box up.
    templateUsed_ = !(options_ & ofOldStyleDialog) && bool(OnGetCheckParams);
    ApplyOptions();
    showPending_ = true;
    const bool result = exec() == QDialog::Accepted;
    showPending_ = false;
    if (result) {
        files_ = selectedFiles();
        fileName_ = files_.value(0);
    }
    if (result && OnGetChecked) OnGetChecked(this, checkBox_->isChecked());
    return result;
}

void TKVOpenDialog::showEvent(QShowEvent* event)
{
    if (showPending_) {
        showPending_ = false;
        DoShow();
    }
    QFileDialog::showEvent(event);
}

void TKVOpenDialog::PlacePanel(bool place)
{
    auto* grid = qobject_cast<QGridLayout*>(layout());
    if (place == panelPlaced_ || !grid) {
        if (!place) panel_->hide();
        return;
    }
    if (place) {
        checkBox_->resize(std::max(157, checkBox_->sizeHint().width()), 17);
        grid->addWidget(panel_, grid->rowCount(), 0, 1, std::max(1, grid->columnCount()));
        panel_->show();
        grid->activate();
    } else {
        grid->removeWidget(panel_);
        panel_->hide();
    }
    panelPlaced_ = place;
}

void TKVOpenDialog::DoShow()
{
    infoLabel_->hide();
    infoLabel_->clear();
    bool place = false;
    if (OnGetCheckParams) {
        OnGetCheckParams(this, checkBox_);
        place = templateUsed_ && !checkBox_->isHidden();
    }
    PlacePanel(place);
    if (OnShow) OnShow(this);
}

void TKVOpenDialog::DoSelectionChange(const QString& fileName)
{
    if (OnGetFileInfo) OnGetFileInfo(this, fileName, infoLabel_);
    if (OnSelectionChange) OnSelectionChange(this);
}
