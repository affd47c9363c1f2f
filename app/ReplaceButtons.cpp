// Modal results of the dialogs and the replacement of standard buttons; see
// ReplaceButtons.h.
#include "ReplaceButtons.h"

#include "KVButton.h"
#include "Prompter.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLayout>
#include <QMetaMethod>
#include <QPointer>
#include <QPushButton>

#include <algorithm>

namespace {

constexpr const char* kWiredProperty = "_sarnModalWired";

// The dialog's buttons in creation order (the form's component order).
QList<QAbstractButton*> FormButtons(const QWidget* form)
{
    return form->findChildren<QAbstractButton*>();
}

// Connects the form's slots named on_<name>_<signal> to the button's signals,
// as the form's loader does for the buttons it makes.
void ConnectSlotsByName(QObject* form, QObject* button)
{
    const QByteArray prefix = "on_" + button->objectName().toLatin1() + "_";
    if (button->objectName().isEmpty()) return;
    const QMetaObject* fm = form->metaObject();
    const QMetaObject* bm = button->metaObject();
    for (int i = 0; i < fm->methodCount(); ++i) {
        const QMetaMethod slot = fm->method(i);
        const QByteArray signature = slot.methodSignature();
        if (!signature.startsWith(prefix)) continue;
        const QByteArray signalSignature = signature.mid(prefix.size());
        const int signalIndex = bm->indexOfSignal(signalSignature.constData());
        if (signalIndex < 0) continue;
        QObject::connect(button, bm->method(signalIndex), form, slot);
    }
}

}  // namespace

TKVDialog::TKVDialog(QWidget* parent) : QDialog(parent) {}

int TKVDialog::ShowModal()
{
    WireModalResults();
    setResult(mrNone);
    return exec();
}

QAbstractButton* TKVDialog::CancelButton() const
{
    for (QAbstractButton* b : FormButtons(this))
        if (b->property(kCancelProperty).toBool() && b->isVisibleTo(const_cast<TKVDialog*>(this)) &&
            b->isEnabled())
            return b;
    return nullptr;
}

void TKVDialog::reject()
{
    done(mrCancel);
}

void TKVDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Esc clicks the cancel button; a form without one ignores it.
        if (QAbstractButton* b = CancelButton()) b->click();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
        // F1 asks for the help the form's Help button gives.
        if (auto* help = findChild<QAbstractButton*>(QStringLiteral("HelpBtn"));
            help && help->isVisibleTo(this) && help->isEnabled()) {
            help->click();
            event->accept();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

void TKVDialog::FitToLayout()
{
    QLayout* form = layout();
    if (!form) return;
    if (!formMinimum_.isValid()) formMinimum_ = minimumSize();
    // A least size the form gives a button is what the caption gets when it
    // fits; a longer caption (a focused or default button paints it bold)
    // widens the button instead of being cut.
    for (QAbstractButton* b : findChildren<QAbstractButton*>()) {
        const QSize caption = b->minimumSizeHint();
        const QSize given = b->minimumSize();
        if (given.width() > 0 && given.width() < caption.width()) b->setMinimumWidth(caption.width());
        if (given.height() > 0 && given.height() < caption.height()) b->setMinimumHeight(caption.height());
    }
    // The panels' own layouts first, innermost first: each tells the one
    // around it what it needs now.
    const QList<QWidget*> inner = findChildren<QWidget*>();
    for (auto it = inner.rbegin(); it != inner.rend(); ++it)
        if (QLayout* l = (*it)->layout(); l && !(*it)->isWindow()) {
            l->invalidate();
            l->activate();
            (*it)->updateGeometry();
        }
    form->invalidate();
    form->activate();
    QSize least = form->totalMinimumSize().expandedTo(formMinimum_);
    if (form->hasHeightForWidth())
        least.setHeight(std::max(least.height(), form->totalHeightForWidth(least.width())));
    if (fixedToLayout_) {
        QSize fixed = size().expandedTo(least);
        if (form->hasHeightForWidth())
            fixed.setHeight(std::max(fixed.height(), form->totalHeightForWidth(fixed.width())));
        setFixedSize(fixed);
    } else {
        setMinimumSize(least);
        if (width() < least.width() || height() < least.height()) resize(size().expandedTo(least));
    }
    // The controls take their places now, also those of panels not shown
    // yet, so the dialog's geometry is final before it is shown.
    form->invalidate();
    form->activate();
    for (QWidget* w : inner)
        if (QLayout* l = w->layout(); l && !w->isWindow()) {
            l->invalidate();
            l->activate();
        }
}

void TKVDialog::showEvent(QShowEvent* event)
{
    WireModalResults();
    FitToLayout();
    QDialog::showEvent(event);
    // The first control of the tab order has the focus, as when a form opens.
    if (!focusWidget() || !focusWidget()->isVisibleTo(this)) {
        QWidget* w = this;
        for (int guard = 0; guard < 1000; ++guard) {
            w = w->nextInFocusChain();
            if (w == this || !w) break;
            if (w->isVisibleTo(this) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
                w->setFocus(Qt::TabFocusReason);
                break;
            }
        }
    }
    activateWindow();
}

void TKVDialog::WireModalResults()
{
    for (QAbstractButton* b : FormButtons(this)) {
        if (b->property(kWiredProperty).toBool()) continue;
        b->setProperty(kWiredProperty, true);
        // Connected after the form's own handlers, so a handler runs first.
        QPointer<QAbstractButton> button(b);
        connect(b, &QAbstractButton::clicked, this, [this, button] {
            if (!button) return;
            const int mr = button->property(kModalResultProperty).toInt();
            if (mr != mrNone) done(mr);
        });
    }
}

void SetCommonButtonLook(TKVButton* button)
{
    button->SetEdgeForm(efRect);
    button->SetFlat(false);
    button->SetHiLightMode(3);
    button->SetDoFocusText(true);
    button->SetFocusedTextColor(0xFF0000);  // blue in blue-green-red order
    button->SetHiLightColor(clBtnFace);
    button->SetDrawFocus(button->width() >= 28);
}

void CopyButtonToKVButton(TKVButton* newButton, QPushButton* oldButton)
{
    QWidget* parent = oldButton->parentWidget();
    if (newButton->parentWidget() != parent) newButton->setParent(parent);
    newButton->setGeometry(oldButton->geometry());
    newButton->setText(oldButton->text());
    newButton->setIcon(oldButton->icon());
    if (oldButton->testAttribute(Qt::WA_SetFont)) newButton->setFont(oldButton->font());
    newButton->setToolTip(oldButton->toolTip());
    newButton->setSizePolicy(oldButton->sizePolicy());
    newButton->setMinimumSize(oldButton->minimumSize());
    newButton->setMaximumSize(oldButton->maximumSize());
    newButton->setDefault(oldButton->isDefault());
    newButton->setAutoDefault(oldButton->autoDefault());
    newButton->setEnabled(oldButton->isEnabled());
    newButton->setFocusPolicy(oldButton->focusPolicy());
    newButton->setHidden(oldButton->isHidden());
    // ModalResult, Cancel and any other property the form gave the button.
    for (const QByteArray& name : oldButton->dynamicPropertyNames())
        if (name != kWiredProperty) newButton->setProperty(name.constData(), oldButton->property(name.constData()));
    // Handlers bound by name are connected again by ReplaceButtons; a form
    // that connects handlers by hand does so after ReplaceButtons.
}

void ReplaceButtons(QWidget* form)
{
    if (!form) return;
    const QList<QPushButton*> buttons = form->findChildren<QPushButton*>();
    for (qsizetype i = buttons.size() - 1; i >= 0; --i) {
        QPushButton* old = buttons[i];
        if (qobject_cast<TKVButton*>(old) || qobject_cast<QDialogButtonBox*>(old->parentWidget())) continue;
        auto* button = new TKVButton(old->parentWidget());
        CopyButtonToKVButton(button, old);
        const QString name = old->objectName();
        // The new button takes the old one's place in the tab order and layout.
        QWidget::setTabOrder(old, button);
        if (QWidget* p = old->parentWidget(); p && p->layout()) delete p->layout()->replaceWidget(old, button);
        const bool hadFocus = old->hasFocus();
        delete old;
        button->setObjectName(name);
        ConnectSlotsByName(form, button);
        if (hadFocus) button->setFocus();
    }
    for (TKVButton* b : form->findChildren<TKVButton*>()) SetCommonButtonLook(b);
}
