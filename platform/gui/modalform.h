#pragma once
// A form shown modally the way the forms of this program expect:
//  - a button bound to a modal result sets the form's result before the
//    button's own handler runs, so the handler may read it or set it back to
//    None to keep the form open;
//  - once the click is over and the result is not None, the close query
//    runs; it may refuse, and then the result goes back to None and the form
//    stays;
//  - the close box asks for Cancel the same way;
//  - Escape clicks the form's cancel button (the first button bound to
//    Cancel, or the one set), so its own handler runs as for a click; a
//    form without one takes Escape as the close box.
// Handlers run under Protect: an exception is shown, the result goes back to
// None and the form stays (a failed OK must not close as a success).
#include <QAbstractButton>
#include <QDialog>
#include <QPointer>
#include <functional>

#include "platform/gui/dialogs.h"


namespace sv::gui {

class ModalForm : public QDialog {
    Q_OBJECT
public:
    explicit ModalForm(QWidget* parent = nullptr);

    // Runs the form until it closes; answers its modal result.
    ModalResult ShowModal();

    ModalResult Result() const { return result_; }
    // Setting a result other than None while shown asks the form to close.
    void SetResult(ModalResult r);

    // Binds a button: a click sets `r` (None: sets nothing), then runs
    // `handler` (may be empty), then closes when the result is not None.
    void BindButton(QAbstractButton* button, ModalResult r, std::function<void()> handler = {});
    // The button Escape clicks (nothing happens while it is disabled or
    // hidden).
    void SetCancelButton(QAbstractButton* button) { cancelButton_ = button; }
    QAbstractButton* CancelButton() const { return cancelButton_; }

    // Asked before the form closes; false keeps it open. The default allows.
    std::function<bool()> onCloseQuery;

protected:
    // Overridable alternative to onCloseQuery.
    virtual bool CloseQuery();

    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override;
    void done(int r) override;

private:
    void TryClose();

    ModalResult result_ = ModalResult::None;
    QPointer<QAbstractButton> cancelButton_;
    bool inClick_ = false;
    bool closing_ = false;
};

}  // namespace sv::gui
