#include "PromptForm.h"

#include "KVButton.h"
#include "Desktop.h"
#include "Prompter.h"
#include "ui_Prompt.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QStringList>
#include <QStyle>

#include <algorithm>

// ---------------------------------------------------------------------------
// TPromptFrm

namespace {

QString DisplayText(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

void SetIcon(QLabel* label, QStyle::StandardPixmap which)
{
    label->setPixmap(label->style()->standardIcon(which).pixmap(32, 32));
}

}  // namespace

QWidget* PromptOwnerWindow()
{
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    if (QWidget* active = QApplication::activeWindow()) return active;
    // No window has the focus (it is being shown, or the desktop has no
    // window manager): the program's main window, when there is one.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->inherits("QMainWindow")) return w;
    return nullptr;
}

namespace {

int ScreenWidth(const QWidget* w)
{
    const QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry().width() : 1024;
}

}  // namespace

TPromptFrm::TPromptFrm(QWidget* parent) : TKVDialog(parent), ui(std::make_unique<Ui::TPromptFrm>())
{
    ui->setupUi(this);
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setPixelSize(11);
    setFont(f);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    SetIcon(ui->PromptImage, QStyle::SP_MessageBoxQuestion);
    SetIcon(ui->ExclamImage, QStyle::SP_MessageBoxWarning);
    SetIcon(ui->InfImage, QStyle::SP_MessageBoxInformation);
    SetIcon(ui->ErrImage, QStyle::SP_MessageBoxCritical);
    for (TKVButton* b : {ui->YesBtn, ui->NoBtn, ui->CancelBtn}) {
        b->SetLeftText(false);
        b->SetDoFocusText(false);
        b->SetFlat(false);
        b->SetEdgeForm(efRect);
        b->SetHiLightMode(0);
    }
    ReplaceButtons(this);
    SetFixedToLayout(true);
    FitToLayout();
}

TPromptFrm::~TPromptFrm() = default;

TKVButton* TPromptFrm::YesBtn() const { return ui->YesBtn; }
TKVButton* TPromptFrm::NoBtn() const { return ui->NoBtn; }
TKVButton* TPromptFrm::CancelBtn() const { return ui->CancelBtn; }
QLabel* TPromptFrm::Label1() const { return ui->Label1; }
QPlainTextEdit* TPromptFrm::Memo1() const { return ui->Memo1; }
QLabel* TPromptFrm::PromptImage() const { return ui->PromptImage; }
QLabel* TPromptFrm::ExclamImage() const { return ui->ExclamImage; }
QLabel* TPromptFrm::InfImage() const { return ui->InfImage; }
QLabel* TPromptFrm::ErrImage() const { return ui->ErrImage; }

void TPromptFrm::ShowCancel()
{
    setFixedSize(width() + ui->CancelBtn->minimumWidth(), height());
    ui->CancelBtn->setHidden(false);
    // With a Cancel button Esc means Cancel: answering No would let a
    // question such as "only the selected records?" go on with all of them.
    ui->NoBtn->setProperty(kCancelProperty, false);
    ui->CancelBtn->setProperty(kCancelProperty, true);
}

void TPromptFrm::SetOKOnly()
{
    ui->YesBtn->setText(QStringLiteral("OK"));
    ui->YesBtn->setProperty(kCancelProperty, true);
    ui->NoBtn->setHidden(true);
}

void TPromptFrm::Prepare(TPromptBox kind, const QString& message, const QString& caption)
{
    switch (kind) {
    case pbPlain: SetOKOnly(); break;
    case pbInformation: ui->InfImage->setHidden(false); SetOKOnly(); break;
    case pbError: ui->ErrImage->setHidden(false); SetOKOnly(); break;
    case pbExclamation: ui->ExclamImage->setHidden(false); SetOKOnly(); break;
    case pbExclamationYesNo: case pbExclamationNoYes: ui->ExclamImage->setHidden(false); break;
    case pbQuestionYesNo: ui->PromptImage->setHidden(false); break;
    case pbQuestionYesNoCancel: ui->PromptImage->setHidden(false); ShowCancel(); break;
    }
    Arrange(caption, message);
    // No comes first in the tab order and has the focus.
    if (kind == pbExclamationNoYes) QWidget::setTabOrder(ui->NoBtn, ui->YesBtn);
}

void TPromptFrm::Arrange(const QString& caption, const QString& message)
{
    QLabel* label = ui->Label1;
    const QString text = DisplayText(message);

    setWindowTitle(caption);
    // Column-aligned text keeps its columns in a fixed-pitch font.
    if (message.contains(QStringLiteral("   "))) {
        QFont f = label->font();
        f.setFamily(QStringLiteral("Courier New"));
        f.setStyleHint(QFont::TypeWriter);
        f.setFixedPitch(true);
        label->setFont(f);
    }

    // The text as one block without wrapping: wider than the label beside
    // an icon widens the box, up to the screen.
    FitToLayout();
    const QMargins margins = ui->FormLayout->contentsMargins();
    const int besideIcon = margins.left() + ui->PromptImage->maximumWidth() + ui->BodyLayout->spacing();
    const int room = width() - besideIcon - margins.right();
    const QFontMetrics fm(label->font());
    const int measured = fm.boundingRect(QRect(0, 0, room, label->height()),
                                         Qt::AlignLeft | Qt::AlignTop | Qt::TextExpandTabs, text)
                             .width();
    if (measured > room) {
        setFixedSize(std::min(ScreenWidth(this) - 20, std::max(measured + 12 + besideIcon, width())), height());
        FitToLayout();
    }

    // The label takes the text, wrapped at the width the box gives it.
    label->setText(text);
    const int cw = width();
    const int ch = height();
    const int labelHeight = std::max(label->heightForWidth(label->width()), fm.height());
    // A word wider than the label (a long path) cannot wrap there: the
    // memo breaks it.
    QLabel words;
    words.setFont(label->font());
    words.setWordWrap(true);
    words.setText(text);
    const bool wordsFit = words.minimumSizeHint().width() <= label->width();
    if (labelHeight <= ch / 2 && caption == ApplicationTitle() && wordsFit) {
        // Centred in the room above the buttons; one line across it too.
        const bool oneLine = labelHeight == QFontMetrics(font()).height();
        // A line that fits needs no wrapping, which would make the label
        // narrower than its line.
        label->setWordWrap(!oneLine);
        ui->BodyLayout->setAlignment(label, oneLine ? Qt::AlignCenter : Qt::AlignVCenter);
        FitToLayout();
        return;
    }
    // A tall message, or one under a caption of its own: the memo.
    label->setHidden(true);
    QPlainTextEdit* memo = ui->Memo1;
    // A run's summary can be long: the box grows with it up to about half
    // the screen, and the keys that scroll a text scroll it.
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect avail = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const QFontMetrics mfm(memo->font());
    const int lines = int(text.count(QLatin1Char('\n'))) + 1;
    // Up to a score of lines the box keeps its usual size; a longer text
    // (a run over many databases) widens it and makes it taller.
    const bool longText = lines > 20;
    const int newWidth = longText ? std::max(cw, std::min(avail.width() - 40, 640)) : cw;
    const int extraHeight =
        longText ? std::clamp(lines * mfm.lineSpacing() + 12 - (ch / 2), 100, std::max(100, avail.height() / 2 - ch / 2))
                 : 100;
    memo->setPlainText(text);
    memo->setHidden(false);
    setFixedSize(newWidth, ch + extraHeight);
    FitToLayout();
}

void TPromptFrm::keyPressEvent(QKeyEvent* event)
{
    // The keys that page through a text page through the summary, whichever
    // control has the focus (Enter and Esc still answer the box).
    QScrollBar* bar = ui->Memo1->isHidden() ? nullptr : ui->Memo1->verticalScrollBar();
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    if (bar) {
        switch (event->key()) {
        case Qt::Key_PageDown: bar->triggerAction(QAbstractSlider::SliderPageStepAdd); event->accept(); return;
        case Qt::Key_PageUp: bar->triggerAction(QAbstractSlider::SliderPageStepSub); event->accept(); return;
        case Qt::Key_End:
            if (ctrl) {
                bar->setValue(bar->maximum());
                event->accept();
                return;
            }
            break;
        case Qt::Key_Home:
            if (ctrl) {
                bar->setValue(bar->minimum());
                event->accept();
                return;
            }
            break;
        default: break;
        }
    }
    TKVDialog::keyPressEvent(event);
}

int TPromptFrm::PromptAnswer(int modalResult)
{
    if (modalResult == mrYes) return 0;
    if (modalResult == mrCancel) return 2;
    return 1;
}

int ShowPromptForm(TPromptBox kind, const QString& message, const QString& caption)
{
    // Owned by the window in front, so the box stands centred over it.
    TPromptFrm box(PromptOwnerWindow());
    box.Prepare(kind, message, caption);
    return TPromptFrm::PromptAnswer(box.ShowModal());
}

namespace {

// The box of ShowPrompt a request stands for; false when its buttons are
// none of ShowPrompt's sets.
bool PromptBoxOfRequest(const TPromptRequest& request, TPromptBox& box)
{
    QStringList b;
    for (QString c : request.Buttons.isEmpty() ? QStringList{QStringLiteral("OK")} : request.Buttons)
        b << c.remove(QLatin1Char('&')).trimmed().toLower();
    const QStringList ok{QStringLiteral("ok")};
    const QStringList yesNo{QStringLiteral("yes"), QStringLiteral("no")};
    const QStringList noYes{QStringLiteral("no"), QStringLiteral("yes")};
    const QStringList yesNoCancel{QStringLiteral("yes"), QStringLiteral("no"), QStringLiteral("cancel")};
    if (b == ok)
        box = request.Kind == pkError ? pbError : request.Kind == pkWarning ? pbExclamation : pbInformation;
    else if (b == yesNo)
        box = request.Kind == pkWarning ? pbExclamationYesNo : pbQuestionYesNo;
    else if (b == noYes)
        box = pbExclamationNoYes;
    else if (b == yesNoCancel)
        box = pbQuestionYesNoCancel;
    else
        return false;
    return true;
}

}  // namespace

int TPromptFormPrompter::Ask(const TPromptRequest& request)
{
    if (request.Kind == pkDialog) return TStderrPrompter().Ask(request);
    TPromptBox kind = pbPlain;
    if (request.Box >= pbPlain && request.Box <= pbQuestionYesNoCancel)
        kind = TPromptBox(request.Box);
    else if (!PromptBoxOfRequest(request, kind))
        return TMessageBoxPrompter().Ask(request);
    const QString caption = request.Caption.isEmpty() ? ApplicationTitle() : request.Caption;
    switch (ShowPromptForm(kind, request.Text, caption)) {
    case 0: return kind <= pbExclamation ? mrOk : mrYes;
    case 2: return mrCancel;
    default: return mrNo;
    }
}

bool InstallPromptForm()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return false;
    static TPromptFormPrompter prompter;
    SetPrompter(&prompter);
    return true;
}
