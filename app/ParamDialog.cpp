// The query parameter dialog; see ParamDialog.h.
#include "ParamDialog.h"

#include "Canvas.h"
#include "PromptForm.h"
#include "Prompter.h"
#include "SharedRoutines.h"
#include "ui_ParamDialog.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScreen>

namespace {

// Positions in the type list (Params.h).
enum { tiBoolean = 0, tiCurrency, tiDate, tiDateTime, tiFloat, tiInteger, tiSmallInt, tiString, tiTime, tiWord };

// Dates, date-times and times are shown in the system locale's short format. The list items and
// the shortcut replacements use these same helpers, so both come out in one format.
QString DateText(const QDate& d) { return QLocale::system().toString(d, QLocale::ShortFormat); }
QString DateTimeText(const QDateTime& d) { return QLocale::system().toString(d, QLocale::ShortFormat); }
QString TimeText(const QTime& t) { return QLocale::system().toString(t, QLocale::ShortFormat); }

}  // namespace

TParamFrm::TParamFrm(QWidget* parent) : TKVDialog(parent), ui(std::make_unique<Ui::TParamFrm>())
{
    ui->setupUi(this);
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setPixelSize(11);
    setFont(f);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // ReplaceButtons runs before the OK and Cancel pointers are looked up again by object name
    // below. on_OkBtn_clicked is bound by that same name.
    ReplaceButtons(this);
    // The form's buttons are the new ones now.
    ui->OkBtn = findChild<QPushButton*>(QStringLiteral("OkBtn"));
    ui->CancelBtn = findChild<QPushButton*>(QStringLiteral("CancelBtn"));

    int count = 0;
    const TParamTypeInfo* types = ParamTypes(&count);
    for (int i = 0; i < count; ++i) ui->TypeCombo->addItem(QString::fromLatin1(types[i].ListText));
    // The dialog starts with no type selected (-1). on_OkBtn_clicked refuses that state, and
    // ShowParamFrm falls back to it for an out-of-range preset.
    ui->TypeCombo->setCurrentIndex(-1);

    // ValueComboChange only starts this one-shot timer. The actual replacing happens in
    // ShortcutTimerFired 90 ms later, outside the activated signal.
    shortcutTimer_.setSingleShot(true);
    shortcutTimer_.setInterval(90);
    connect(&shortcutTimer_, &QTimer::timeout, this, &TParamFrm::ShortcutTimerFired);
    connect(ui->TypeCombo, &QComboBox::activated, this, [this] { TypeComboChange(); });
    connect(ui->ValueCombo, &QComboBox::activated, this, &TParamFrm::ValueComboChange);
    connect(ui->NullCheck, &QCheckBox::clicked, this, [this] { NullCheckClick(); });
    // Keys typed into the value reach the combo box, which hands them to its
    // line edit directly: the filter watches both.
    ui->ValueCombo->installEventFilter(this);
    ui->ValueCombo->lineEdit()->installEventFilter(this);
    // A fixed dialog, as large as its form or as its texts need.
    SetFixedToLayout(true);
    FitToLayout();
}

TParamFrm::~TParamFrm() = default;

QString TParamFrm::TodayItem() { return QStringLiteral("<Today>"); }
QString TParamFrm::YesterdayItem() { return QStringLiteral("<Day before>"); }
QString TParamFrm::TomorrowItem() { return QStringLiteral("<Day after>"); }
QString TParamFrm::NowItem() { return QStringLiteral("<Now>"); }
QString TParamFrm::NoTypeMessage() { return QStringLiteral("Choose the data type of the parameter."); }

QComboBox* TParamFrm::TypeCombo() const { return ui->TypeCombo; }
QComboBox* TParamFrm::ValueCombo() const { return ui->ValueCombo; }
QCheckBox* TParamFrm::NullCheck() const { return ui->NullCheck; }
QPushButton* TParamFrm::OkBtn() const { return ui->OkBtn; }
QPushButton* TParamFrm::CancelBtn() const { return ui->CancelBtn; }

