#pragma once
// The machine's own limits under the engine's weak rows (see floors.cpp).
#include <cstdint>
#include <string>

namespace svbench {

struct Floors {
    int32_t Records = 0;
    int32_t RecordSize = 0;
    double WriteBlockUs = 0;       // one pwrite of a 4096-byte block
    double ReadRecordUs = 0;       // one pread of a record
    double CopyOneThreadMs = 0;    // Records * RecordSize bytes out of the cache, one thread
    double CopyFourThreadsMs = 0;  // the same, four threads side by side
    double MapFirstTouchUs = 0;    // first read of a mapped page
    double WalkNs = 0;             // a record read in random order through a map
    double WalkPrefetchNs = 0;     // the same with the records ahead prefetched
};

// Measures on a scratch file of Records records of RecordSize bytes.
Floors MeasureFloors(int32_t records, int32_t recordSize);



}  // namespace svbench
