#pragma once
// TForm2: the listing's preview window: the preview control with a tool bar
// for zoom, paging, printing, saving and loading report files, and a status
// bar with the progress (panel 0) and "Page n of m" (panel 1).
#include <QDialog>

class QLabel;
class QToolButton;
class QStatusBar;

namespace sv::report {
class TPreviewControl;
class TQRPrinter;
}  // namespace sv::report

namespace sv::desktop {

// What the preview's Save writes. Its dialog offers the report file
// ("QRP") first, then each registered export filter; Type counts in that
// order from 0. A name whose extension is one of those types' is saved as
// that type, so a file's name always tells its format; any other name is
// saved as the type chosen in the dialog (FilterIndex, 1-based), with that
// type's extension added: "listing" with "PDF file" is listing.pdf, and
// "Expenses.svi" never replaces a table file.
struct TReportSaveTarget {
    int type = 0;
    QString path;
};
TReportSaveTarget ReportSaveTarget(const QString& chosen, int filterIndex);

class TForm2 : public QDialog {
    Q_OBJECT
public:
    // CreatePreview: the window over `printer`'s pages, zoomed to the width.
    TForm2(QWidget* owner, sv::report::TQRPrinter* printer);

    void ShowPreview();
    void UpdatePageInfo();
    void ProgressUpdate(int percent);

    // Tool bar commands, as the buttons and keys call them.
    void ZoomFitClick();
    void Zoom100Click();
    void ZoomToWidthClick();
    void FirstPageClick();
    void PrevPageClick();
    void NextPageClick();
    void LastPageClick();
    void PrintSetupClick();
    void PrintClick();
    void SaveReportClick();
    void LoadReportClick();

    sv::report::TPreviewControl* QRPreview;
    QToolButton *ZoomFit, *Zoom100, *ZoomToWidth, *FirstPage, *PrevPage, *NextPage, *LastPage, *PrintSetup,
        *Print, *SaveReport, *LoadReport, *ExitButton;
    QStatusBar* StatusBar;
    QLabel* Panel0;
    QLabel* Panel1;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QToolButton* AddButton(QWidget* bar, const QString& hint, const QString& text, void (TForm2::*handler)());
    sv::report::TQRPrinter* FQRPrinter;
    int FLastProgress = 0;
};

}  // namespace sv::desktop
