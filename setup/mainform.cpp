/*
 * Runs the setup wizard from the first page to the read-me or failure page, with the copying in
 * between. The pages are grouped in one list per stage: stage_ selects the list through Manager()
 * and index_ is the position in it, so stage_ has to change before Show(0) opens the new list.
 * Button clicks arrive at NextPage, which asks the page's CanProceed and then moves on or, after
 * the last page of a stage, starts what follows. The version page writes chosen_ and included_,
 * which the summary, the copying and the registration read later.
 */
#include "setup/mainform.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/gui/dialogs.h"
#include "platform/gui/services.h"

namespace sv::setup {
namespace {

// Container names by version index, 0 for Delphi 3 to 2 for Delphi 5. They have to match the names
// in SorvandelConfig() and in the payload entries, since both are compared with them as text.
const char* const kBase[3] = {"D3Base", "D4Base", "D5Base"};
const char* const kFull[3] = {"D3Full", "D4Full", "D5Full"};

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// The version indexes the table directly, so it must be 0, 1 or 2.
std::string PackageFileOf(int version) {
    static const char* const files[3] = {"sorvdD34.dpl", "sorvdD44.bpl", "sorvdD54.bpl"};
    return files[version];
}

// Takes the folder from the configuration, so the path registered with Delphi follows the place
// the container is installed to. The result of Find is used unchecked: every kFull name must exist
// in the configuration. For version 1 the path ends in "sorvdD44.bpl".
std::string PackagePathOf(const std::string& destination, int version) {
    const TContainer* full = SorvandelConfig().Find(kFull[version]);
    return JoinPath(JoinPath(destination, full->folder), PackageFileOf(version));
}

TSetupMainForm::TSetupMainForm(TSetupOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), installer_(std::make_unique<TPackageInstaller>()) {
    setWindowTitle("Sorvandel");
    // Has to come before the destination page is built, which takes its initial text from here.
    if (options_.destination.empty()) options_.destination = DefaultDestination();
    try {
        entries_ = ReadPayload(options_.payload, options_.payloadSha256);
    } catch (const std::exception& e) {
        // Only remembered for now: Fail needs the pages, which do not exist yet. entries_ stays
        // empty, so the loop below finds no texts.
        payloadError_ = QString::fromUtf8(e.what());
    }
    QString licence, readme;
    for (const auto& e : entries_) {
        if (e.container == "Directory" && e.file == "Licence.txt") licence = QString::fromUtf8(e.data);
        if (e.container == "Directory" && e.file == "Readme.txt") readme = QString::fromUtf8(e.data);
    }
    // Containers that do not depend on a Delphi version are included from the start;
    // SetDelphiVersions adds and removes the others.
    for (const auto& c : SorvandelConfig().containers)
        if (!c.onRequest) included_.insert(c.name);

    // The backdrop: the product's name over the whole window.
    auto* backdrop = new QLabel("Sorvandel", this);
    QFont bf("DejaVu Sans", 24, QFont::Bold);
    backdrop->setFont(bf);
    backdrop->setStyleSheet("color: white; background: #004080; padding: 8px;");
    stack_ = new QStackedWidget(this);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(backdrop);
    v->addWidget(stack_, 1);

    bool present[3];
    for (int i = 0; i < 3; ++i) present[i] = installer_->GetIDE(static_cast<std::uint8_t>(i)).Present;
    Welcome = new TWelcomeForm(stack_);
    License = new TLicenseForm(licence, stack_);
    SelectDestination = new TSelectDestinationForm(Q(options_.destination), stack_);
    DelphiVersions = new TBeforeInstallDialog1(present, stack_);
    Confirm = new TConfirmInstall(stack_);
    CopyProgress = new TCopyProgressForm(stack_);
    BadInstall = new TBadInstallForm(stack_);
    ReadMe = new TReadMeDialog(stack_);
    ReadMe->Information->setPlainText(readme);
    Confirm->FillSummary = [this](QPlainTextEdit* memo) { FillInstallSummary(memo); };
    // VersionPageProceed returns nothing; it leaves its answer in the page's "stay" property,
    // which is read back here.
    DelphiVersions->CanProceed = [this] {
        VersionPageProceed();
        return DelphiVersions->property("stay").toBool() == false;
    };
    SelectDestination->CanProceed = [this] {
        const QString d = SelectDestination->Folder->text().trimmed();
        // The install request needs an absolute path. "~/Sorvandel" is refused as well, because
        // nothing here expands the tilde.
        if (d.isEmpty() || !d.startsWith('/')) {
            gui::ShowMessage(gui::MsgKind::Warning, "Please enter the full path of the installation folder.");
            return false;
        }
        return true;
    };
    before_ = {Welcome, License, SelectDestination, DelphiVersions, Confirm};
    // Order() decides the sequence; pages with equal values keep the order of the list above.
    std::stable_sort(before_.begin(), before_.end(),
                     [](TBaseInstallForm* a, TBaseInstallForm* b) { return a->Order() < b->Order(); });
    copying_ = {CopyProgress};
    afterGood_ = {ReadMe};
    afterBad_ = {BadInstall};
    // The outcome pages are added too, since Show can only switch to a widget that stack_ already
    // holds.
    for (auto* p : {static_cast<TBaseInstallForm*>(Welcome), static_cast<TBaseInstallForm*>(License),
                    static_cast<TBaseInstallForm*>(SelectDestination), static_cast<TBaseInstallForm*>(DelphiVersions),
                    static_cast<TBaseInstallForm*>(Confirm), static_cast<TBaseInstallForm*>(CopyProgress),
                    static_cast<TBaseInstallForm*>(BadInstall), static_cast<TBaseInstallForm*>(ReadMe)}) {
        stack_->addWidget(p);
        Wire(p);
    }
    // This button belongs to the read-me page alone, so Wire does not connect it. NextPage closes
    // the window from there, as it is the last page of its stage.
    connect(ReadMe->FinishBtn, &QPushButton::clicked, this, gui::Guarded([this] { NextPage(); }));
    resize(640, 440);
    if (!payloadError_.isEmpty()) {
        Fail(payloadError_);
    } else {
        Show(0);
    }
}

TSetupMainForm::~TSetupMainForm() = default;

void TSetupMainForm::Wire(TBaseInstallForm* page) {
    connect(page->BackBtn, &QPushButton::clicked, this, gui::Guarded([this] { PreviousPage(); }));
    connect(page->ProceedBtn, &QPushButton::clicked, this, gui::Guarded([this] { NextPage(); }));
    connect(page->CancelBtn, &QPushButton::clicked, this, gui::Guarded([this] { CancelInstallation(); }));
}

// The list depends on stage_, so a reference taken before a stage change still means the old
// stage's pages. AfterBad leaves the switch and is served by the final return.
std::vector<TBaseInstallForm*>& TSetupMainForm::Manager() {
    switch (stage_) {
        case Stage::Before: return before_;
        case Stage::Copying: return copying_;
        case Stage::AfterGood: return afterGood_;
        case Stage::AfterBad: break;
    }
    return afterBad_;
}

TBaseInstallForm* TSetupMainForm::CurrentPage() const { return static_cast<TBaseInstallForm*>(stack_->currentWidget()); }

QString TSetupMainForm::Destination() const { return SelectDestination->Folder->text().trimmed(); }

// The index must lie within the current stage's list. The page is told whether it is first and
// last: of five pages, index 4 is last because 4 + 1 equals 5, and a page alone in its list is
// both.
void TSetupMainForm::Show(int index) {
    auto& m = Manager();
    index_ = index;
    stack_->setCurrentWidget(m[static_cast<std::size_t>(index)]);
    m[static_cast<std::size_t>(index)]->PageShown(index == 0, index + 1 == static_cast<int>(m.size()));
}

void TSetupMainForm::NextPage() {
    auto& m = Manager();
    TBaseInstallForm* page = m[static_cast<std::size_t>(index_)];
    // CanProceed is optional; a page without one lets the user go on.
    if (page->CanProceed && !page->CanProceed()) return;
    if (index_ + 1 < static_cast<int>(m.size())) {
        Show(index_ + 1);
        return;
    }
    switch (stage_) {
        case Stage::Before: RunInstall(); break;
        // Nothing may start here while Install is running: the progress callback handles events,
        // so a click can arrive in the middle of the copying.
        case Stage::Copying: break;
        case Stage::AfterGood:
        case Stage::AfterBad: close(); break;
    }
}

void TSetupMainForm::PreviousPage() {
    // index_ starts at 0 in each stage, so going back never crosses into an earlier one; after the
    // copying the choices cannot be reopened.
    if (index_ > 0) Show(index_ - 1);
}

void TSetupMainForm::CancelInstallation() {
    if (stage_ == Stage::Copying) {
        // Only a request: the progress callback hands it to Install after the current file, and
        // Install then undoes its steps.
        cancelRequested_ = true;
        return;
    }
    if (gui::dialogs().Message(gui::MsgKind::Confirmation, "Are you sure you want to cancel the installation?",
                               gui::MsgButtons::YesNo) == gui::ModalResult::Yes)
        close();
}

void TSetupMainForm::keyPressEvent(QKeyEvent* event) {
    TBaseInstallForm* page = CurrentPage();
    QPushButton* target = nullptr;
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (page == ReadMe && !ReadMe->FinishBtn->isHidden()) target = ReadMe->FinishBtn;
        else if (!page->ProceedBtn->isHidden() && page->ProceedBtn->isEnabled()) target = page->ProceedBtn;
        // A multi-line text keeps its own Enter.
        if (qobject_cast<QPlainTextEdit*>(focusWidget()) || qobject_cast<QTextBrowser*>(focusWidget())) target = nullptr;
    } else if (event->key() == Qt::Key_Escape && !page->CancelBtn->isHidden()) {
        target = page->CancelBtn;
    }
    if (target) {
        // Goes through the button, so a key press takes the same guarded path as a mouse click.
        target->click();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TSetupMainForm::closeEvent(QCloseEvent* event) {
    if (stage_ == Stage::Copying) {
        cancelRequested_ = true;
        // The window must stay while Install runs, because its progress callback uses this form
        // and its pages. Closing therefore counts as a cancel request, and the window can be
        // closed once the outcome page is shown.
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void TSetupMainForm::VersionPageProceed() {
    // Cleared first, so that a refusal from an earlier try does not hold the page.
    DelphiVersions->setProperty("stay", false);
    if (!DelphiVersions->AnyPresent()) {
        // With no Delphi found the installation goes on without any version's containers. Only
        // when one is present does an empty choice keep the user on the page.
        SetDelphiVersions(false, false, false);
        return;
    }
    const bool d3 = DelphiVersions->D3CB->isChecked(), d4 = DelphiVersions->D4CB->isChecked(),
               d5 = DelphiVersions->D5CB->isChecked();
    if (!d3 && !d4 && !d5) {
        gui::ShowMessage(gui::MsgKind::Warning,
                         "Either no Delphi products are selected or present on this system. Installation is unable "
                         "to proceed.");
        DelphiVersions->setProperty("stay", true);
        return;
    }
    SetDelphiVersions(d3, d4, d5);
}

// Keeps chosen_ and included_ in step. If Delphi 3 and 5 were chosen before and now only 5,
// "D3Base" and "D3Full" are erased while inserting the Delphi 5 names again changes nothing. Other
// containers are not touched.
void TSetupMainForm::SetDelphiVersions(bool d3, bool d4, bool d5) {
    const bool v[3] = {d3, d4, d5};
    // Exactly the current choice: a version unticked on a later visit loses
    // its containers again.
    for (int i = 0; i < 3; ++i) {
        chosen_[i] = v[i];
        for (const char* c : {kBase[i], kFull[i]}) {
            if (v[i]) included_.insert(c);
            else included_.erase(c);
        }
    }
}

void TSetupMainForm::FillInstallSummary(QPlainTextEdit* memo) {
    QStringList lines{" ", "Sorvandel V4.2", " ", "Delphi versions to install:"};
    for (int i = 0; i < 3; ++i)
        if (chosen_[i]) lines << QString("     Delphi %1").arg(i + 3);
    lines << " " << "Installation directory:" << Destination();
    QStringList notes;
    if (!DelphiVersions->AnyPresent())
        notes << "No development environment was found: no component registration will be done.";
    for (int i = 0; i < 3; ++i) {
        if (!chosen_[i]) continue;
        // One payload entry of the version's full container is enough to count as built.
        const bool built = std::any_of(entries_.begin(), entries_.end(),
                                       [&](const PayloadEntry& e) { return e.container == kFull[i]; });
        if (!built)
            notes << QString("The Delphi %1 package library is not part of this build; it is registered but "
                             "there is no file for Delphi to load.")
                         .arg(i + 3);
        if (installer_->GetIDE(static_cast<std::uint8_t>(i)).RootDir.empty())
            notes << QString("Delphi %1 has no installation folder recorded: its help files are left out.").arg(i + 3);
    }
    if (!notes.isEmpty()) lines << " " << notes;
    memo->setPlainText(lines.join('\n'));
}

void TSetupMainForm::RunInstall() {
    const std::string dest = Destination().toStdString();
    // Set before Show, which would otherwise open the first page of the old stage.
    stage_ = Stage::Copying;
    Show(0);
    cancelRequested_ = false;
    TInstallRequest r;
    r.destination = dest;
    r.entries = entries_;
    r.included = included_;
    r.uninstaller = options_.uninstaller;
    r.progress = [this](int done, int total) {
        CopyProgress->Progress->setMaximum(total);
        CopyProgress->Progress->setValue(done);
        // Install runs on this same thread, so a click on Cancel is only handled here. The flag is
        // read afterwards, so a click made while file 3 is copied already stops the installation
        // at the call for file 3.
        QApplication::processEvents();
        return !cancelRequested_;
    };
    try {
        Install(SorvandelConfig(), r);
    } catch (const std::exception& e) {
        Fail(QString::fromUtf8(e.what()));
        // Registration must not follow a failed install: Delphi would be pointed at files that are
        // not there.
        return;
    }
    // Needs the files in place. Its errors do not undo the installation; they are listed on the
    // read-me page instead.
    Install1BeforeNotifyGoodInstall();
    if (!registrationErrors_.isEmpty()) {
        ReadMe->Errors->setText("The installation is complete, but registration with the development environment "
                                "failed:\n" + registrationErrors_.join('\n'));
        ReadMe->Errors->show();
    }
    stage_ = Stage::AfterGood;
    Show(0);
}

// Serves both a payload that could not be read and a failed install. All pages must exist by then.
void TSetupMainForm::Fail(const QString& message) {
    BadInstall->Message->setText(message);
    stage_ = Stage::AfterBad;
    Show(0);
}

void TSetupMainForm::Install1BeforeNotifyGoodInstall() {
    registrationErrors_.clear();
    const std::string dest = Destination().toStdString();
    for (int i = 0; i < 3; ++i) {
        if (!chosen_[i] || !included_.count(kBase[i])) continue;
        const auto index = static_cast<std::uint8_t>(i);
        // Each version has its own try, so an error with one leaves the others to be registered.
        // Within a version the first error skips its remaining steps.
        try {
            installer_->RegisterPaletteComponents(index, "Data Access", {"TSorvandel"});
            installer_->RegisterPackage(index, PackagePathOf(dest, i), "Sorvandel", {});
            installer_->RegisterHelpFile(index, "sorvdl.hlp");
        } catch (const std::exception& e) {
            // The number is filled in before the message, so a "%1" inside the message text is
            // left as it is. An error at index 1 reads "Delphi 4: " and the message.
            registrationErrors_ << QString("Delphi %1: %2").arg(i + 3).arg(QString::fromUtf8(e.what()));
        }
    }
}

}  // namespace sv::setup
