// Xbase64 as a peer: a DBF file with two NDX indexes, the closest kind of
// system to the engine (a record file plus separate index files, no journal).
// DBF has no binary float or date-time column: Value and When are numeric
// fields N(18,6) and N(16,6), which hold the test values exactly.
// Record locking is switched off, as the engine's table is opened exclusive.
//
// Three faults of Debian's libxbase64 3.1.2 shape this file:
//
// 1. Its 4-byte readers (xbXBase::GetLong, GetULong, GetHBFULong) copy the
//    four file bytes into the low half of an uninitialised 8-byte long and
//    return all eight bytes. On an LP64 target every record count, header
//    length and NDX node number read from a file therefore carries stack
//    garbage in its upper half: AppendRecord seeks to such an offset and
//    fails (XB_SEEK_ERROR), NoOfRecords() is garbage, index walks stop, a
//    reopened index is refused. The library calls these helpers through its
//    PLT, so the definitions at the end of this file, linked into the
//    executable, take their place when the library is loaded; nothing else of
//    the library is replaced, and the probe in Create() fails if they are not
//    in effect.
// 2. xbDbf::CreateDatabase writes each 32-byte field descriptor as the first
//    18 bytes of its in-memory xbSchemaRec. On a 32-bit target those bytes
//    match the file layout; on LP64 the 8-byte Address pointer pushes
//    FieldLen and NoOfDecs past byte 18, so every field is stored with
//    length 0 and a reopened table reads empty fields. OpenDatabase reads the
//    descriptors correctly, so CreateTable() below writes the two bytes
//    itself between creating and reopening the file.
// 3. xbNdx::SplitINode (splitting a full interior NDX node) reads a local,
//    `offset`, that is only assigned when the incoming key does not land on
//    the first slot of the new node; in that case the right half of the node
//    is copied from a position chosen by stack residue and keys are lost or
//    duplicated. This is not a word-size fault and cannot be worked around
//    through the API. 4096-byte nodes (the largest the library offers; dBASE
//    uses 512) make interior splits about eight times rarer, and every figure
//    is taken on a table whose indexes are checked: the driver checks the
//    walks after the load, and the first close after a change walks both
//    indexes again (not timed), so a damaged index fails the peer instead of
//    being timed.
#include <xbase64/xbase64.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include "peer.h"

namespace svbench {
namespace {

enum Field : xbShort { kId = 0, kName = 1, kValue = 2, kWhen = 3 };

// The largest NDX node the library supports (XB_MAX_NDX_NODE_SIZE).
constexpr xbShort kNodeSize = 4096;

void Check(xbShort rc, const char* what) {
    if (rc != XB_NO_ERROR) throw std::runtime_error(std::string("xbase64: ") + what + ": " + std::to_string(rc));
}

// dBASE III field descriptors follow the 32-byte file header, 32 bytes each:
// name [0, 11), type at 11, a data address [12, 16) the library leaves 0,
// the field length at 16 and the decimal places at 17.
constexpr long kHeaderBytes = 32, kDescriptorBytes = 32, kLengthAt = 16;

// Creates the DBF at Path with Schema (closed by a null entry) and leaves it
// open in Dbf with correct field descriptors on disk (fault 2 above).
void CreateTable(xbDbf& dbf, const std::string& path, xbSchema* schema) {
    Check(dbf.CreateDatabase(path.c_str(), schema, XB_OVERLAY), "create dbf");
    Check(dbf.CloseDatabase(), "close new dbf");
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        for (long i = 0; f && schema[i].Type != 0; ++i) {
            const char bytes[2] = {static_cast<char>(schema[i].FieldLen), static_cast<char>(schema[i].NoOfDecs)};
            f.seekp(kHeaderBytes + i * kDescriptorBytes + kLengthAt);
            f.write(bytes, sizeof bytes);
        }
        f.flush();
        if (!f) throw std::runtime_error("xbase64: cannot write the field descriptors of " + path);
    }
    Check(dbf.OpenDatabase(path.c_str()), "open new dbf");
    dbf.AutoLockOff();
}

class XbasePeer final : public Peer {
public:
    XbasePeer() : dbf_(&xb_), byId_(&dbf_), byName_(&dbf_) {}
    ~XbasePeer() override {
        if (open_) dbf_.CloseDatabase();
    }
    std::string Name() const override { return "Xbase64"; }

    void Create(const std::string& dir) override {
        SelfCheck(dir);
        path_ = dir + "/bench.dbf";
        idPath_ = dir + "/bench_id.ndx";
        namePath_ = dir + "/bench_nm.ndx";
        xbSchema schema[] = {
            {"ID", XB_NUMERIC_FLD, 10, 0},
            {"NAME", XB_CHAR_FLD, 30, 0},
            {"VAL", XB_NUMERIC_FLD, 18, 6},
            {"DT", XB_NUMERIC_FLD, 16, 6},
            {"", 0, 0, 0},
        };
        CreateTable(dbf_, path_, schema);
        open_ = true;
        byId_.SetNodeSize(kNodeSize);
        byName_.SetNodeSize(kNodeSize);
        Check(byId_.CreateIndex(idPath_.c_str(), "ID", XB_UNIQUE, XB_OVERLAY), "create id index");
        Check(byName_.CreateIndex(namePath_.c_str(), "NAME", XB_NOT_UNIQUE, XB_OVERLAY), "create name index");
    }

