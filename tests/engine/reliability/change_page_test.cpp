// The change page is owned like its table and never trusted blindly: a page
// someone spoiled (cut, a far pause, an odd sequence, a removal mark, another
// owner, a wider mode) neither crashes nor holds up the writer, and readers
// still see every change; a reader believes the page only while the table's
// writer marks its changes there; a writer killed or stopped in a change
// holds readers back only briefly; forked children and other users leave
// the page and the table's share locks to their owners; the write a killed
// writer left in flight is finished only where it had begun.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "engine/sharedchanges.h"
#include "support/files.h"
#include "engine/support/table_support.h"
#include "engine/vardeb.h"

using namespace sv::engine;
using namespace svtest;

namespace {

constexpr int32_t kWrite = 34, kRead = 64;
constexpr int kStart = 50;

// The page's fields as the engine lays them out.
struct RawPage {
    std::atomic<uint64_t> Sequence;
    std::atomic<uint64_t> PauseRequest;
    std::atomic<uint32_t> Removed;
    uint32_t Unused;
    std::atomic<uint64_t> WriterSign;
    unsigned char Ring[4096 - 32];
    // The write in flight.
    std::atomic<uint64_t> InFlightSequence;
    uint64_t Device, Inode;
    int64_t BirthNs;
    uint64_t Offset;
    uint32_t Length, Unused2;
    unsigned char Bytes[TSharedChanges::kMostInFlight];
};
static_assert(sizeof(RawPage) == TSharedChanges::kPageBytes && offsetof(RawPage, InFlightSequence) == 4096);

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// A child process that runs Body; Body can tell the parent a byte through
// Say and wait for one through Hear.
class Child {
public:
    explicit Child(const std::function<int(Child&)>& body) {
        if (::pipe(toParent_) != 0 || ::pipe(toChild_) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(toParent_[0]);
            ::close(toChild_[1]);
            int rc = 99;
            try {
                rc = body(*this);
            } catch (...) {
                rc = 98;
            }
            ::_exit(rc);
        }
        ::close(toParent_[1]);
        ::close(toChild_[0]);
    }
    ~Child() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
        ::close(toParent_[0]);
        ::close(toChild_[1]);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // In the child.
    void Say(char c) { (void)!::write(toParent_[1], &c, 1); }
    char Hear() {
        char c = 0;
        return ::read(toChild_[0], &c, 1) == 1 ? c : 0;
    }
    // In the parent.
    char Heard() {
        char c = 0;
        return ::read(toParent_[0], &c, 1) == 1 ? c : 0;
    }
    void Tell(char c) { (void)!::write(toChild_[1], &c, 1); }
    pid_t Pid() const { return pid_; }
    int Wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }

private:
    int toParent_[2] = {-1, -1}, toChild_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool reaped_ = false;
};

class ChangePageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::chmod(dir_.path().c_str(), 0755);
        path_ = dir_ / "t.svi";
        CreateTable(path_, {{"CODE", 'I'}, {"NAME", 'S', 20}}, {{0}, {1}});
        TSVVardeb t;
        ASSERT_EQ(t.Open(path_, kWrite), 0);
        for (int32_t code = 1; code <= kStart; ++code) Rec(t).Int(0, code).Str(1, "n" + std::to_string(code)).Insert();
        t.Close();
        TSharedChanges::ReleaseIdle();
        const sv::io::File info = sv::io::File::Open(path_, sv::io::Access::Read);
        shm_ = "/dev/shm" + TSharedChanges::NameFor(info);
    }
    void TearDown() override { TSharedChanges::ReleaseIdle(); }

    // Makes the page file by hand, as another process could have left it.
    void PlantPage(std::size_t size, mode_t mode, const std::function<void(RawPage&)>& spoil = {}) {
        ::unlink(shm_.c_str());
        const int fd = ::open(shm_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        ASSERT_EQ(::fchmod(fd, mode), 0);
        if (spoil && size >= sizeof(RawPage)) {
            void* map = ::mmap(nullptr, sizeof(RawPage), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            ASSERT_NE(map, MAP_FAILED);
            spoil(*static_cast<RawPage*>(map));
            ::munmap(map, sizeof(RawPage));
        }
        ::close(fd);
    }
    // Spoils the page the opens use now.
    void Spoil(const std::function<void(RawPage&)>& spoil) {
        const int fd = ::open(shm_.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        void* map = ::mmap(nullptr, sizeof(RawPage), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ASSERT_NE(map, MAP_FAILED);
        spoil(*static_cast<RawPage*>(map));
        ::munmap(map, sizeof(RawPage));
        ::close(fd);
    }

    int32_t Walked(TSVVardeb& r) {
        int32_t n = 0;
        for (r.First(); !r.Eof() && !r.NoCurrentRecord() && n < 100000; r.Next()) ++n;
        return n;
    }

    TempDir dir_;
    std::string path_, shm_;
};

struct SpoiltCase {
    const char* name;
    std::size_t size;
    mode_t mode;
    uid_t owner;  // -1: this process's
    std::function<void(RawPage&)> spoil;
};

// Whatever was left under the page's name, the writer's changes reach the
// reader, the writer is never held a second at one change, and the page
// that serves is owned like the table.
TEST_F(ChangePageTest, ASpoiltPageNeitherHoldsTheWriterNorHidesItsChanges) {
    const SpoiltCase cases[] = {
        {"cut to nothing", 0, 0644, static_cast<uid_t>(-1), {}},
        {"twice the size", 2 * TSharedChanges::kPageBytes, 0644, static_cast<uid_t>(-1), {}},
        {"a pause far ahead", TSharedChanges::kPageBytes, 0644, static_cast<uid_t>(-1),
         [](RawPage& p) { p.PauseRequest = (uint64_t{7} << 32) | 0xFFFFFFFFu; }},
        {"an odd sequence", TSharedChanges::kPageBytes, 0644, static_cast<uid_t>(-1), [](RawPage& p) { p.Sequence = 41; }},
        {"a removal mark", TSharedChanges::kPageBytes, 0644, static_cast<uid_t>(-1), [](RawPage& p) { p.Removed = 1; }},
        {"a stranger's sign", TSharedChanges::kPageBytes, 0644, static_cast<uid_t>(-1), [](RawPage& p) { p.WriterSign = 12345; }},
        {"writable by all", TSharedChanges::kPageBytes, 0666, static_cast<uid_t>(-1), {}},
        {"another owner", TSharedChanges::kPageBytes, 0644, 54321, {}},
    };
    for (const SpoiltCase& c : cases) {
        SCOPED_TRACE(c.name);
        TSharedChanges::ReleaseIdle();
        PlantPage(c.size, c.mode, c.spoil);
        if (c.owner != static_cast<uid_t>(-1) && ::geteuid() == 0) {
            ASSERT_EQ(::chown(shm_.c_str(), c.owner, -1), 0);
        }

        TSVVardeb r, w;
        ASSERT_EQ(r.Open(path_, kRead), 0);
        ASSERT_EQ(r.LiveRecordCount(), kStart);
        ASSERT_EQ(w.Open(path_, kWrite), 0);
        double longest = 0;
        const auto start = Clock::now();
        for (int32_t code = 1000; code < 1020; ++code) {
            const auto one = Clock::now();
            Rec(w).Int(0, code).Str(1, "new").Insert();
            longest = std::max(longest, Seconds(one));
        }
        EXPECT_LT(longest, 1.5);
        EXPECT_LT(Seconds(start), 3.0);
        // A reader of a page the writer does not mark looks again shortly.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(r.LiveRecordCount(), kStart + 20);
        EXPECT_EQ(Walked(r), kStart + 20);
        ASSERT_TRUE(w.SeekKey({"1005"}, 0));
        w.DeleteCurrent();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(Walked(r), kStart + 19);
        w.Close();
        r.Close();
        struct stat st {};
        if (::stat(shm_.c_str(), &st) == 0 && st.st_size == static_cast<off_t>(TSharedChanges::kPageBytes) && st.st_uid == ::geteuid()) {
            EXPECT_EQ(st.st_mode & 0777, 0644u) << "a page that serves is no more writable than the table";
        }
        // Back to fifty for the next case.
        TSVVardeb clean;
        ASSERT_EQ(clean.Open(path_, kWrite), 0);
        for (int32_t code = 1000; code < 1020; ++code)
            if (clean.SeekKey({std::to_string(code)}, 0)) clean.DeleteCurrent();
        clean.Close();
    }
}

// The page spoilt while both have it open: an odd sequence is mended by the
// writer's next change, a far pause holds it at most a second, once.
TEST_F(ChangePageTest, APageSpoiltWhileInUseHoldsNothingUpForLong) {
    TSVVardeb r, w;
    ASSERT_EQ(r.Open(path_, kRead), 0);
    ASSERT_EQ(w.Open(path_, kWrite), 0);
    Spoil([](RawPage& p) {
        p.Sequence.fetch_add(1);
        p.PauseRequest = (uint64_t{9} << 32) | 0xFFFFFFFFu;
    });
    const auto start = Clock::now();
    for (int32_t code = 1000; code < 1050; ++code) Rec(w).Int(0, code).Str(1, "new").Insert();
    EXPECT_LT(Seconds(start), 2.5);
    const auto reads = Clock::now();
    EXPECT_EQ(r.LiveRecordCount(), kStart + 50);
    EXPECT_EQ(Walked(r), kStart + 50);
    EXPECT_LT(Seconds(reads), 2.0);
}

// A reader whose page the writer does not use (its name was removed and the
// writer took a fresh one) watches the files instead of waiting for a
// sequence that never moves.
TEST_F(ChangePageTest, AReaderOnAPageTheWriterDoesNotUseSeesItsChanges) {
    TSVVardeb r;
    ASSERT_EQ(r.Open(path_, kRead), 0);
    ASSERT_EQ(r.LiveRecordCount(), kStart);
    ASSERT_EQ(::unlink(shm_.c_str()), 0);
    TSVVardeb w;
    ASSERT_EQ(w.Open(path_, kWrite), 0);
    for (int32_t code = 1000; code < 1300; ++code) Rec(w).Int(0, code).Str(1, "new").Insert();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(r.LiveRecordCount(), kStart + 300);
    EXPECT_EQ(Walked(r), kStart + 300);
    r.Close();
    w.Close();
}

// Killed in a change, the writer leaves an odd sequence: readers read at
// full speed at once. Stopped in a change, it holds a reader's open only a
// few seconds, which then fails with the table-changed message.
TEST_F(ChangePageTest, AWriterKilledOrStoppedInAChangeHoldsReadersBackBriefly) {
    for (const bool kill : {true, false}) {
        SCOPED_TRACE(kill ? "killed" : "stopped");
        Child writer([&](Child& self) {
            TSVVardeb w;
            if (w.Open(path_, kWrite) != 0) return 1;
            sv::io::File info = sv::io::File::Open(path_, sv::io::Access::Read);
            TSharedChanges mine;
            if (!mine.Attach(info, true)) return 2;
            mine.BeginChange();  // and never ends it
            self.Say('r');
            for (;;) ::pause();
        });
        ASSERT_EQ(writer.Heard(), 'r');
        if (kill) {
            ::kill(writer.Pid(), SIGKILL);
            writer.Wait();
            const auto start = Clock::now();
            TSVVardeb r;
            ASSERT_EQ(r.Open(path_, kRead), 0);
            int32_t steps = 0;
            for (int round = 0; round < 20; ++round) steps += Walked(r);
            EXPECT_EQ(steps, 20 * kStart);
            EXPECT_LT(Seconds(start), 5.0) << "1,000 steps beside a dead writer's unfinished change";
        } else {
            ::kill(writer.Pid(), SIGSTOP);
            const auto start = Clock::now();
            TSVVardeb r;
            EXPECT_LT(r.Open(path_, kRead), 0);
            EXPECT_LT(Seconds(start), 10.0);
            EXPECT_NE(std::string(r.TableMessage().str()).find("changed in another program"), std::string::npos);
            ::kill(writer.Pid(), SIGKILL);
            ::kill(writer.Pid(), SIGCONT);
            writer.Wait();
        }
        // The next writer settles the change; readers read on.
        TSVVardeb w, r;
        ASSERT_EQ(w.Open(path_, kWrite), 0);
        ASSERT_EQ(r.Open(path_, kRead), 0);
        Rec(w).Int(0, 999).Str(1, "after").Insert();
        EXPECT_EQ(r.LiveRecordCount(), kStart + 1);
        ASSERT_TRUE(w.SeekKey({"999"}, 0));
        w.DeleteCurrent();
    }
}

// A reader's forked child that opens the table keeps the page when the
// parent ends; a writer's forked child does not keep the writer's share
// locks once the writer is gone.
TEST_F(ChangePageTest, AForkedChildNeitherLosesThePageNorKeepsItsParentsLocks) {
    {
        Child parent([&](Child& self) {
            TSVVardeb r;
            if (r.Open(path_, kRead) != 0) return 1;
            if (r.LiveRecordCount() != kStart) return 2;
            Child child([&](Child& c) {
                TSVVardeb mine;
                if (mine.Open(path_, kRead) != 0) return 1;
                c.Say('o');
                if (c.Hear() != 'g') return 2;
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                return mine.LiveRecordCount() == kStart + 100 ? 0 : 3;
            });
            if (child.Heard() != 'o') return 3;
            self.Say('o');
            if (self.Hear() != 'g') return 4;
            r.Close();
            TSharedChanges::ReleaseIdle();
            self.Say('c');  // closed, and let go of the page
            if (self.Hear() != 'w') return 5;
            child.Tell('g');
            const int rc = child.Wait();
            return rc == 0 ? 0 : 10 + rc;
        });
        ASSERT_EQ(parent.Heard(), 'o');
        parent.Tell('g');
        ASSERT_EQ(parent.Heard(), 'c');
        TSVVardeb w;
        ASSERT_EQ(w.Open(path_, kWrite), 0);
        for (int32_t code = 1000; code < 1100; ++code) Rec(w).Int(0, code).Str(1, "new").Insert();
        parent.Tell('w');
        EXPECT_EQ(parent.Wait(), 0) << "the child saw every change the writer made";
        for (int32_t code = 1000; code < 1100; ++code)
            if (w.SeekKey({std::to_string(code)}, 0)) w.DeleteCurrent();
    }
    {
        Child writer([&](Child& self) {
            TSVVardeb w;
            if (w.Open(path_, kWrite) != 0) return 1;
            int started[2];
            if (::pipe(started) != 0) return 2;
            const pid_t grandchild = ::fork();
            if (grandchild == 0) {
                // Past fork: its descriptions are its own by now.
                (void)!::write(started[1], "s", 1);
                for (;;) ::pause();
            }
            char c;
            if (::read(started[0], &c, 1) != 1) return 3;
            // The grandchild's pid, for the parent to end it.
            char buf[32];
            const int n = std::snprintf(buf, sizeof buf, "%d", grandchild);
            const std::string pidFile = dir_ / "grandchild";
            const int fd = ::open(pidFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            (void)!::write(fd, buf, static_cast<std::size_t>(n));
            ::close(fd);
            w.Close();
            self.Say('e');
            return 0;
        });
        ASSERT_EQ(writer.Heard(), 'e');
        ASSERT_EQ(writer.Wait(), 0);
        TSVVardeb w;
        EXPECT_EQ(w.Open(path_, kWrite), 0) << "the writer's child still holds its share locks";
        w.Close();
        std::ifstream in(dir_ / "grandchild");
        pid_t grandchild = 0;
        in >> grandchild;
        if (grandchild > 0) ::kill(grandchild, SIGKILL);
    }
}

// Another user who may read the table but not write it reads the writer's
// changes, cannot write the page, and leaves it to its owner when it closes
// last.
TEST_F(ChangePageTest, AnotherUserReadsThroughThePageButCannotWriteOrRemoveIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    constexpr uid_t kOther = 54321;
    TSVVardeb w;
    ASSERT_EQ(w.Open(path_, kWrite), 0);
    struct stat st {};
    ASSERT_EQ(::stat(shm_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    Child other([&](Child& self) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kOther) != 0 || ::setuid(kOther) != 0) return 1;
        if (::open(shm_.c_str(), O_RDWR) >= 0 || errno != EACCES) return 2;
        TSVVardeb r;
        if (r.Open(path_, kRead) != 0) return 3;
        if (r.LiveRecordCount() != kStart) return 4;
        self.Say('o');
        if (self.Hear() != 'g') return 5;
        if (r.LiveRecordCount() != kStart + 30) return 6;
        r.Close();
        TSharedChanges::ReleaseIdle();
        return 0;
    });
    ASSERT_EQ(other.Heard(), 'o');
    for (int32_t code = 1000; code < 1030; ++code) Rec(w).Int(0, code).Str(1, "new").Insert();
    other.Tell('g');
    EXPECT_EQ(other.Wait(), 0);
    w.Close();
    TSharedChanges::ReleaseIdle();
    // The owner's next opens use a page as before.
    TSVVardeb r2, w2;
    ASSERT_EQ(r2.Open(path_, kRead), 0);
    ASSERT_EQ(w2.Open(path_, kWrite), 0);
    sv::io::File info = sv::io::File::Open(path_, sv::io::Access::Read);
    TSharedChanges look;
    ASSERT_TRUE(look.Attach(info));
    EXPECT_EQ(look.Writer(info), TSharedChanges::TWriter::Here);
}

// Pages whose last process was killed go with the next page this user lets
// go, however many there are and whatever state they were left in.
TEST_F(ChangePageTest, EveryPageAKilledProcessLeftIsSwept) {
    std::vector<std::string> left;
    for (int i = 0; i < 100; ++i) {
        const std::string name = "/dev/shm/sorvandel." + std::to_string(::getpid()) + ".left" + std::to_string(i);
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        if (i % 3 != 0) {
            ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(TSharedChanges::kPageBytes)), 0);  // the others cut short while made
        }
        ::close(fd);
        left.push_back(name);
    }
    TSVVardeb r;
    ASSERT_EQ(r.Open(path_, kRead), 0);
    r.Close();
    TSharedChanges::ReleaseIdle();
    // A sweep in another process that met a page first removes it itself,
    // a moment later.
    int still = 0;
    for (int look = 0; look < 100; ++look) {
        still = 0;
        struct stat st {};
        for (const std::string& name : left) still += ::stat(name.c_str(), &st) == 0;
        if (still == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(still, 0);
}

// A writer killed inside a write across two pages of the data file may
// leave only its first page part. The next writer's open finishes the write
// its page noted, and only when the note is of the unfinished change, names
// this data file, and the file holds the write's first part; readers and
// sweeps before it leave the page in place.
TEST_F(ChangePageTest, AWriteLeftInFlightIsFinishedOnlyWhereItHadBegun) {
    // Records of a size that does not divide the page.
    path_ = dir_ / "w.svi";
    CreateTable(path_, {{"CODE", 'I'}, {"NAME", 'S', 20}, {"AMOUNT", 'F'}}, {{0}, {1}});
    int32_t rs = 0;
    {
        TSVVardeb t;
        ASSERT_EQ(t.Open(path_, kWrite), 0);
        for (int32_t code = 1; code <= 400; ++code) Rec(t).Int(0, code).Str(1, "n" + std::to_string(code)).Insert();
        rs = t.RecordSize();
        t.Close();
    }
    ASSERT_NE(4096 % rs, 0) << rs;
    TSharedChanges::ReleaseIdle();
    shm_ = "/dev/shm" + TSharedChanges::NameFor(sv::io::File::Open(path_, sv::io::Access::Read));
    const std::string data = dir_ / "w.svd";
    struct stat st {};
    ASSERT_EQ(::stat(data.c_str(), &st), 0);
    const uint64_t at = 4096 / rs * static_cast<uint64_t>(rs);   // the record across bytes 4096
    const std::size_t head = 4096 - at;
    const std::string pristine = ReadFileBytes(data);
    ASSERT_GT(pristine.size(), at + rs);
    const std::string before = pristine.substr(at, rs);
    std::string after = before;
    std::fill(after.begin() + 1, after.end(), '\x5A');   // any image, the mark kept
    const std::string torn = after.substr(0, head) + before.substr(head);

    struct Case {
        const char* name;
        std::string inFile;           // the record's bytes the kill left
        uint64_t noteSequence;        // the page's sequence is 41
        int otherFile;                // 1: another inode, 2: a file born at another time
        std::string want;
    } cases[] = {
        {"a torn write is finished", torn, 41, 0, after},
        {"a write not begun is left", before, 41, 0, before},
        {"a note of another file is left", torn, 41, 1, torn},
        {"a note of a removed file whose inode this one took is left", torn, 41, 2, torn},
        {"a note of an earlier change is left", torn, 39, 0, torn},
    };
    const int64_t born = sv::io::File::Open(data, sv::io::Access::Read).BirthNs();
    if (born == 0) GTEST_SKIP() << "the file system keeps no birth times: no write in flight is finished";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSharedChanges::ReleaseIdle();
        std::string bytes = pristine;
        bytes.replace(at, rs, c.inFile);
        WriteFileBytes(data, bytes);
        PlantPage(TSharedChanges::kPageBytes, 0644, [&](RawPage& p) {
            p.Sequence = 41;
            p.InFlightSequence = c.noteSequence;
            p.Device = st.st_dev;
            p.Inode = c.otherFile == 1 ? st.st_ino + 1 : st.st_ino;
            p.BirthNs = c.otherFile == 2 ? born - 1 : born;
            p.Offset = at;
            p.Length = static_cast<uint32_t>(rs);
            std::memcpy(p.Bytes, after.data(), after.size());
        });
        {
            // A reader that comes and goes, and a sweep, keep the page for
            // the writer.
            TSVVardeb r;
            ASSERT_EQ(r.Open(path_, kRead), 0);
            r.Close();
            TSharedChanges::ReleaseIdle();
        }
        {
            TSVVardeb w;
            ASSERT_EQ(w.Open(path_, kWrite), 0);
            w.Close();
        }
        EXPECT_EQ(ReadFileBytes(data).substr(at, rs), c.want);
    }
    WriteFileBytes(data, pristine);
}

}  // namespace