void TParamFrm::PlaceOnScreen(int offset)
{
    // Falls back to the primary screen, then to a 1024 x 768 area. Example: a 1920 x 1080 area at
    // 0,0, a 400 x 200 frame and offset 20 give x = (1920-400)/2+20 = 780 and y = (1080-200)/2+20
    // = 460.
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // Before the first show the frame size can be invalid, so the widget size is used instead.
    const QSize frame = frameGeometry().size().isValid() ? frameGeometry().size() : size();
    move(area.x() + (area.width() - frame.width()) / 2 + offset,
         area.y() + (area.height() - frame.height()) / 2 + offset);
}

void TParamFrm::FillValueList()
{
    QComboBox* values = ui->ValueCombo;
    values->clear();
    // Only the boolean, date, date-time and time types get items. Numeric and string types fall to
    // default and keep an empty list, so TypeComboChange opens no popup for them.
    switch (values == nullptr ? -1 : ui->TypeCombo->currentIndex()) {
    case tiBoolean:
        values->addItems({QStringLiteral("True"), QStringLiteral("False")});
        break;
    case tiDate:
        // The four boundary dates take indices 0-3, which puts the shortcut items at 4, 5 and 6.
        // ShortcutTimerFired depends on this order.
        for (int k = 0; k < 4; ++k) values->addItem(DateText(MonthBoundaryDate(k)));
        values->addItems({TodayItem(), YesterdayItem(), TomorrowItem()});
        break;
    case tiDateTime:
        // The same four dates are listed as date-times at midnight, with Now at index 4.
        for (int k = 0; k < 4; ++k) values->addItem(DateTimeText(QDateTime(MonthBoundaryDate(k), QTime(0, 0))));
        values->addItems({NowItem(), YesterdayItem(), TomorrowItem()});
        break;
    case tiTime:
        // For a time, Now is the only item, at index 0.
        values->addItem(NowItem());
        break;
    default:
        break;
    }
    // Nothing is preselected. A caller that wants to keep a typed value must set the edit text
    // again afterwards, as showEvent does.
    values->setCurrentIndex(-1);
}

void TParamFrm::TypeComboChange()
{
    FillValueList();
    // The list is opened only when the type has items to pick.
    if (ui->ValueCombo->count() > 0) {
        ui->ValueCombo->setFocus(Qt::OtherFocusReason);
        ui->ValueCombo->showPopup();
    }
}

void TParamFrm::ValueComboChange(int index)
{
    // Any valid pick starts the timer, even a plain date. ShortcutTimerFired then decides whether
    // the pick was a shortcut.
    if (index >= 0 && index < ui->ValueCombo->count()) shortcutTimer_.start();
}

void TParamFrm::ShortcutTimerFired()
{
    QComboBox* values = ui->ValueCombo;
    const int type = ui->TypeCombo->currentIndex();
    const int index = values->currentIndex();
    QString text;
    if ((type == tiDate || type == tiDateTime) && index >= 4 && index <= 6) {
        // Index 4 gives 0 days, 5 gives -1 and 6 gives +1. Example: a date type at index 5 becomes
        // Today().addDays(-1), and a date-time at index 4 becomes ParamClockNow().
        const int days = index == 4 ? 0 : index == 5 ? -1 : 1;
        text = type == tiDate ? DateText(Today().addDays(days)) : DateTimeText(ParamClockNow().addDays(days));
    } else if (type == tiTime && index == 0) {
        text = TimeText(ParamClockNow().time());
    } else {
        // Any other item is a real value and stays as picked.
        return;
    }
    // The selection is dropped first so the shortcut item is no longer current. The computed text
    // is then put in and selected, so typing replaces it.
    values->setCurrentIndex(-1);
    values->setEditText(text);
    values->lineEdit()->selectAll();
}

