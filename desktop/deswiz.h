#pragma once
// TDesWizForm: the "Table Design Assistant", four pages that create a table
// without field types: a blank table or a template, the fields with six
// plain data types and the ones to sort on, then the file name. The table
// always gets the AutoInc field "Table Counter" first, as its primary key,
// and one index per field marked sorted.

#include <QDialog>
#include <cstdint>
#include <string>
#include <vector>

#include "desktop/wiztemplates.h"
#include "platform/gui/modalform.h"

class QCheckBox;
class QComboBox;
class QHeaderView;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QStandardItemModel;

namespace sv::desktop {

// Builds and creates the table from the entries (the table counter first).
void CreateWizardTable(const std::vector<TWizEntry>& entries, const std::string& fileName);

class TDesWizForm;

class TDesDlgForm : public sv::gui::ModalForm {
    Q_OBJECT
public:
    explicit TDesDlgForm(TDesWizForm* assistant);

    void Prepare(const std::string& name, bool sorted, int code);
    bool CloseQuery() override;

    QLineEdit* FNameEdit;
    QCheckBox* SortCB;
    QComboBox* CB1;
    QPushButton *BitBtn1, *BitBtn2;

protected:
    void showEvent(QShowEvent* event) override;

private:
    TDesWizForm* assistant_;
    bool editing_ = false;
    bool checkName_ = true;
};

class TDesWizForm : public QDialog {
    Q_OBJECT
public:
    // `programDir`: where "Template.lst" is looked for (with a trailing '/').
    explicit TDesWizForm(QWidget* owner, const std::string& programDir);
    ~TDesWizForm() override;

    std::string NewFileName;

    void NextBtnClick();
    void PriorBtnClick();
    void FinishBtnClick();
    void AddBtnClick();
    void EditBtnClick();
    void DelBtnClick();

    int PageIndex() const;
    std::vector<TWizEntry>& Entries() { return entries_; }
    // The dialog used by Add and Edit; tests answer it through `runDialog`.
    TDesDlgForm* DesDlgForm;
    std::function<sv::gui::ModalResult(TDesDlgForm&)> runDialog;
    // Draw texts of an entry cut to their header sections, as shown.
    std::vector<QString> DrawTexts(int row) const;

    QStackedWidget* PageControl1;
    QRadioButton *BlankRB, *TemplateRB;
    QListWidget* TemplateLB;
    QHeaderView* HeaderControl1;
    QListWidget* LB1;
    QPushButton *AddBtn, *EditBtn, *DelBtn;
    QPushButton *CancelBtn, *PriorBtn, *NextBtn, *FinishBtn;

private:
    friend class TDesDlgForm;
    // The fields the pages describe: the field list once built, else what
    // Next would build (the table counter, then the chosen template's).
    std::vector<TWizEntry> FieldsToCreate() const;
    void ShowPage(int index);
    void ResetEntries();
    void LoadTemplate();
    void RefreshList(int select);

    std::vector<std::string> templates_;
    std::vector<TWizEntry> entries_;
};

}  // namespace sv::desktop
