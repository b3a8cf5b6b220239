#pragma once
// The engine's connection list: one record per DLL_Connect, each owning one
// table object, addressed by the handle the connect answered.
//
// Invariants:
//   - Record 0 exists from construction (CallerId -1, no table) and is never a
//     valid handle, so the first connection answers 1.
//   - Records are never removed or reused: a disconnected record keeps its
//     place with CallerId -1 and no table, and its handle stays invalid.
//   - Only the low 16 bits of a handle are read, so the list never grows past
//     65,536 records (indexes 0..65535): a 65,537th record would answer a
//     handle whose low bits alias a live connection. Connect refuses instead.
//   - A record has a table object exactly while it is connected.
//
// One thread at a time; the list takes no locks.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/vardeb.h"
#include "platform/rtl/shortstring.h"

namespace sv::engine {

struct TConnection {
    int32_t CallerId = -1;
    rtl::ShortString TableName{"nil"};
    std::unique_ptr<TSVVardeb> Table;   // null once disconnected
};

class TConnectionList {
public:
    static constexpr std::size_t kMaxRecords = 65536;   // handle low 16 bits

    // Limit: the most records the list may hold, record 0 included (tests
    // lower it); at most kMaxRecords.
    explicit TConnectionList(std::size_t limit = kMaxRecords);
    // Closes every table still open, writing back its free chain and counters;
    // a close that fails is passed over so the others still close.
    ~TConnectionList();
    TConnectionList(const TConnectionList&) = delete;
    TConnectionList& operator=(const TConnectionList&) = delete;

    // Appends a connection with a new table object and answers its handle.
    // EUserAccessError when the list is full.
    int32_t Connect(int32_t callerId);

    // Marks the record disconnected, closes its table when open and frees it.
    // A failed close is raised after everything is released. EUserAccessError
    // for an invalid handle.
    void Disconnect(int32_t handle);

    // The connected record the handle names; EUserAccessError("Invalid user
    // handle for Sorvandel access") when its low 16 bits are 0, not below the
    // record count, or name a disconnected record.
    TConnection& Get(int32_t handle);

    // The ShowStats text: the record count, then "i/CallerId TableName :" for
    // each record from 0, cut to 255 characters.
    rtl::ShortString Stats() const;

    // Closes every open table (see the destructor); the records stay.
    void CloseAll() noexcept;

    std::size_t Count() const { return records_.size(); }

private:
    std::size_t limit_;
    std::vector<std::unique_ptr<TConnection>> records_;
};

}  // namespace sv::engine
