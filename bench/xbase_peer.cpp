// Xbase64 as a peer: a DBF file with two NDX indexes, the closest kind of
// system to the engine (a record file plus separate index files, no journal).
// DBF has no binary float or date-time column: Value and When are numeric
// fields N(18,6) and N(16,6), which hold the test values exactly.
// Record locking is switched off, as the engine's table is opened exclusive.
#include <xbase64/xbase64.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "peer.h"

namespace svbench {
namespace {

enum Field : xbShort { kId = 0, kName = 1, kValue = 2, kWhen = 3 };

void Check(xbShort rc, const char* what) {
    if (rc != XB_NO_ERROR) throw std::runtime_error(std::string("xbase64: ") + what + ": " + std::to_string(rc));
}

class XbasePeer final : public Peer {
public:
    XbasePeer() : dbf_(&xb_), byId_(&dbf_), byName_(&dbf_) {}
    ~XbasePeer() override { CloseTable(); }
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
        Check(dbf_.CreateDatabase(path_.c_str(), schema, XB_OVERLAY), "create dbf");
        dbf_.AutoLockOff();
        Check(byId_.CreateIndex(idPath_.c_str(), "ID", XB_UNIQUE, XB_OVERLAY), "create id index");
        Check(byName_.CreateIndex(namePath_.c_str(), "NAME", XB_NOT_UNIQUE, XB_OVERLAY), "create name index");
        open_ = true;
    }

    void BulkInsert(const std::vector<Row>& rows) override {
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
        int64_t n = 0;
        for (int32_t id : ids) {
            if (byId_.FindKey(static_cast<xbDouble>(id)) != XB_FOUND) continue;
            Check(dbf_.DeleteRecord(), "delete");
            ++n;
        }
        return n;
    }

    void CloseTable() override {
        if (open_) dbf_.CloseDatabase();
        open_ = false;
    }

    void OpenTable() override {
        Check(dbf_.OpenDatabase(path_.c_str()), "open dbf");
        dbf_.AutoLockOff();
        Check(byId_.OpenIndex(idPath_.c_str()), "open id index");
        Check(byName_.OpenIndex(namePath_.c_str()), "open name index");
        open_ = true;
        Check(byId_.GetFirstKey(), "first record");
    }

    int64_t Locate(double v) override {
        for (xbShort rc = dbf_.GetFirstRecord(); rc == XB_NO_ERROR; rc = dbf_.GetNextRecord())
            if (!dbf_.RecordDeleted() && std::fabs(dbf_.GetDoubleField(kValue) - v) < 1e-7)
                return dbf_.GetLongField(kId);
        return -1;
    }

private:
    // Debian's 3.1.2 build for 64-bit targets reads 4-byte file words into
    // 8-byte longs in places (DBF header fields, NDX node numbers), so on
    // amd64 AppendRecord seeks to garbage offsets (XB_SEEK_ERROR) and index
    // walks stop early. A three-record probe in a scratch table says so
    // before any figure is taken, instead of timing a library that fails.
    static void SelfCheck(const std::string& dir) {
        xbXBase xb;
        xbDbf dbf(&xb);
        xbNdx ix(&dbf);
        const std::string p = dir + "/probe.dbf", pi = dir + "/probe.ndx";
        xbSchema schema[] = {{"ID", XB_NUMERIC_FLD, 10, 0}, {"", 0, 0, 0}};
        Check(dbf.CreateDatabase(p.c_str(), schema, XB_OVERLAY), "probe create");
        Check(ix.CreateIndex(pi.c_str(), "ID", XB_UNIQUE, XB_OVERLAY), "probe index");
        std::string failure;
        for (long id : {3L, 1L, 2L}) {
            dbf.BlankRecord();
            dbf.PutLongField(static_cast<xbShort>(0), id);
            const xbShort rc = dbf.AppendRecord();
            if (rc != XB_NO_ERROR && failure.empty()) failure = "AppendRecord answered " + std::to_string(rc);
        }
        long walked = 0;
        for (xbShort rc = ix.GetFirstKey(); rc == XB_NO_ERROR; rc = ix.GetNextKey()) ++walked;
        if (failure.empty() && walked != 3) failure = "an index walk over 3 records visited " + std::to_string(walked);
        dbf.CloseDatabase();
        std::remove(p.c_str());
        std::remove(pi.c_str());
        if (!failure.empty())
            throw std::runtime_error("Xbase64 probe on a 3-record table: " + failure +
                                     " (library unusable on this platform)");
    }

    xbXBase xb_;
    xbDbf dbf_;
    xbNdx byId_;
    xbNdx byName_;
    std::string path_, idPath_, namePath_;
    bool open_ = false;
};

}  // namespace

std::unique_ptr<Peer> MakeXbasePeer() { return std::make_unique<XbasePeer>(); }

}  // namespace svbench