    void BulkInsert(const std::vector<Row>& rows) override {
        changed_ = true;
        for (const Row& r : rows) {
            dbf_.BlankRecord();
            dbf_.PutLongField(kId, r.Id);
            dbf_.PutField(kName, r.Name.c_str());
            dbf_.PutDoubleField(kValue, r.Value);
            dbf_.PutDoubleField(kWhen, r.When);
            Check(dbf_.AppendRecord(), "append");
        }
    }

    int64_t PointLookups(const std::vector<int32_t>& ids) override {
        int64_t found = 0;
        for (int32_t id : ids)
            if (byId_.FindKey(static_cast<xbDouble>(id)) == XB_FOUND && dbf_.GetLongField(kId) == id) ++found;
        return found;
    }

    int64_t WalkPrimary() override {
        int64_t n = 0;
        long last = LONG_MIN;
        for (xbShort rc = byId_.GetFirstKey(); rc == XB_NO_ERROR; rc = byId_.GetNextKey()) {
            if (dbf_.RecordDeleted()) continue;
            const long id = dbf_.GetLongField(kId);
            if (id <= last) throw std::runtime_error("xbase64: primary walk out of order");
            last = id;
            ++n;
        }
        return n;
    }

    int64_t WalkSecondary() override {
        int64_t n = 0;
        std::string last;
        char buf[64];
        for (xbShort rc = byName_.GetFirstKey(); rc == XB_NO_ERROR; rc = byName_.GetNextKey()) {
            if (dbf_.RecordDeleted()) continue;
            dbf_.GetField(kName, buf);
            if (last.compare(buf) > 0) throw std::runtime_error("xbase64: secondary walk out of order");
            last.assign(buf);
            ++n;
        }
        return n;
    }

    int64_t RangeWalk(int32_t lo, int32_t hi) override {
        int64_t n = 0;
        xbShort rc = byId_.FindKey(static_cast<xbDouble>(lo));
        if (rc != XB_FOUND && rc != XB_NOT_FOUND) return 0;
        for (; rc == XB_FOUND || rc == XB_NOT_FOUND || rc == XB_NO_ERROR; rc = byId_.GetNextKey()) {
            const long id = dbf_.GetLongField(kId);
            if (id > hi) break;
            if (id >= lo && !dbf_.RecordDeleted()) ++n;
        }
        return n;
    }

    int64_t UpdateValue(const std::vector<int32_t>& ids, double delta) override {
        changed_ = true;
        int64_t n = 0;
        for (int32_t id : ids) {
            if (byId_.FindKey(static_cast<xbDouble>(id)) != XB_FOUND) continue;
            dbf_.PutDoubleField(kValue, dbf_.GetDoubleField(kValue) + delta);
            Check(dbf_.PutRecord(dbf_.GetCurRecNo()), "put record");
            ++n;
        }
        return n;
    }

    int64_t UpdateName(const std::vector<int32_t>& ids, const std::vector<std::string>& newNames) override {
        changed_ = true;
        int64_t n = 0;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (byId_.FindKey(static_cast<xbDouble>(ids[i])) != XB_FOUND) continue;
            dbf_.PutField(kName, newNames[i].c_str());
            Check(dbf_.PutRecord(dbf_.GetCurRecNo()), "put record");
            ++n;
        }
        return n;
    }

    int64_t Delete(const std::vector<int32_t>& ids) override {
        changed_ = true;
        int64_t n = 0;
        for (int32_t id : ids) {
            if (byId_.FindKey(static_cast<xbDouble>(id)) != XB_FOUND) continue;
            Check(dbf_.DeleteRecord(), "delete");
            ++n;
        }
        return n;
    }

    void CloseTable() override {
        if (!open_) return;
        if (changed_) {
            changed_ = false;
            VerifyIndexes();
        }
        dbf_.CloseDatabase();
        open_ = false;
    }

    void OpenTable() override {
        Check(dbf_.OpenDatabase(path_.c_str()), "open dbf");
        open_ = true;
        dbf_.AutoLockOff();
        byId_.SetNodeSize(kNodeSize);
        byName_.SetNodeSize(kNodeSize);
        Check(byId_.OpenIndex(idPath_.c_str()), "open id index");
        Check(byName_.OpenIndex(namePath_.c_str()), "open name index");
        Check(byId_.GetFirstKey(), "first record");
    }