void TParamFrm::NullCheckClick()
{
    QComboBox* values = ui->ValueCombo;
    QPalette pal = values->palette();
    if (ui->NullCheck->isChecked()) {
        values->setEnabled(false);
        // With Null ticked, the box is disabled and its base takes the parent's window colour.
        pal.setColor(QPalette::Base, values->parentWidget()->palette().color(QPalette::Window));
        values->setPalette(pal);
    } else {
        values->setEnabled(true);
        // With Null unticked, the box gets back the window colour and the parent's font, and takes
        // the focus.
        pal.setColor(QPalette::Base, ToQColor(clWindow));
        values->setPalette(pal);
        values->setFont(values->parentWidget()->font());
        values->setFocus(Qt::OtherFocusReason);
    }
}

void TParamFrm::on_OkBtn_clicked()
{
    // Without a type, OK shows the error and returns the focus to the type list; the dialog stays
    // open.
    if (ui->TypeCombo->currentIndex() < 0) {
        ShowPrompt(pbError, NoTypeMessage());
        ui->TypeCombo->setFocus(Qt::OtherFocusReason);
        return;
    }
    done(mrOk);
}

bool TParamFrm::KeyAllowed(QChar ch) const
{
    const int type = ui->TypeCombo->currentIndex();
    // Non-numeric types accept any character.
    if (type != tiFloat && type != tiInteger && type != tiSmallInt && type != tiWord) return true;
    if (ch.isDigit()) return true;
    const QString text = ui->ValueCombo->currentText();
    // A minus is taken once and never for the Word type. Example: with "-12" in the box, a second
    // '-' is refused.
    if (ch == QLatin1Char('-')) return type != tiWord && !text.contains(QLatin1Char('-'));
    // The decimal point is the system locale's, taken once and only for Float. In a locale using
    // ',', a '.' is refused.
    const QString point = QLocale::system().decimalPoint();
    if (type == tiFloat && QString(ch) == point) return !text.contains(point);
    return false;
}

bool TParamFrm::eventFilter(QObject* watched, QEvent* event)
{
    // Keys are judged on both the combo and its line edit, since either can receive them.
    if ((watched == ui->ValueCombo || watched == ui->ValueCombo->lineEdit()) && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const QString text = key->text();
        // Only printable characters are judged; editing keys pass.
        if (text.size() == 1 && text[0].isPrint() && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
            if (!KeyAllowed(text[0])) return true;
    }
    return TKVDialog::eventFilter(watched, event);
}

void TParamFrm::showEvent(QShowEvent* event)
{
    TKVDialog::showEvent(event);
    // With a preset type, the list is refilled and the text set by ShowParamFrm is put back,
    // because FillValueList clears it.
    if (ui->TypeCombo->currentIndex() >= 0) {
        const QString typed = ui->ValueCombo->currentText();
        FillValueList();
        ui->ValueCombo->setEditText(typed);
        ui->ValueCombo->setFocus(Qt::OtherFocusReason);
    }
}

int ShowParamFrm(TParamDialogRequest& request)
{
    TParamFrm dialog;
    if (!request.Caption.isEmpty()) dialog.setWindowTitle(request.Caption);
    // An out-of-range preset becomes -1, so OK will ask for a type.
    dialog.TypeCombo()->setCurrentIndex(request.TypeIndex >= 0 && request.TypeIndex < dialog.TypeCombo()->count()
                                            ? request.TypeIndex
                                            : -1);
    dialog.ValueCombo()->setEditText(request.Value);
    dialog.PlaceOnScreen(request.Offset);
    const int result = dialog.ShowModal();
    // Any result other than mrOk is reported as mrCancel, and the request is left unchanged.
    if (result != mrOk) return mrCancel;
    request.TypeIndex = dialog.TypeCombo()->currentIndex();
    request.Value = dialog.ValueCombo()->currentText();
    request.Null = dialog.NullCheck()->isChecked();
    return mrOk;
}

// ShowParamFrm becomes the function that SetParamDialog holds.
void InstallParamDialog() { SetParamDialog(ShowParamFrm); }
