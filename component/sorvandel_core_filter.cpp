// The engine's two filter callbacks and the filter switches sent at the first
// fetch after opening. The callbacks run inside an engine call: they switch
// the dataset into the filter state around the record the engine passes, and
// nothing they raise may return into the engine.
#include <cstring>

#include "component/sorvandel.h"
#include "platform/data/application.h"

namespace sv::component {

int32_t TSorvandel::RecordProcFilterCode(void* data, const uint8_t* record) {
    return static_cast<TSorvandel*>(data)->RecordProcFilter(record) ? 1 : 0;
}

int32_t TSorvandel::RecordExprFilterCode(void* data, const uint8_t* record) {
    return static_cast<TSorvandel*>(data)->RecordExprFilter(record) ? 1 : 0;
}

void TSorvandel::LoadFilterBuffer(const uint8_t* record) {
    std::memset(filterBuffer_.data(), 0, filterBuffer_.size());
    std::memcpy(filterBuffer_.data(), record, static_cast<std::size_t>(recSize_));
}

bool TSorvandel::RecordProcFilter(const uint8_t* record) {
    bool accept = true;
    const db::TDataSetState saved = SetTempState(db::dsFilter);
    try {
        LoadFilterBuffer(record);
        if (procFilterOn_ && OnFilterRecord()) OnFilterRecord()(*this, accept);
    } catch (...) {
        db::Application().HandleException();
    }
    RestoreState(saved);
    return accept;
}

bool TSorvandel::RecordExprFilter(const uint8_t* record) {
    bool verdict = false;
    const db::TDataSetState saved = SetTempState(db::dsFilter);
    try {
        LoadFilterBuffer(record);
        if (exprFilterOn_ && exprFilter_.Active()) verdict = exprFilter_.EvaluateFilterExpr();
    } catch (...) {
        db::Application().HandleException();
    }
    RestoreState(saved);
    return verdict;
}

void TSorvandel::SetNewActiveFilter() {
    filterPending_ = false;
    // Runs inside the first fetch: the index stored with a closed table and
    // the range of an open master come before the filter switches.
#ifndef SV_NO_MASTER_DETAIL
    ApplyMasterRangeAtOpen();
#endif
    if (!Filtered()) {
        exprFilter_.SetActive(false);
        exprFilterOn_ = false;
        return;
    }
    try {
        exprFilter_.SetActive(true);
    } catch (const rtl::Exception& e) {
        // The parser's own message says what is wrong with the text.
        throw ESorvandelError(e.Message());
    }
    exprFilterOn_ = exprFilter_.Active();
    PassingSetChanged();
    DLL_SetFilterStatus(handle_, procFilterOn_, exprFilterOn_);
    DLL_SetFiltered(handle_, 1);
    DLL_First(handle_);
}

}  // namespace sv::component
