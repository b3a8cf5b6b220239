// SQLite as a peer: the same columns, INTEGER PRIMARY KEY (the rowid tree)
// and a secondary index on the name; prepared statements throughout.
// synchronous=OFF and journal_mode=OFF, so that neither side syncs (the
// engine has no journal). Bulk load in one transaction; every other change
// is its own statement in autocommit, as the engine writes each change
// through at once.
#include <sqlite3.h>

#include <stdexcept>
#include <string>

#include "peer.h"

namespace svbench {
namespace {

// Runs the benchmark's workloads on one SQLite file through the Peer interface. Create sets the
// path and opens the database, so it must come first; CloseTable and OpenTable then close and
// reopen the same file. Each workload method prepares its own Stmt, which is finalized on leaving
// the method, even by an exception, so no statement is left when the connection closes. The
// methods return counts or a key for the caller to compare, and failures in preparing, opening or
// changing data are thrown as runtime_error.
class Stmt {
public:
    // On failure SQLite leaves the handle null, so nothing leaks although the destructor does not
    // run after a throwing constructor.
    Stmt(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("sqlite prepare: ") + sqlite3_errmsg(db));
    }
    ~Stmt() { sqlite3_finalize(s_); }
    // A copy would finalize the same handle twice.
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    sqlite3_stmt* get() const { return s_; }
    // Runs to completion a statement that returns no rows.
    void Exec() {
        const int rc = sqlite3_step(s_);
        // Reset before the check, so the statement can be bound and run again whatever the
        // outcome; rc has already kept the result. Bindings survive a reset.
        sqlite3_reset(s_);
        if (rc != SQLITE_DONE) throw std::runtime_error("sqlite step failed");
    }

private:
    sqlite3_stmt* s_ = nullptr;
};

class SqlitePeer final : public Peer {
public:
    ~SqlitePeer() override { CloseTable(); }
    std::string Name() const override { return "SQLite"; }

    // The index exists before any row does, so the bulk load pays for keeping it up to date. A
    // table t already in the file would make this throw.
    void Create(const std::string& dir) override {
        path_ = dir + "/bench.sqlite";
        OpenDatabase();
        Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT NOT NULL, val REAL, dt REAL)");
        Exec("CREATE INDEX t_name ON t(name)");
    }

    void BulkInsert(const std::vector<Row>& rows) override {
        Stmt ins(db_, "INSERT INTO t(id, name, val, dt) VALUES (?, ?, ?, ?)");
        // Without the explicit transaction each insert would commit on its own.
        Exec("BEGIN");
        for (const Row& r : rows) {
            sqlite3_bind_int(ins.get(), 1, r.Id);
            // SQLITE_STATIC means SQLite keeps the pointer and makes no copy. The string belongs
            // to rows, which stays unchanged until the statement has run.
            sqlite3_bind_text(ins.get(), 2, r.Name.data(), static_cast<int>(r.Name.size()), SQLITE_STATIC);
            sqlite3_bind_double(ins.get(), 3, r.Value);
            sqlite3_bind_double(ins.get(), 4, r.When);
            ins.Exec();
        }
        Exec("COMMIT");
    }

    int64_t PointLookups(const std::vector<int32_t>& ids) override {
        Stmt q(db_, "SELECT id, name, val, dt FROM t WHERE id = ?");
        int64_t found = 0;
        for (int32_t id : ids) {
            sqlite3_bind_int(q.get(), 1, id);
            if (sqlite3_step(q.get()) == SQLITE_ROW && sqlite3_column_int(q.get(), 0) == id) ++found;
            // Needed before the next bind, which SQLite refuses on a statement that still stands
            // on a row.
            sqlite3_reset(q.get());
        }
        return found;
    }

    int64_t WalkPrimary() override {
        Stmt q(db_, "SELECT id, name, val, dt FROM t ORDER BY id");
        int64_t n = 0;
        // The lowest possible start lets the first key pass; after that an equal key is an error
        // too, as a primary key cannot repeat.
        int64_t last = INT64_MIN;
        while (sqlite3_step(q.get()) == SQLITE_ROW) {
            const int64_t id = sqlite3_column_int64(q.get(), 0);
            if (id <= last) throw std::runtime_error("sqlite: primary walk out of order");
            last = id;
            ++n;
        }
        return n;
    }

