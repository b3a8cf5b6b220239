#pragma once
// TDBRichEdit: a memo or formatted-memo field in a rich text control.
//
// A memo field is plain text. A formatted memo holds RTF, which Qt cannot
// read; it goes through the installed converter. Without a converter (or
// with one that only reads) the control shows the RTF's plain text,
// read-only, so a formatted memo is never rewritten without its formatting.
// Tab and Shift+Tab leave the control, as in the memo.
#include <QTextEdit>
#include <functional>
#include <string>

#include "platform/dbctrls/fieldlink.h"

class QTextDocument;

namespace sv::dbctrls {

struct TRichTextConverter {
    // Fills Doc from RTF bytes; false when the bytes are not readable RTF.
    std::function<bool(const std::string& rtf, QTextDocument& doc)> Read;
    // RTF bytes of Doc.
    std::function<std::string(const QTextDocument& doc)> Write;
};

// The converter every rich edit uses; an empty one restores the fallback.
void SetRichTextConverter(TRichTextConverter converter);
const TRichTextConverter& RichTextConverter();

// The text of RTF bytes without its control words and groups of hidden
// destinations (fonts, colours, pictures): what the control shows when no
// converter reads the field.
QString RtfPlainText(const std::string& rtf);

class TDBRichEdit : public QTextEdit {
    Q_OBJECT
public:
    explicit TDBRichEdit(QWidget* parent = nullptr);

    void SetDataSource(db::TDataSource* source) { link_.SetDataSource(source); }
    void SetDataField(const std::string& name) { link_.SetFieldName(name); }
    const std::string& DataField() const { return link_.FieldName(); }
    db::TField* Field() const { return link_.Field(); }
    bool ReadOnly() const { return link_.ReadOnly(); }
    void SetReadOnly(bool value);
    // Plain text even for a formatted memo (the editor never writes RTF then).
    bool PlainText() const { return plainText_; }
    void SetPlainText(bool value);
    TFieldDataLink& Link() { return link_; }
    // True while the field is a formatted memo the converter can write back.
    bool Formatted() const;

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
    bool Writable() const;

    TFieldDataLink link_;
    bool plainText_ = false;
    bool loading_ = false;
    bool holdText_ = false;
};

}  // namespace sv::dbctrls
