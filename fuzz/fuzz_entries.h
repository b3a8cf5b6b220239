#pragma once
// The entry points the fuzz targets drive, shared with the regression test
// that runs the kept corpus under `make test`.
//
//   OpenTableEntry   builds a table set from a valid template and patches
//                    taken from the input, opens it read-only and writable
//                    and drives every kind of operation on it.
//   FieldEntry       converts a text into a field value of any type letter.
//
// Both answer an empty text when every rule held: the engine answered or
// raised an engine exception (sv::rtl::Exception) with a message. Anything
// else (another exception, a status byte that is neither 0 nor 1) is
// described in the answer. Crashes, hangs and sanitizer reports end the
// process, as they should.
//
// Open input: a sequence of patches, each
//   byte 0      file: (value mod 7) selects .svi .svd .blb .sa1 .sa2 .sb1 .sb2
//   bytes 1-2   offset, little-endian (taken modulo the file size + 1)
//   byte 3      length L; 0 cuts the file at the offset
//   L bytes     written at the offset (the file grows when needed)
// Field input:
//   byte 0      type letter: (value mod 14) selects X B C D F I R S A L G M E,
//               13 takes byte 1 itself as the letter
//   byte 1      for S, the declared length (stored size byte 1 + 1)
//   the rest    the text (at most 255 bytes)
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "definitions/fieldtypes.h"
#include "engine/bytes.h"
#include "engine/fileops.h"
#include "engine/vardeb.h"
#include "platform/fileio/file.h"
#include "platform/rtl/errors.h"

