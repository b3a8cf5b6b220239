/*
 * Couples a single-line edit and a memo to a dataset field through a data link. The link's
 * callbacks load the field's text into the control and write it back. User input first asks the
 * link for edit mode and then marks it modified; WriteNow runs when the focus leaves, and on Enter
 * in the single-line edit, while Escape resets a modified link. Two flags keep loading and typing
 * apart: holdText_ blocks reloads while an edit starts, and loading_ marks the memo's own text
 * changes.
 */
#include "platform/dbctrls/dbedit.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QTimer>

#include "platform/data/dataset.h"
#include "platform/data/field.h"
#include "platform/dbctrls/editkeys.h"
#include "platform/dbctrls/uiservices.h"

namespace sv::dbctrls {

std::string FieldControlText(const db::TField& field, bool forEditing) {
    // A blob's Text is only a marker such as "(Memo)", so its content is taken from AsString.
    if (field.IsBlob()) return field.AsString();
    return forEditing ? field.Text() : field.DisplayText();
}

QString MemoTextForScreen(const std::string& bytes) {
    QString text = FromTable(bytes);
    // The editor hands its text back with plain LF, so with CR LF left in, ShowField's comparison
    // would find a difference every time.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return text;
}

void WriteFieldText(db::TField& field, const QString& shown) {
    QString text = shown;
    // Memos keep the CR LF line ends the table's other writers use.
    if (field.IsBlob()) {
        // Reduced to LF first, so that an existing CR LF does not become CR CR LF in the next
        // step.
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    }
    const auto bytes = ToTable(text);
    // Raised before the field is touched, so its old value stays.
    if (!bytes) db::DatabaseError("The text holds characters that cannot be stored in field '" + field.FieldName + "'");
    if (field.IsBlob()) field.SetAsString(*bytes);
    else field.SetText(*bytes);
}

// ---- TDBEdit -------------------------------------------------------------------

TDBEdit::TDBEdit(QWidget* parent) : QLineEdit(parent) {
    link_.OnDataChange = [this] { ShowField(); };
    link_.OnActiveChange = [this] { UpdateReadOnly(); };
    link_.OnEditingChange = [this] { UpdateReadOnly(); };
    link_.OnUpdateData = [this] { WriteField(); };
    link_.OnFocusControl = [this] { setFocus(); };
    // Changes that bypass the keys (the context menu's paste, say) must start
    // the edit too, or go back.
    connect(this, &QLineEdit::textEdited, this, [this] {
        // textEdited reports user changes only, not setText, so ShowField does not come through
        // here.
        bool ok = link_.Editing();
        if (!ok) {
            // The new text is already in the control; a data-change callback during Edit must not
            // put the field's old text over it.
            holdText_ = true;
            Guarded(this, [&] { ok = link_.Edit(); });
            holdText_ = false;
        }
        if (ok) link_.SetModified();
        else link_.Reset();
    });
    UpdateReadOnly();
}

void TDBEdit::SetReadOnly(bool value) {
    link_.SetReadOnly(value);
    UpdateReadOnly();
}

void TDBEdit::UpdateReadOnly() { setReadOnly(!link_.CanModify()); }

void TDBEdit::ShowField() {
    if (holdText_) return;
    db::TField* f = link_.Field();
    if (!f) {
        setText(QString());
        return;
    }
    // Setting the limit drops the selection, so only when it changes.
    const int limit = f->DataType() == db::ftString && f->Size() > 0 ? f->Size() : 32767;
    // Goes before the new text: going from a field of size 5 to one of size 20, the old limit
    // would cut the text to 5 characters.
    if (maxLength() != limit) setMaxLength(limit);
    // The editing form is used only while the user can type into it; otherwise the display form
    // shows, for a currency field the one with thousand separators.
    const QString shown = FromTable(FieldControlText(*f, focused_ && link_.CanModify()));
    // Untouched text keeps the caret and selection the user is working with.
    if (shown != text()) setText(shown);
}

void TDBEdit::WriteField() {
    if (db::TField* f = link_.Field()) WriteFieldText(*f, text());
}

void TDBEdit::keyPressEvent(QKeyEvent* event) {
    // Tested before KeyModifiesText, so that such a key is swallowed without starting an edit.
    if (PasteOfNothing(*event)) {
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape && link_.Modified()) {
        link_.Reset();
        selectAll();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // The text is selected only after a successful write, but the base class gets the key
        // either way.
        if (Guarded(this, [this] { link_.WriteNow(); })) selectAll();
        QLineEdit::keyPressEvent(event);
        return;
    }
    if (KeyModifiesText(*event, false)) {
        // Stays false if Edit fails inside Guarded, and the key is then swallowed before it
        // changes the text.
        bool ok = false;
        Guarded(this, [&] { ok = link_.Edit(); });
        if (!ok) {
            event->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}

void TDBEdit::focusInEvent(QFocusEvent* event) {
    // Set before ShowField, which reads it to choose the editing form. Modified text is not
    // reloaded, as that would lose the user's input.
    focused_ = true;
    if (!link_.Modified()) ShowField();
    QLineEdit::focusInEvent(event);
}

void TDBEdit::focusOutEvent(QFocusEvent* event) {
    focused_ = false;
    QLineEdit::focusOutEvent(event);
    // After a failed write the focus comes back with the rejected text selected, ready for
    // correction.
    if (!Guarded(this, [this] { link_.WriteNow(); })) {
        selectAll();
        setFocus();
        return;
    }
    // With focused_ now false, this switches the control to the display form.
    if (!link_.Modified()) ShowField();
}

// ---- TDBMemo -------------------------------------------------------------------

TDBMemo::TDBMemo(QWidget* parent) : QPlainTextEdit(parent) {
    // Tab and Shift+Tab go on to the next control, as in a memo that does
    // not ask for tabs; without this a keyboard user could not leave it.
    setTabChangesFocus(true);
    link_.OnDataChange = [this] { ShowField(); };
    link_.OnActiveChange = [this] { UpdateReadOnly(); };
    link_.OnEditingChange = [this] { UpdateReadOnly(); };
    link_.OnUpdateData = [this] { WriteField(); };
    link_.OnFocusControl = [this] { setFocus(); };
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        // Unlike textEdited, textChanged also fires for setPlainText, so a load by ShowField has
        // to be told apart from typing.
        if (loading_) return;
        bool ok = link_.Editing();
        if (!ok) {
            holdText_ = true;
            Guarded(this, [&] { ok = link_.Edit(); });
            holdText_ = false;
        }
        // The reset waits for the event loop because it may replace the text while the editor is
        // still inside this change; with the memo as context, the call is dropped if the memo is
        // destroyed first.
        if (ok) link_.SetModified();
        else QTimer::singleShot(0, this, [this] { link_.Reset(); });
    });
    UpdateReadOnly();
}

void TDBMemo::SetReadOnly(bool value) {
    link_.SetReadOnly(value);
    UpdateReadOnly();
}

void TDBMemo::UpdateReadOnly() { setReadOnly(!link_.CanModify()); }

void TDBMemo::ShowField() {
    if (holdText_) return;
    db::TField* f = link_.Field();
    const QString shown = f ? MemoTextForScreen(FieldControlText(*f, true)) : QString();
    // setPlainText would reset the caret and the undo history, so equal text is left alone.
    if (shown == toPlainText()) return;
    loading_ = true;
    setPlainText(shown);
    loading_ = false;
}

void TDBMemo::WriteField() {
    if (db::TField* f = link_.Field()) WriteFieldText(*f, toPlainText());
}

void TDBMemo::keyPressEvent(QKeyEvent* event) {
    if (PasteOfNothing(*event)) {
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape && link_.Modified()) {
        link_.Reset();
        event->accept();
        return;
    }
    if (KeyModifiesText(*event, true)) {
        bool ok = false;
        Guarded(this, [&] { ok = link_.Edit(); });
        if (!ok) {
            event->accept();
            return;
        }
    }
    QPlainTextEdit::keyPressEvent(event);
}

void TDBMemo::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    // No reload follows, since the memo shows the same form with and without focus.
    if (!Guarded(this, [this] { link_.WriteNow(); })) setFocus();
}

void TDBMemo::insertFromMimeData(const QMimeData* source) {
    // Paste and drop both arrive here; a source the memo cannot take is dropped before it can
    // touch the text.
    if (source && canInsertFromMimeData(source)) QPlainTextEdit::insertFromMimeData(source);
}

}  // namespace sv::dbctrls
