/*
 * Maps integer handles to table objects. Connect answers the new record's index in records_, and
 * Get turns a handle back into that record or raises. Disconnect looks its record up through Get,
 * so a second disconnect of one handle raises instead of closing twice.
 */
#include "engine/connections.h"

#include "engine/errors.h"
#include "platform/rtl/text.h"

namespace sv::engine {

namespace {
constexpr const char* kInvalidHandle = "Invalid user handle for Sorvandel access";
}

// A limit of 0 becomes 1: record 0 still fits, and every Connect is refused.
TConnectionList::TConnectionList(std::size_t limit) : limit_(limit < 1 ? 1 : (limit > kMaxRecords ? kMaxRecords : limit)) {
    records_.push_back(std::make_unique<TConnection>());
}

TConnectionList::~TConnectionList() { CloseAll(); }

void TConnectionList::CloseAll() noexcept {
    for (auto& rec : records_) {
        // Record 0 and disconnected records have a null Table, so that test comes first.
        if (!rec->Table || !rec->Table->IsOpen()) continue;
        try {
            rec->Table->Close();
        } catch (...) {
        }
    }
}

int32_t TConnectionList::Connect(int32_t callerId) {
    // Disconnected records count too: with limit 3, the third Connect raises even after two
    // disconnects.
    if (records_.size() >= limit_)
        throw EUserAccessError("Too many Sorvandel connections: " + std::to_string(limit_ - 1) +
                               " connections have been made since the library was loaded");
    auto rec = std::make_unique<TConnection>();
    rec->CallerId = callerId;
    rec->Table = std::make_unique<TSVVardeb>();
    // Added only once complete, so a failed allocation leaves the list unchanged.
    records_.push_back(std::move(rec));
    return static_cast<int32_t>(records_.size() - 1);
}

TConnection& TConnectionList::Get(int32_t handle) {
    // The high bits are dropped: 0x10001 finds record 1, and -1 becomes index 65535.
    const std::size_t i = static_cast<uint32_t>(handle) & 0xFFFFu;
    if (i == 0 || i >= records_.size() || !records_[i]->Table) throw EUserAccessError(kInvalidHandle);
    return *records_[i];
}

void TConnectionList::Disconnect(int32_t handle) {
    TConnection& c = Get(handle);
    c.CallerId = -1;
    // The record lets go of the table first: whatever the close raises, the
    // connection is gone and the table object is freed with its files.
    std::unique_ptr<TSVVardeb> table = std::move(c.Table);
    if (table->IsOpen()) table->Close();
}

rtl::ShortString TConnectionList::Stats() const {
    std::string text = std::to_string(records_.size());
    for (std::size_t i = 0; i < records_.size() && text.size() < rtl::ShortString::kMax; ++i) {
        const TConnection& c = *records_[i];
        text += std::to_string(i) + "/" + std::to_string(c.CallerId) + " " + c.TableName.str() + " :";
        // Cut between characters: a table name may be UTF-8.
        if (text.size() > rtl::ShortString::kMax)
            text.resize(rtl::CutOnCharacter(text, rtl::ShortString::kMax).size());
    }
    return rtl::ShortString(text);
}

}  // namespace sv::engine
