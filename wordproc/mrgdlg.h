#pragma once
// The merge assistant: a five-page wizard (TwprDlg) that leads through a
// mail merge with a TMerge of its own, and the component TMergeDlg through
// which a program runs it and keeps the choices of a completed merge.
//
// Pages: 0 word processor, 1 main document, 2 data source and fields,
// 3 options (skipped for a new or template document), 4 summary and Finish.
// Every handler is a public method so that tests can drive the form without
// an event loop; the buttons call the same methods.
//
// Invariants:
//   * while a data source is being written or a driver call runs (Busy()),
//     Next, Prior, Cancel and closing do nothing; only the progress form's
//     Cancel acts;
//   * the TMerge is connected only on the finish page (PrepareMerge connects
//     it; Prior, Merge and closing disconnect it);
//   * Tag is 1 only after a completed run.
#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "platform/gui/modalform.h"
#include "wordproc/merge.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QStackedWidget;

namespace sv::db {
class TDataSet;
}

namespace sv::wordproc {

class TProgressForm;

// Collects the datasets offered for a document: one per call; More asks
// for another call. A display name is a file name or a component name
// (UTF-8, as file names are), not table text.
using TOnNeedDataSetEvent = std::function<void(TWprDocType docType, const std::string& docName,
                                               std::string& dataSetName, sv::db::TDataSet*& dataSet, bool& more)>;

class TwprDlg : public sv::gui::ModalForm {
    Q_OBJECT
public:
    explicit TwprDlg(QWidget* parent = nullptr);
    ~TwprDlg() override;

    // Runs the wizard modally: true when the merge was completed.
    bool Execute();
    // What Execute does before showing the form (tests call it instead).
    void Start();

    void SetDataSet(sv::db::TDataSet* dataSet);
    void SetWprType(TWprType type);
    sv::db::TDataSet* CurrentDataSet() const { return dataSet_; }
    TWprType WprType() const { return wprType_; }
    std::string DataSetName;
    TOnNeedDataSetEvent OnNeedDataSet;
    TMerge& Merger() { return *merge_; }
    int Tag = 0;
    bool Busy() const { return busy_ > 0; }

    // ---- Handlers ------------------------------------------------------------------
    void RG1Click();
    void FindWPRBtnClick();
    void RG2Click();
    void DocSelectBtnClick();
    void SourceSelectBtnClick();
    void SourceNameEditChange();
    void DataSetCBChange();
    void AvLBClick() { UpdateMoveButtons(); }
    void AvLBDblClick();
    void Shr1BtnClick();
    void Shl1BtnClick();
    void ShrAllBtnClick();
    void ShlAllBtnClick();
    void DestRGClick();
    void MergeSelectedRBClick();
    void FromEditEnter();
    void NextBtnClick();
    void PriorBtnClick();
    void BitBtn4Click();

    // ---- Controls (tests read and set them) ---------------------------------------------
    QStackedWidget* PageControl1 = nullptr;
    QButtonGroup* RG1 = nullptr;
    QPushButton* FindWPRBtn = nullptr;
    QButtonGroup* RG2 = nullptr;
    QLineEdit* DocEdit = nullptr;
    QPushButton* DocSelectBtn = nullptr;
    QLineEdit* SourceNameEdit = nullptr;
    QPushButton* SourceSelectBtn = nullptr;
    QComboBox* DataSetCB = nullptr;
    QListWidget* AvLB = nullptr;
    QListWidget* SelLB = nullptr;
    QPushButton *Shr1Btn = nullptr, *Shl1Btn = nullptr, *ShrAllBtn = nullptr, *ShlAllBtn = nullptr;
    QCheckBox* RefreshCB = nullptr;
    QButtonGroup* DestRG = nullptr;
    QLabel* ReportStyleLabel = nullptr;
    QCheckBox* PageBreakCB = nullptr;
    QGroupBox* MergeOptionsGB = nullptr;
    QRadioButton *MergeAllRB = nullptr, *MergeSelectedRB = nullptr;
    QLineEdit *FromEdit = nullptr, *ToEdit = nullptr;
    QCheckBox *BlankLineCB = nullptr, *KeepRunningCB = nullptr;
    QLabel *DocNameLabel = nullptr, *SourceNameLabel = nullptr, *RecCountLabel = nullptr, *ResultLabel = nullptr;
    QPushButton *PriorBtn = nullptr, *NextBtn = nullptr, *BitBtn4 = nullptr;
    QLabel* StatusPanels[3] = {};
    // The status bar's panel texts (panel 0 shows the word processor's
    // picture, its text is the picture's tool tip).
    QString StatusText(int panel) const { return statusText_[panel]; }
    // The progress form while a data source is written (else null).
    TProgressForm* ProgressForm() const { return progress_; }

protected:
    bool CloseQuery() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* MakeWprPage();
    QWidget* MakeDocPage();
    QWidget* MakeFieldsPage();
    QWidget* MakeOptionsPage();
    QWidget* MakeFinishPage();

    void UpdateStatus();
    void UpdateButtons();
    void UpdateMoveButtons();
    void RecolorLists();
    void CheckDocument();
    void ListDataSets();
    void CheckFields();
    void PrepareMerge();
    void FinishMerge();
    void ShowPage(int index);
    int Page() const;

    void SourceUpdating(int percentDone, bool& proceed);
    void BeforeSourceUpdate();
    void AfterSourceUpdate();

    std::unique_ptr<TMerge> merge_;
    sv::db::TDataSet* dataSet_ = nullptr;
    TWprType wprType_ = wtUnknown;
    QPointer<TProgressForm> progress_;
    int busy_ = 0;
    // The source named by the document's own bytes (replacing it is asked).
    std::string foundSource_;
    QString statusText_[3];
};

class TMergeDlg {
public:
    TMergeDlg() = default;

    std::string About() const { return "1.00"; }
    void SetAbout(const std::string&) {}
    sv::db::TDataSet* DataSet = nullptr;
    // The name DataSet is offered under (its component name when empty): a
    // file name or the like, UTF-8, not table text.
    std::string DataSetName;
    TWprType WordProcessor = wtUnknown;
    const std::string& DocName() const { return docName_; }
    // ".DOC"/".DOT" mean Word (Word 97 unless Word 95 is chosen); any other
    // extension, or none, means WordPerfect.
    void SetDocName(const std::string& value);
    TOnNeedDataSetEvent OnNeedDataSet;
    TSelectRecordEvent OnSelectRecord;

    // Runs the assistant over Parent; a completed run keeps its choices.
    void Execute(QWidget* parent = nullptr);
    // The part of Execute after the form ran (tests drive the form).
    void Prepare(TwprDlg& form) const;
    void Keep(TwprDlg& form);

private:
    std::string docName_;
};

}  // namespace sv::wordproc
