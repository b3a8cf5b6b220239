#pragma once
// Text at the user-interface boundary. Table bytes are Windows-1252 and turn
// into QString only here, byte for byte (each byte 0-255 has its own
// character, see platform/rtl/cp1252.h), so showing a record and storing it
// again never changes it. Paths are not table text: they keep the file
// system's bytes (UTF-8, with any byte that is not UTF-8 carried through).
#include <QString>
#include <QValidator>
#include <optional>
#include <string>
#include <string_view>

namespace sv::gui {

QString FromCp1252(std::string_view bytes);
// The bytes for `text`, or nothing when a character has none.
std::optional<std::string> ToCp1252(const QString& text);
// True when every character of `text` has a Windows-1252 byte.
bool IsCp1252(const QString& text);
// The first character of `text` without a byte, or -1.
qsizetype FirstNonCp1252(const QString& text);

QString FromPath(const std::string& path);
std::string ToPath(const QString& path);

// A file or folder name (or a whole path) on its way to the screen. Path
// bytes and table bytes both travel in std::string, and a name read as table
// text shows two wrong characters for each letter beyond ASCII: this type
// keeps a name apart. It has no std::string_view to give, so FromCp1252
// cannot take it; Shown() reads it as FromPath does. It is made implicitly
// from the string a path travels in, so a caller hands a path on as it is.
class PathName {
public:
    PathName() = default;
    PathName(std::string bytes) : bytes_(std::move(bytes)) {}  // NOLINT: implicit by design
    PathName(const char* bytes) : bytes_(bytes) {}              // NOLINT: implicit by design

    // The name of `path` without its folder (what follows the last '/').
    static PathName FileOf(const std::string& path);

    const std::string& Bytes() const { return bytes_; }
    bool empty() const { return bytes_.empty(); }
    QString Shown() const { return FromPath(bytes_); }

private:
    std::string bytes_;
};

// Text the program builds itself, such as a message: a file name in it is
// UTF-8 and table text (a field name, a value) Windows-1252. Each well-formed
// UTF-8 sequence reads as UTF-8 and every other byte as its Windows-1252
// character, so a message naming a table and one of its fields shows both
// right, and so does a message cut inside a character.
QString FromMessage(std::string_view bytes);

// Refuses typed or pasted characters that Windows-1252 lacks (the edit keeps
// its text) instead of replacing them. Optionally limits the length in bytes.
class Cp1252Validator : public QValidator {
    Q_OBJECT
public:
    explicit Cp1252Validator(QObject* parent = nullptr, int maxBytes = 0);
    State validate(QString& input, int& pos) const override;

private:
    int maxBytes_;
};

}  // namespace sv::gui
