#pragma once
// File names beyond ASCII, as a user has them: the bytes the file system
// holds (UTF-8) and the text a window must show for them.
#include <QString>

namespace svtest {

struct TFileName {
    const char* bytes;
    const char16_t* text;

    QString Shown() const { return QString::fromUtf16(text); }
};

// A table and a text file to import.
inline constexpr TFileName kTableName{"D\xC3\xA9" "bian rels.svi", u"D\u00e9bian rels.svi"};
inline constexpr TFileName kTextFileName{"nasty file \xC3\xBC.csv", u"nasty file \u00fc.csv"};

}  // namespace svtest