    int64_t Locate(double v) override {
        for (xbShort rc = dbf_.GetFirstRecord(); rc == XB_NO_ERROR; rc = dbf_.GetNextRecord())
            if (!dbf_.RecordDeleted() && std::fabs(dbf_.GetDoubleField(kValue) - v) < 1e-7)
                return dbf_.GetLongField(kId);
        return -1;
    }

private:
    // Both indexes must hold one entry per record (a mark-deleted record keeps
    // its keys) in ascending key order; see fault 3 above.
    void VerifyIndexes() {
        const long records = dbf_.NoOfRecords();
        char buf[64];
        long n = 0;
        long lastId = LONG_MIN;
        for (xbShort rc = byId_.GetFirstKey(); rc == XB_NO_ERROR; rc = byId_.GetNextKey(), ++n) {
            const long id = dbf_.GetLongField(kId);
            if (id <= lastId) throw std::runtime_error("xbase64: id index out of order after changes");
            lastId = id;
        }
        if (n != records)
            throw std::runtime_error("xbase64: id index holds " + std::to_string(n) + " keys for " +
                                     std::to_string(records) + " records after changes");
        n = 0;
        std::string lastName;
        for (xbShort rc = byName_.GetFirstKey(); rc == XB_NO_ERROR; rc = byName_.GetNextKey(), ++n) {
            dbf_.GetField(kName, buf);
            if (lastName.compare(buf) > 0) throw std::runtime_error("xbase64: name index out of order after changes");
            lastName.assign(buf);
        }
        if (n != records)
            throw std::runtime_error("xbase64: name index holds " + std::to_string(n) + " keys for " +
                                     std::to_string(records) + " records after changes");
    }

    // A three-record table, closed and reopened: says before any figure is
    // taken whether faults 1 and 2 are worked around (the 4-byte readers at
    // the end of this file are the ones the library uses, the descriptors
    // read back).
    static void SelfCheck(const std::string& dir) {
        const std::string p = dir + "/probe.dbf", pi = dir + "/probe.ndx";
        std::string failure;
        {
            xbXBase xb;
            xbDbf dbf(&xb);
            xbNdx ix(&dbf);
            xbSchema schema[] = {{"ID", XB_NUMERIC_FLD, 10, 0}, {"", 0, 0, 0}};
            CreateTable(dbf, p, schema);
            Check(ix.CreateIndex(pi.c_str(), "ID", XB_UNIQUE, XB_OVERLAY), "probe index");
            for (long id : {3L, 1L, 2L}) {
                dbf.BlankRecord();
                dbf.PutLongField(static_cast<xbShort>(0), id);
                const xbShort rc = dbf.AppendRecord();
                if (rc != XB_NO_ERROR && failure.empty()) failure = "AppendRecord answered " + std::to_string(rc);
            }
            dbf.CloseDatabase();
            if (failure.empty() && dbf.OpenDatabase(p.c_str()) != XB_NO_ERROR) failure = "reopening the dbf failed";
            if (failure.empty()) {
                dbf.AutoLockOff();
                const xbShort rc = ix.OpenIndex(pi.c_str());
                if (rc != XB_NO_ERROR) failure = "reopening the index answered " + std::to_string(rc);
            }
            if (failure.empty() && dbf.NoOfRecords() != 3)
                failure = "NoOfRecords() answered " + std::to_string(dbf.NoOfRecords());
            long walked = 0;
            for (xbShort rc = failure.empty() ? ix.GetFirstKey() : XB_EOF; rc == XB_NO_ERROR; rc = ix.GetNextKey())
                if (dbf.GetLongField(static_cast<xbShort>(0)) != ++walked) {
                    failure = "the index walk is out of order";
                    break;
                }
            if (failure.empty() && walked != 3) failure = "an index walk over 3 records visited " + std::to_string(walked);
            dbf.CloseDatabase();
        }
        std::remove(p.c_str());
        std::remove(pi.c_str());
        if (!failure.empty())
            throw std::runtime_error("Xbase64 probe on a 3-record table: " + failure +
                                     " (see the faults listed in xbase_peer.cpp)");
    }

    xbXBase xb_;
    xbDbf dbf_;
    xbNdx byId_;
    xbNdx byName_;
    std::string path_, idPath_, namePath_;
    bool open_ = false;
    bool changed_ = false;  // since the indexes were last verified
};

// A 4-byte file word, little- or big-endian as Little says.
uint32_t ReadWord(const char* p, bool little) {
    unsigned char b[4];
    std::memcpy(b, p, sizeof b);
    if (little)
        return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
               static_cast<uint32_t>(b[3]) << 24;
    return static_cast<uint32_t>(b[3]) | static_cast<uint32_t>(b[2]) << 8 | static_cast<uint32_t>(b[1]) << 16 |
           static_cast<uint32_t>(b[0]) << 24;
}

}  // namespace

std::unique_ptr<Peer> MakeXbasePeer() { return std::make_unique<XbasePeer>(); }

}  // namespace svbench

// The library's own 4-byte readers, corrected (fault 1 above). The contract
// is the library's: GetLong and GetULong decode a little-endian file word
// (the DBF and NDX byte order), GetHBFULong a high-byte-first one; all are
// 32-bit values, sign- or zero-extended, whatever the host's byte order.
xbLong xbXBase::GetLong(const char* p) { return static_cast<int32_t>(svbench::ReadWord(p, true)); }
xbULong xbXBase::GetULong(const char* p) { return svbench::ReadWord(p, true); }
xbULong xbXBase::GetHBFULong(const char* p) { return svbench::ReadWord(p, false); }