namespace svfuzz {

using Bytes = std::vector<uint8_t>;
inline const char* const kExts[] = {".svi", ".svd", ".blb", ".sa1", ".sa2", ".sb1", ".sb2"};

inline Bytes Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
inline void Spill(const std::string& path, const Bytes& b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A folder of this process, removed at exit.
class Scratch {
public:
    Scratch() {
        char tmpl[] = "/tmp/svfuzz-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        dir_ = tmpl;
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string File(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

// Items(Id A, Code I, Name S20, Amount F, Note M), index 0 on Code, index 1
// on Name, 40 records, 4 deleted, every fifth with a memo of two blocks.
struct Template {
    Scratch scratch;
    std::map<std::string, Bytes> files;
    int32_t codeOffset = 0, nameOffset = 0, noteOffset = 0, recordSize = 0;

    static void Record(sv::engine::TSVVardeb& t, int32_t code) {
        uint8_t* cur = t.Buffer(sv::engine::TSVRecBase::kCurrent);
        t.InitRecord(cur);
        cur[1] = 1;
        sv::engine::PutI32(cur + t.Defs().Fields[1].Offset, code);
        cur[2] = 1;
        const std::string name = "name" + std::to_string(code);
        std::memcpy(cur + t.Defs().Fields[2].Offset, name.c_str(), name.size() + 1);
    }
    static void Note(sv::engine::TSVVardeb& t, int32_t recordNo, std::size_t size) {
        uint8_t* cur = t.Buffer(sv::engine::TSVRecBase::kCurrent);
        const int32_t token = t.AccessBlob(0, 4, recordNo, 0, 0, cur);
        Bytes text(size, 'm');
        t.AccessBlob(2, 4, 0, static_cast<int32_t>(text.size()), token, text.data());
    }

    Template() {
        const std::string path = scratch.File("items.svi");
        sv::TSVFieldList fl;
        fl.AddField(true, 0, "Id", 'A', 0, 0, false, "", "", "");
        fl.AddField(true, 0, "Code", 'I', 0, 0, false, "", "", "");
        fl.AddField(true, 0, "Name", 'S', 20, 0, false, "", "", "");
        fl.AddField(true, 0, "Amount", 'F', 0, 0, false, "", "", "");
        fl.AddField(true, 0, "Note", 'M', 0, 0, false, "", "", "");
        sv::TSVIndexList il;
        il.AddIndex(true, 0, "", sv::TFieldNumberList{1});
        il.AddIndex(true, 0, "ByName", sv::TFieldNumberList{2});
        sv::engine::WriteTableInfo(path, fl, il);
        sv::engine::TSVVardeb t;
        if (t.Open(path, sv::io::kShareRWDenyWrite) != 0) std::abort();
        for (int32_t code = 1; code <= 40; ++code) {
            Record(t, code * 10);
            if (code % 5 == 0) Note(t, -1, 700);
            t.InsertRecord();
        }
        for (int32_t code : {30, 70, 150, 330}) {
            if (t.SeekKey({std::to_string(code)}, 0)) t.DeleteCurrent();
        }
        t.Close();
        for (const char* ext : kExts) files[ext] = Slurp(sv::io::ChangeFileExt(path, ext));
    }
};

inline Template& TheTemplate() {
    static Template t;
    return t;
}

// Runs Op; an engine exception with a message is an acceptable answer.
template <class F>
std::string Tolerate(const char* what, F&& op) {
    try {
        op();
    } catch (const sv::rtl::Exception& e) {
        if (e.Message().empty()) return std::string(what) + ": engine error without a message\n";
    } catch (const std::exception& e) {
        return std::string(what) + ": non-engine exception: " + e.what() + "\n";
    }
    return {};
}

inline std::string DriveTable(const std::string& path, int32_t mode) {
    using sv::engine::TSVVardeb;
    std::string broken;
    TSVVardeb t;
    const int32_t rc = t.Open(path, mode);
    if (rc > 0 || rc < sv::engine::kOpenPositionFailed) return "open answered " + std::to_string(rc) + "\n";
    if (rc < 0) return t.IsOpen() ? "a failed open left the table open\n" : "";
    auto readNote = [&] {
        uint8_t* cur = t.Buffer(sv::engine::TSVRecBase::kCurrent);
        for (int32_t f = 0; f < t.FieldCount(); ++f) {
            if (!sv::IsBlobType(t.Defs().Fields[f].TypeChar)) continue;
            const int32_t token = t.AccessBlob(0, f, t.CurrentRecord(), 0, 0, cur);
            if (token <= 0) continue;
            const int32_t size = t.AccessBlob(4, f, 0, 0, token, nullptr);
            Bytes buf(static_cast<std::size_t>(std::min(std::max(size, 0), 1 << 20)));
            t.AccessBlob(1, f, 0, static_cast<int32_t>(buf.size()), token, buf.data());
        }
    };
    broken += Tolerate("walk", [&] {
        int steps = 0;
        for (t.GoFirst(); !t.NoCurrentRecord() && !t.Eof() && ++steps < 2000; t.GoNext()) {
            readNote();
            if (t.CurrentRecord() == t.LastInRange()) break;
        }
    });
    broken += Tolerate("walk back", [&] {
        int steps = 0;
        for (t.GoLast(); !t.NoCurrentRecord() && !t.Bof() && ++steps < 2000; t.GoPrior()) {
        }
    });
    for (int32_t i = 0; i < std::min(t.IndexCount(), 3); ++i) {
        broken += Tolerate("seek", [&] {
            t.ChangeIndex(i);
            t.SeekKey({"100"}, 0);
            t.SeekNearest({"name2"}, 1);
            t.MoveToPosition(7);
        });
    }
    if (mode != sv::io::kShareReadDenyNone) {
        broken += Tolerate("insert", [&] {
            t.ChangeIndex(0);
            uint8_t* cur = t.Buffer(sv::engine::TSVRecBase::kCurrent);
            t.InitRecord(cur);
            if (t.FieldCount() > 1 && t.Defs().Fields[1].TypeChar == 'I') {
                cur[1] = 1;
                sv::engine::PutI32(cur + t.Defs().Fields[1].Offset, 4242);
            }
            t.InsertRecord();
        });
        broken += Tolerate("edit", [&] {
            if (t.GoFirst() >= 0 && !t.NoCurrentRecord()) {
                t.BeginEdit();
                t.PostEdit();
            }
        });
        broken += Tolerate("delete", [&] {
            if (t.GoLast() >= 0 && !t.NoCurrentRecord()) t.DeleteCurrent();
        });
    }
    broken += Tolerate("close", [&] { t.Close(); });
    return broken;
}

inline std::string OpenTableEntry(const uint8_t* data, std::size_t size) {
    Template& tpl = TheTemplate();
    std::map<std::string, Bytes> files = tpl.files;
    std::size_t at = 0;
    while (at + 4 <= size) {
        Bytes& f = files[kExts[data[at] % 7]];
        const std::size_t offset = (data[at + 1] | std::size_t{data[at + 2]} << 8) % (f.size() + 1);
        const std::size_t len = data[at + 3];
        at += 4;
        if (len == 0) {
            f.resize(offset);
            continue;
        }
        const std::size_t n = std::min(len, size - at);
        if (f.size() < offset + n) f.resize(offset + n);
        std::memcpy(f.data() + offset, data + at, n);
        at += n;
    }
    const std::string path = tpl.scratch.File("case.svi");
    for (const auto& [ext, bytes] : files) Spill(sv::io::ChangeFileExt(path, ext), bytes);
    return DriveTable(path, sv::io::kShareReadDenyNone) + DriveTable(path, sv::io::kShareRWDenyWrite);
}

inline std::string FieldEntry(const uint8_t* data, std::size_t size) {
    if (size < 2) return {};
    static const char kLetters[] = "XBCDFIRSALGME";
    const int pick = data[0] % 14;
    const char letter = pick == 13 ? static_cast<char>(data[1]) : kLetters[pick];
    int maxLen = letter == 'S' ? 1 + data[1] : sv::GetFieldSize(letter);
    if (maxLen <= 0) maxLen = 1 + data[1] % 16;
    const std::string text(reinterpret_cast<const char*>(data + 2), std::min<std::size_t>(size - 2, 255));
    Bytes dest(static_cast<std::size_t>(maxLen), 0xCC);
    uint8_t status = 7;
    std::string broken = Tolerate("StringToSVField", [&] {
        sv::StringToSVField(&status, dest.data(), sv::rtl::ShortString(text), letter, maxLen);
    });
    if (status != 0 && status != 1) broken += "status byte " + std::to_string(status) + "\n";
    return broken;
}

}  // namespace svfuzz
