// The engine keeps its messages and its connection list as short strings of
// 255 bytes. A message naming a file (UTF-8) is cut between characters, so
// what is kept still reads as the name it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/connections.h"
#include "engine/errors.h"

using namespace sv::engine;

namespace {

// True when `s` is well-formed UTF-8 to its last byte.
bool WholeUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

// Folders named with 2-, 3- and 4-byte characters, shifted so that a cut
// at a fixed byte falls at every place inside a character; whole
// characters, at most `most` bytes.
std::vector<std::string> Folders(std::size_t most) {
    std::vector<std::string> names;
    for (const std::string ch : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x93\x81"})
        for (std::size_t shift = 0; shift < 4; ++shift) {
            std::string name = "/tmp/" + std::string(shift, 'x');
            while (name.size() + ch.size() <= most) name += ch;
            names.push_back(name);
        }
    return names;
}

TEST(EngineMessages, AMessageNamingAFileIsCutBetweenCharacters) {
    for (const std::string& folder : Folders(300)) {
        const std::string path = folder + "/D\xC3\xA9" "bian rels.svd";
        const std::string message = "Read error on " + path + ": the file was cut or could not be read";
        SetEngineMessage(message);
        const std::string kept = TakeEngineMessage().str();
        EXPECT_GE(kept.size(), 252u);
        EXPECT_LE(kept.size(), 255u);
        EXPECT_TRUE(WholeUtf8(kept)) << folder.size();
        EXPECT_EQ(message.substr(0, kept.size()), kept);
    }
}

TEST(EngineMessages, TheConnectionListIsCutBetweenCharacters) {
    for (const std::string& name : Folders(150)) {
        TConnectionList list;
        list.Connect(1);
        list.Get(1).TableName = name;
        list.Connect(2);
        list.Get(2).TableName = name;
        const std::string text = list.Stats().str();
        EXPECT_GE(text.size(), 252u);
        EXPECT_TRUE(WholeUtf8(text)) << name.size();
    }
}

}  // namespace
