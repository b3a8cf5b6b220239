#include "platform/gui/text.h"

#include <QFile>

#include "platform/rtl/cp1252.h"

namespace sv::gui {

QString FromCp1252(std::string_view bytes) {
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    for (char b : bytes) out += QChar(static_cast<char16_t>(rtl::Cp1252ToUnicode(static_cast<std::uint8_t>(b))));
    return out;
}

qsizetype FirstNonCp1252(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        QChar c = text[i];
        if (c.isSurrogate() || !rtl::UnicodeToCp1252(c.unicode())) return i;
    }
    return -1;
}

bool IsCp1252(const QString& text) { return FirstNonCp1252(text) < 0; }

std::optional<std::string> ToCp1252(const QString& text) {
    std::string out;
    out.reserve(static_cast<std::size_t>(text.size()));
    for (QChar c : text) {
        if (c.isSurrogate()) return std::nullopt;
        auto b = rtl::UnicodeToCp1252(c.unicode());
        if (!b) return std::nullopt;
        out += static_cast<char>(*b);
    }
    return out;
}

namespace {

// The length of the well-formed UTF-8 sequence at p[i] and its code point,
// or 0 when the bytes there are no such sequence.
int Utf8At(const unsigned char* p, std::size_t n, std::size_t i, char32_t& cp) {
    const unsigned char c = p[i];
    const int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + static_cast<std::size_t>(len) > n) return 0;
    cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len; ++k) {
        if ((p[i + k] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static const char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

void Append(QString& out, char32_t cp) {
    if (cp >= 0x10000) {
        out += QChar(QChar::highSurrogate(cp));
        out += QChar(QChar::lowSurrogate(cp));
    } else {
        out += QChar(static_cast<char16_t>(cp));
    }
}

// Decodes UTF-8, handing each byte that starts no sequence to `other`.
template <class Other>
QString DecodeUtf8(std::string_view bytes, Other other) {
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n;) {
        char32_t cp = 0;
        if (const int len = Utf8At(p, n, i, cp)) {
            Append(out, cp);
            i += static_cast<std::size_t>(len);
        } else {
            out += QChar(other(p[i]));
            ++i;
        }
    }
    return out;
}

}  // namespace

// Path bytes are UTF-8 where they are valid; any other byte b is carried as
// the lone surrogate U+DC00+b (as Python's "surrogateescape" does), so that
// every name the file system holds comes back byte for byte.
QString FromPath(const std::string& path) {
    return DecodeUtf8(path, [](unsigned char b) { return static_cast<char16_t>(0xDC00 + b); });
}

QString FromMessage(std::string_view bytes) {
    return DecodeUtf8(bytes, [](unsigned char b) { return static_cast<char16_t>(rtl::Cp1252ToUnicode(b)); });
}

PathName PathName::FileOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return PathName(slash == std::string::npos ? path : path.substr(slash + 1));
}

std::string ToPath(const QString& path) {
    std::string out;
    for (qsizetype i = 0; i < path.size(); ++i) {
        char16_t u = path[i].unicode();
        if (u >= 0xDC80 && u <= 0xDCFF && !(i > 0 && QChar::isHighSurrogate(path[i - 1].unicode()))) {
            out += static_cast<char>(u - 0xDC00);
            continue;
        }
        char32_t cp = u;
        if (QChar::isHighSurrogate(u) && i + 1 < path.size() && QChar::isLowSurrogate(path[i + 1].unicode()))
            cp = QChar::surrogateToUcs4(u, path[++i].unicode());
        QByteArray b = QString::fromUcs4(&cp, 1).toUtf8();
        out.append(b.constData(), static_cast<std::size_t>(b.size()));
    }
    return out;
}

Cp1252Validator::Cp1252Validator(QObject* parent, int maxBytes) : QValidator(parent), maxBytes_(maxBytes) {}

QValidator::State Cp1252Validator::validate(QString& input, int&) const {
    if (!IsCp1252(input)) return Invalid;
    if (maxBytes_ > 0 && input.size() > maxBytes_) return Invalid;
    return Acceptable;
}

}  // namespace sv::gui
