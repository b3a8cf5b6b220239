#include "platform/gui/modalform.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPointer>

#include "platform/gui/services.h"

namespace sv::gui {

ModalForm::ModalForm(QWidget* parent) : QDialog(parent) {}

ModalResult ModalForm::ShowModal() {
    result_ = ModalResult::None;
    QPointer<ModalForm> guard(this);
    exec();
    return guard ? result_ : ModalResult::Cancel;
}

void ModalForm::SetResult(ModalResult r) {
    result_ = r;
    if (r == ModalResult::None || !isVisible()) return;
    // Checked once the current event is over, so every handler of a click
    // sees the result and may still take it back.
    QMetaObject::invokeMethod(this, [this] { TryClose(); }, Qt::QueuedConnection);
}

void ModalForm::BindButton(QAbstractButton* button, ModalResult r, std::function<void()> handler) {
    if (r == ModalResult::Cancel && !cancelButton_) cancelButton_ = button;
    connect(button, &QAbstractButton::clicked, this, [this, r, handler = std::move(handler)] {
        if (r != ModalResult::None) result_ = r;
        // A handler that failed did not finish its command: the form stays
        // rather than closing as if it had succeeded.
        if (handler && !Protect(handler)) result_ = ModalResult::None;
        if (result_ != ModalResult::None)
            QMetaObject::invokeMethod(this, [this] { TryClose(); }, Qt::QueuedConnection);
    });
}

bool ModalForm::CloseQuery() { return true; }

void ModalForm::TryClose() {
    if (result_ == ModalResult::None || closing_ || !isVisible()) return;
    bool allowed = false;
    Protect([&] { allowed = CloseQuery() && (!onCloseQuery || onCloseQuery()); });
    if (!allowed) {
        result_ = ModalResult::None;
        return;
    }
    closing_ = true;
    QDialog::done(static_cast<int>(result_));
    closing_ = false;
}

void ModalForm::closeEvent(QCloseEvent* event) {
    if (closing_) {
        event->accept();
        return;
    }
    if (result_ == ModalResult::None) result_ = ModalResult::Cancel;
    TryClose();
    if (isVisible())
        event->ignore();
    else
        event->accept();
}

void ModalForm::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && cancelButton_) {
        // Escape is the Cancel button: the same handler and checks as a
        // click, never the checks of an OK.
        if (cancelButton_->isEnabled() && cancelButton_->isVisibleTo(this)) cancelButton_->click();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ModalForm::reject() {
    if (result_ == ModalResult::None) result_ = ModalResult::Cancel;
    TryClose();
}

void ModalForm::done(int r) {
    if (closing_) {
        QDialog::done(r);
        return;
    }
    result_ = r == QDialog::Rejected ? ModalResult::Cancel : static_cast<ModalResult>(r);
    TryClose();
}

}  // namespace sv::gui
