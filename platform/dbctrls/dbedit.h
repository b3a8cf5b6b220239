#pragma once
// TDBEdit and TDBMemo: a line edit and a plain-text memo bound to one field.
//
// Typing puts the dataset into edit mode (a key that cannot start an edit is
// swallowed); the text is written to the field when the control is left or
// the dataset posts; Esc drops the change and shows the field again. A
// read-only control, field or dataset keeps the text unchangeable. A paste
// with no text on the clipboard changes nothing and starts no edit. Tab and
// Shift+Tab leave the memo.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <string>

#include "platform/dbctrls/fieldlink.h"

namespace sv::dbctrls {

class TDBEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TDBEdit(QWidget* parent = nullptr);

    void SetDataSource(db::TDataSource* source) { link_.SetDataSource(source); }
    db::TDataSource* DataSource() const { return link_.DataSource(); }
    void SetDataField(const std::string& name) { link_.SetFieldName(name); }
    const std::string& DataField() const { return link_.FieldName(); }
    db::TField* Field() const { return link_.Field(); }
    bool ReadOnly() const { return link_.ReadOnly(); }
    void SetReadOnly(bool value);
    TFieldDataLink& Link() { return link_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void ShowField();
    void WriteField();
    void UpdateReadOnly();

    TFieldDataLink link_;
    bool focused_ = false;
    bool holdText_ = false;   // the user's change is on screen while the edit starts
};

class TDBMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TDBMemo(QWidget* parent = nullptr);

    void SetDataSource(db::TDataSource* source) { link_.SetDataSource(source); }
    void SetDataField(const std::string& name) { link_.SetFieldName(name); }
    const std::string& DataField() const { return link_.FieldName(); }
    db::TField* Field() const { return link_.Field(); }
    bool ReadOnly() const { return link_.ReadOnly(); }
    void SetReadOnly(bool value);
    TFieldDataLink& Link() { return link_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    // Every paste and drop ends here: data the control cannot take (no text
    // at all, as an X clipboard nobody owns offers) is left alone, for Qt's
    // own insertion does not survive it.
    void insertFromMimeData(const QMimeData* source) override;

private:
    void ShowField();
    void WriteField();
    void UpdateReadOnly();

    TFieldDataLink link_;
    bool loading_ = false;
    bool holdText_ = false;
};

// The value a control shows for Field: the whole text of a blob, else the
// display text (or the edit text while editing).
std::string FieldControlText(const db::TField& field, bool forEditing);
// Memo bytes as a text control holds them (line ends as LF).
QString MemoTextForScreen(const std::string& bytes);
// Writes Text into Field (a memo's line ends as CR LF), raising when the text has characters that cannot be
// stored.
void WriteFieldText(db::TField& field, const QString& text);

}  // namespace sv::dbctrls
