#pragma once
// The dialog seam: every message box, question and common dialog the windows
// show goes through the one `Dialogs` object that dialogs() answers. The
// program uses QtDialogs; tests install a ScriptedDialogs (dialogs_double.h)
// with SetDialogs and read back what was asked.
//
// Message boxes come in four kinds with fixed captions ("Information",
// "Warning", "Error", "Confirm") and four button sets with the texts "OK",
// "Cancel", "&Yes", "&No". The answer is the modal result of the button
// pressed; closing the box with Escape or its close box answers Cancel when
// the set has Cancel, else No for Yes+No, else OK.
#include <QFont>
#include <QPageLayout>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPrinter;
class QWidget;

namespace sv::gui {

// The result of a modal form or message box; the numbers are the ones stored
// in form descriptions and compared by callers.
enum class ModalResult { None = 0, Ok = 1, Cancel = 2, Abort = 3, Retry = 4, Ignore = 5, Yes = 6, No = 7 };

enum class MsgKind { Information, Warning, Error, Confirmation };
enum class MsgButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class InputText { Any, Cp1252 };

// The box's caption for a kind, and a button's text for a result.
QString MsgCaption(MsgKind kind);
QString ButtonText(ModalResult button);
// The results a button set offers, in the order the buttons stand.
std::vector<ModalResult> ButtonsOf(MsgButtons buttons);

// An open or save dialog's settings. The filter is "desc|pattern|desc|
// pattern..." with patterns separated by ';'; patterns match without regard
// to letter case. InitialDir and FileName may use '/' or '\'. When DefaultExt
// (without dot) is set, a typed name that has no extension gains the chosen
// filter's extension (its first pattern's, when that is "*.ext"), else
// DefaultExt. The save dialog never asks about replacing a file itself:
// callers ask their own question.
struct FileDialogOptions {
    QString title;
    QString filter;
    int filterIndex = 1;  // 1-based, as stored
    QString initialDir;
    QString fileName;
    QString defaultExt;
};

// A file chosen in a save dialog, with the entry of the filter list ("Files
// of type") that was selected when it was chosen, 1-based like filterIndex.
struct FileChoice {
    QString path;
    int filterIndex = 1;
};

// The font dialog starts from `font`; a positive maxPointSize limits the
// sizes offered and clamps the answer.
struct FontRequest {
    QFont font;
    int maxPointSize = 0;
};

// A find request as the find dialog hands it on.
struct FindRequest {
    QString text;
    bool down = true;
    bool matchCase = false;
    bool wholeWord = false;
};

// What a modeless find dialog calls back. Each callback runs with
// exceptions caught and shown (they never reach the event loop).
struct FindHandlers {
    std::function<void()> onShow;
    std::function<void(const FindRequest&)> onFind;
    std::function<void()> onClose;
};

class Dialogs {
public:
    virtual ~Dialogs() = default;

    virtual ModalResult Message(MsgKind kind, const QString& text, MsgButtons buttons) = 0;
    // Input box: the answer, or nothing when cancelled. With Cp1252 the edit
    // refuses characters that table text cannot hold (search values, names
    // stored in tables).
    virtual std::optional<QString> InputQuery(const QString& caption, const QString& prompt, const QString& value,
                                              InputText text = InputText::Any) = 0;
    // The chosen path (separators as the file system writes them), or nothing.
    virtual std::optional<QString> OpenFile(const FileDialogOptions& options) = 0;
    virtual std::optional<FileChoice> SaveFileChoice(const FileDialogOptions& options) = 0;
    // SaveFileChoice's path alone, for callers that offer one type.
    std::optional<QString> SaveFile(const FileDialogOptions& options);
    virtual std::optional<QFont> ChooseFont(const FontRequest& request) = 0;
    // Shows the modeless find dialog over `parent` starting from `initial`;
    // a second call while it is shown brings it to the front with the new
    // handlers. CloseFind closes it (onClose runs).
    virtual void ShowFind(QWidget* parent, const FindRequest& initial, FindHandlers handlers) = 0;
    virtual void CloseFind() = 0;
    // Print dialog (copies, range) and printer set-up; true on OK.
    virtual bool Print(QPrinter& printer) = 0;
    virtual bool PrinterSetup(QPrinter& printer) = 0;
    // Page set-up of paper size, orientation and margins; true on OK, the
    // layout unchanged on cancel.
    virtual bool PageSetup(QPageLayout& layout) = 0;
};

// The dialogs in use (the Qt ones unless a test swapped them).
Dialogs& dialogs();
// Installs `d` (nullptr: back to the Qt dialogs); answers the previous one.
std::shared_ptr<Dialogs> SetDialogs(std::shared_ptr<Dialogs> d);

// Shorthands for the common boxes.
inline void ShowMessage(MsgKind kind, const QString& text) { dialogs().Message(kind, text, MsgButtons::Ok); }

}  // namespace sv::gui
