// The engine's two filter callbacks, the filter switches sent at the first
// fetch after opening, and the view (index, range, filter switches) sent
// again whole when a change of it failed. The callbacks run inside an engine
// call: they switch the dataset into the filter state around the record the
// engine passes, and nothing they raise may return into the engine.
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
    if (Filtered()) {
        try {
            exprFilter_.SetActive(true);
        } catch (const rtl::Exception& e) {
            // The parser's own message says what is wrong with the text.
            throw ESorvandelError(e.Message());
        }
    } else {
        exprFilter_.SetActive(false);
    }
    exprFilterOn_ = exprFilter_.Active();
    filterPending_ = false;
    // Runs inside the first fetch: the index stored with a closed table and
    // the range of an open master come before the filter switches. The view
    // already shows all three; what fails is sent again at the next read.
    try {
#ifndef SV_NO_MASTER_DETAIL
        ApplyMasterRangeAtOpen();
#endif
        if (!Filtered()) return;
        PassingSetChanged();
        DLL_SetFilterStatus(handle_, procFilterOn_, exprFilterOn_);
        DLL_SetFiltered(handle_, 1);
    } catch (...) {
        viewStale_ = true;
        throw;
    }
    DLL_First(handle_);
}

// ---- The view --------------------------------------------------------------------

void TSorvandel::SendView() {
    viewStale_ = true;   // until the last switch is in
    PassingSetChanged();
    // Off first: the index and range change without asking for verdicts, and
    // switching on afresh asks every record again.
    DLL_SetFiltered(handle_, 0);
    DLL_ChangeIndex(handle_, viewIndex_);
    if (viewRange_) {
        const std::vector<uint8_t> start = KeyArea(viewRange_->Start), end = KeyArea(viewRange_->End);
        DLL_ApplyRange(handle_, start.data(), static_cast<int32_t>(viewRange_->Start.size()) - 1, end.data(),
                       static_cast<int32_t>(viewRange_->End.size()) - 1);
    }
    // Before the first fetch the switches are still to come.
    const bool filtering = Filtered() && !filterPending_;
    DLL_SetFilterStatus(handle_, procFilterOn_, filtering && exprFilterOn_);
    if (filtering) DLL_SetFiltered(handle_, 1);
    positionMarker_ = tpAtFirst;
    viewStale_ = false;
}

void TSorvandel::RestoreView() {
    viewStale_ = true;
    try {
        SendView();
    } catch (...) {
        // The failure on its way out is the one to report; the view stays
        // marked and is sent before the engine is read again.
    }
    // The engine's cursor went to the first record: the next move finds the
    // dataset's record again before it steps.
    CursorPosChanged();
}

void TSorvandel::EnsureView() {
    if (!viewStale_) return;
    SendView();
    // Back to the record the data layer believes the cursor stands on, which
    // its next fetch steps from.
    const int at = CurrentRecord();
    if (at < 0 || at >= BufferedRecords()) return;
    db::TRecordBuffer buffer = Buffer(at);
    if (GetBookmarkFlag(buffer) == db::bfCurrent && RecInfo(buffer).RecNo != -1) ReturnToImage(buffer);
    else CursorPosChanged();
}

int32_t TSorvandel::ReturnToImage(const uint8_t* image) {
    const int32_t where = DLL_GoToRecordImage(handle_, image);
    // Gone (or out of the view): the engine stands beside where the record
    // was, and the first step toward it is already made.
    positionMarker_ = where == -2 ? tpAtFirst : tpInTable;
    besideStep_ = where == 1 || where == -1 ? where : 0;
    return where;
}

}  // namespace sv::component
