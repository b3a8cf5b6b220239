#pragma once
// Key rules shared by the single-field controls.
class QKeyEvent;
class QWidget;

namespace sv::dbctrls {

// True when the key would change a text control's contents (a character,
// Backspace, Delete, cut, paste, undo). Return counts only where it inserts
// a line (memos).
bool KeyModifiesText(const QKeyEvent& event, bool returnInserts);

// Whether the clipboard holds text to paste (with RichText, formatted text
// counts too).
bool ClipboardHasText(bool richText = false);
// True for a paste key (Ctrl+V, Shift+Insert) while the clipboard holds
// nothing to paste. Such a paste must change nothing and start no edit (a
// line edit would drop its selection, a text edit may not survive it), so
// the controls swallow it.
bool PasteOfNothing(const QKeyEvent& event, bool richText = false);

// Shift+F10, the keyboard's other context-menu key. Displays report it as
// an ordinary key (only the Menu key comes with a request for a menu), so a
// control that offers a menu asks for it itself.
bool IsContextMenuKey(const QKeyEvent& event);
// Hands Widget the request a display makes for the Menu key: a keyboard
// context-menu event at the centre of the widget's input cursor rectangle.
void RequestKeyboardMenu(QWidget& widget);

}  // namespace sv::dbctrls