    int64_t WalkSecondary() override {
        // INDEXED BY makes the preparation fail if the index cannot be used, so the walk cannot
        // quietly become a table scan with a sort.
        Stmt q(db_, "SELECT id, name, val, dt FROM t INDEXED BY t_name ORDER BY name");
        int64_t n = 0;
        std::string last;
        while (sqlite3_step(q.get()) == SQLITE_ROW) {
            const char* name = reinterpret_cast<const char*>(sqlite3_column_text(q.get(), 1));
            // Equal names are allowed, since the index is not unique. Both this comparison and
            // SQLite's default collation go by bytes.
            if (last.compare(name) > 0) throw std::runtime_error("sqlite: secondary walk out of order");
            // Copied because the column's text is valid only until the next step.
            last.assign(name);
            ++n;
        }
        return n;
    }

    int64_t RangeWalk(int32_t lo, int32_t hi) override {
        // BETWEEN includes both ends: 10 to 12 gives up to three rows, and lo above hi gives none.
        Stmt q(db_, "SELECT id, name, val, dt FROM t WHERE id BETWEEN ? AND ? ORDER BY id");
        sqlite3_bind_int(q.get(), 1, lo);
        sqlite3_bind_int(q.get(), 2, hi);
        int64_t n = 0;
        while (sqlite3_step(q.get()) == SQLITE_ROW) ++n;
        return n;
    }

    int64_t UpdateValue(const std::vector<int32_t>& ids, double delta) override {
        Stmt u(db_, "UPDATE t SET val = val + ? WHERE id = ?");
        int64_t n = 0;
        for (int32_t id : ids) {
            sqlite3_bind_double(u.get(), 1, delta);
            sqlite3_bind_int(u.get(), 2, id);
            u.Exec();
            // Adds 1 for a key that exists and 0 for one that does not, so the sum tells the
            // caller how many records were found.
            n += sqlite3_changes(db_);
        }
        return n;
    }

    int64_t UpdateName(const std::vector<int32_t>& ids, const std::vector<std::string>& newNames) override {
        Stmt u(db_, "UPDATE t SET name = ? WHERE id = ?");
        int64_t n = 0;
        // The lists are paired by position, so newNames must be at least as long as ids.
        for (std::size_t i = 0; i < ids.size(); ++i) {
            sqlite3_bind_text(u.get(), 1, newNames[i].data(), static_cast<int>(newNames[i].size()), SQLITE_STATIC);
            sqlite3_bind_int(u.get(), 2, ids[i]);
            u.Exec();
            n += sqlite3_changes(db_);
        }
        return n;
    }

    int64_t Delete(const std::vector<int32_t>& ids) override {
        Stmt d(db_, "DELETE FROM t WHERE id = ?");
        int64_t n = 0;
        for (int32_t id : ids) {
            sqlite3_bind_int(d.get(), 1, id);
            d.Exec();
            // A key listed twice counts once, because its second delete changes no row.
            n += sqlite3_changes(db_);
        }
        return n;
    }

    void CloseTable() override {
        if (db_) sqlite3_close(db_);
        // Null marks the table as closed, so the destructor may call this again after an explicit
        // close.
        db_ = nullptr;
    }

    // SQLite opens lazily: the open counts until the schema is read and the
    // first row of the table is in hand, as the engine's open ends on the
    // first record.
    void OpenTable() override {
        // Overwrites db_, so the table must have been closed before.
        OpenDatabase();
        Stmt first(db_, "SELECT id, name, val, dt FROM t ORDER BY id LIMIT 1");
        sqlite3_step(first.get());
    }

    // No index covers val, so SQLite scans the table up to the first match. The comparison is
    // exact, so v must equal the stored double; -1 means no row was found.
    int64_t Locate(double v) override {
        Stmt q(db_, "SELECT id FROM t WHERE val = ? LIMIT 1");
        sqlite3_bind_double(q.get(), 1, v);
        return sqlite3_step(q.get()) == SQLITE_ROW ? sqlite3_column_int64(q.get(), 0) : -1;
    }

private:
    void OpenDatabase() {
        if (sqlite3_open(path_.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("sqlite: open failed");
        // Both settings belong to the connection and not to the file, so they are repeated at each
        // open.
        Exec("PRAGMA synchronous=OFF");
        Exec("PRAGMA journal_mode=OFF");
    }
    void Exec(const char* sql) {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            // The message is copied before it is freed; SQLite allocated it, so sqlite3_free must
            // release it.
            std::string msg = err ? err : "?";
            sqlite3_free(err);
            throw std::runtime_error("sqlite: " + msg + " in " + sql);
        }
    }

    std::string path_;
    sqlite3* db_ = nullptr;
};

}  // namespace

std::unique_ptr<Peer> MakeSqlitePeer() { return std::make_unique<SqlitePeer>(); }

}  // namespace svbench
