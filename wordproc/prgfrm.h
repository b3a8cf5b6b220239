#pragma once
// TProgressForm: the progress of a data source being written, with a Cancel
// button. It is a child window of the assistant so that its button works
// while the assistant is modal; Tag turns 1 when Cancel is pressed.
#include <QDialog>

class QProgressBar;
class QPushButton;

namespace sv::wordproc {

class TProgressForm : public QDialog {
    Q_OBJECT
public:
    explicit TProgressForm(QWidget* parent);

    int Tag = 0;
    QProgressBar* ProgressBar1() const { return bar_; }
    QPushButton* BitBtn1() const { return cancel_; }
    void BitBtn1Click() { Tag = 1; }

protected:
    // Escape is the Cancel button (the form has no close box, and nothing
    // else may end the writing).
    void reject() override { BitBtn1Click(); }

private:
    QProgressBar* bar_;
    QPushButton* cancel_;
};

}  // namespace sv::wordproc
