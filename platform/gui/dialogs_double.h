#pragma once
// A scripted Dialogs for tests: records every call and answers from queues
// filled in advance. With an empty queue a message box answers its first
// button (OK or Yes) and every other dialog answers Cancel, so a test that
// forgot an answer sees a cancelled command rather than a hang.
//
//   auto d = std::make_shared<sv::gui::ScriptedDialogs>();
//   sv::gui::ScopedDialogs use(d);
//   d->QueueResult(sv::gui::ModalResult::No);
//   ... run the command ...
//   EXPECT_EQ(d->Calls().at(0).text, "Proceed?");
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "platform/gui/dialogs.h"

namespace sv::gui {

struct DialogCall {
    enum class Type { Message, InputQuery, OpenFile, SaveFile, Font, ShowFind, CloseFind, Print, PrinterSetup, PageSetup };
    Type type = Type::Message;
    MsgKind kind = MsgKind::Information;   // Message
    MsgButtons buttons = MsgButtons::Ok;   // Message
    QString text;                          // Message text; InputQuery caption
    QString prompt;                        // InputQuery
    QString value;                         // InputQuery start value
    InputText inputText = InputText::Any;  // InputQuery
    FileDialogOptions file;                // OpenFile, SaveFile
    FontRequest font;                      // Font
    FindRequest find;                      // ShowFind
    ModalResult answer = ModalResult::None;  // Message: what was answered
};

class ScriptedDialogs : public Dialogs {
public:
    void QueueResult(ModalResult r) { results_.push_back(r); }
    void QueueInput(std::optional<QString> answer) { inputs_.push_back(std::move(answer)); }
    // An open or save dialog's answer; for a save, the filter the user chose
    // (0: the one the dialog opened with). The path is answered as queued.
    void QueueFile(std::optional<QString> path, int filterIndex = 0) { files_.push_back({std::move(path), filterIndex}); }
    void QueueFont(std::optional<QFont> font) { fonts_.push_back(std::move(font)); }
    // Print, PrinterSetup and PageSetup answers (PageSetup takes a layout
    // when one is queued with QueuePageLayout, else leaves it).
    void QueueAccept(bool ok) { accepts_.push_back(ok); }
    void QueuePageLayout(QPageLayout layout) { layouts_.push_back(std::move(layout)); }

    const std::vector<DialogCall>& Calls() const { return calls_; }
    // Message calls only, in order.
    std::vector<DialogCall> Messages() const;
    // Their texts.
    std::vector<QString> MessageTexts() const;
    void ClearCalls() { calls_.clear(); }
    // Answers still queued (a test can check all were used).
    std::size_t Pending() const;

    // The find dialog as the user would drive it.
    bool FindShown() const { return findShown_; }
    QWidget* FindParent() const { return findParent_; }
    void Find(const FindRequest& request);  // calls onFind
    void UserClosesFind() { CloseFind(); }

    ModalResult Message(MsgKind kind, const QString& text, MsgButtons buttons) override;
    std::optional<QString> InputQuery(const QString& caption, const QString& prompt, const QString& value,
                                      InputText text = InputText::Any) override;
    std::optional<QString> OpenFile(const FileDialogOptions& options) override;
    std::optional<FileChoice> SaveFileChoice(const FileDialogOptions& options) override;
    std::optional<QFont> ChooseFont(const FontRequest& request) override;
    void ShowFind(QWidget* parent, const FindRequest& initial, FindHandlers handlers) override;
    void CloseFind() override;
    bool Print(QPrinter& printer) override;
    bool PrinterSetup(QPrinter& printer) override;
    bool PageSetup(QPageLayout& layout) override;

private:
    bool NextAccept();

    std::vector<DialogCall> calls_;
    std::deque<ModalResult> results_;
    std::deque<std::optional<QString>> inputs_;
    struct QueuedFile {
        std::optional<QString> path;
        int filterIndex = 0;
    };
    QueuedFile NextFile();
    std::deque<QueuedFile> files_;
    std::deque<std::optional<QFont>> fonts_;
    std::deque<bool> accepts_;
    std::deque<QPageLayout> layouts_;
    bool findShown_ = false;
    QWidget* findParent_ = nullptr;
    FindHandlers findHandlers_;
};

// Installs a Dialogs for the life of the object, then puts back the previous.
class ScopedDialogs {
public:
    explicit ScopedDialogs(std::shared_ptr<Dialogs> d) : previous_(SetDialogs(std::move(d))) {}
    ~ScopedDialogs() { SetDialogs(previous_); }
    ScopedDialogs(const ScopedDialogs&) = delete;
    ScopedDialogs& operator=(const ScopedDialogs&) = delete;

private:
    std::shared_ptr<Dialogs> previous_;
};

}  // namespace sv::gui
