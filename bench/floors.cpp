// What this machine allows at best for the engine's weak rows: the cost of
// one system call into the page cache, the rate at which file bytes can be
// copied out of it, and a random walk over mapped records with nothing else
// to do. Measured in the same run as the workloads, so that the report sets
// every figure beside the floor it cannot go below.
#include "floors.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace svbench {
namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The fastest of Passes runs of Fn, in seconds.
template <typename Fn>
double Fastest(int passes, Fn&& fn) {
    double best = 1e30;
    for (int p = 0; p < passes; ++p) {
        const auto t0 = Clock::now();
        fn();
        best = std::min(best, Since(t0));
    }
    return best;
}

class TempFile {
public:
    explicit TempFile(std::size_t bytes) {
        char name[] = "/tmp/sorvfloor-XXXXXX";
        fd_ = mkstemp(name);
        if (fd_ < 0) throw std::runtime_error("floors: mkstemp failed");
        unlink(name);
        // Written a page at a time, as the engine's files are written: the
        // page cache then holds them in pages, not in large folios.
        std::vector<char> chunk(4096, 1);
        for (std::size_t at = 0; at < bytes; at += chunk.size())
            if (pwrite(fd_, chunk.data(), std::min(chunk.size(), bytes - at), static_cast<off_t>(at)) < 0)
                throw std::runtime_error("floors: write failed");
        size_ = bytes;
    }
    ~TempFile() { close(fd_); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    int Fd() const { return fd_; }
    std::size_t Size() const { return size_; }

private:
    int fd_ = -1;
    std::size_t size_ = 0;
};

}  // namespace

Floors MeasureFloors(int32_t records, int32_t recordSize) {
    Floors f;
    f.Records = records;
    f.RecordSize = recordSize;
    const std::size_t bytes = std::size_t(records) * std::size_t(recordSize);
    TempFile file(std::max<std::size_t>(bytes, 64 << 20));
    std::mt19937 rng(5);

    // One system call: small writes and reads at random blocks of a file in
    // the page cache, as the engine writes a block and a record.
    constexpr int kCalls = 100000;
    std::vector<char> block(4096, 2);
    const std::size_t blocks = file.Size() / 4096;
    f.WriteBlockUs = Fastest(3, [&] {
                         for (int i = 0; i < kCalls; ++i)
                             (void)!pwrite(file.Fd(), block.data(), block.size(), off_t(rng() % blocks) * 4096);
                     }) * 1e6 / kCalls;
    f.ReadRecordUs = Fastest(3, [&] {
                         for (int i = 0; i < kCalls; ++i)
                             (void)!pread(file.Fd(), block.data(), std::size_t(recordSize),
                                          off_t(rng() % blocks) * 4096);
                     }) * 1e6 / kCalls;

    // Copying the data file's bytes out of the page cache in 128 kB reads,
    // by one thread and by four side by side.
    auto copy = [&](unsigned threads) {
        return Fastest(3, [&] {
            std::vector<std::thread> helpers;
            for (unsigned k = 0; k < threads; ++k)
                helpers.emplace_back([&, k] {
                    std::vector<char> run(128 * 1024);
                    const std::size_t from = bytes * k / threads, to = bytes * (k + 1) / threads;
                    for (std::size_t at = from; at < to; at += run.size())
                        (void)!pread(file.Fd(), run.data(), std::min(run.size(), to - at), off_t(at));
                });
            for (auto& h : helpers) h.join();
        });
    };
    f.CopyOneThreadMs = copy(1) * 1e3;
    f.CopyFourThreadsMs = copy(4) * 1e3;

    // Records read through a map in a random order known in advance (as a
    // walk over an index built in random key order visits them), with the
    // next records' lines prefetched and nothing else done per record.
    std::vector<int32_t> order(static_cast<std::size_t>(records));
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), rng);
    auto* map = static_cast<const uint8_t*>(mmap(nullptr, bytes, PROT_READ, MAP_SHARED, file.Fd(), 0));
    if (map == MAP_FAILED) throw std::runtime_error("floors: mmap failed");
    const auto first = Clock::now();
    volatile uint64_t sink = 0;
    for (std::size_t p = 0; p < bytes; p += 4096) sink = sink + map[p];
    f.MapFirstTouchUs = Since(first) * 1e6 / double((bytes + 4095) / 4096);
    auto walk = [&](int ahead) {
        return Fastest(3, [&] {
                   uint64_t sum = 0;
                   uint8_t rec[256];
                   const std::size_t rs = std::min<std::size_t>(std::size_t(recordSize), sizeof rec);
                   for (std::size_t i = 0; i < order.size(); ++i) {
                       if (ahead > 0 && i + std::size_t(ahead) < order.size()) {
                           const uint8_t* next = map + std::size_t(order[i + std::size_t(ahead)]) * rs;
                           __builtin_prefetch(next);
                           __builtin_prefetch(next + rs - 1);
                       }
                       std::memcpy(rec, map + std::size_t(order[i]) * rs, rs);
                       sum += rec[0];
                   }
                   sink = sink + sum;
               }) * 1e9 / double(records);
    };
    f.WalkNs = walk(0);
    f.WalkPrefetchNs = walk(8);
    munmap(const_cast<uint8_t*>(map), bytes);
    return f;
}

}  // namespace svbench
