#pragma once
// Enumerations and small types shared by datasets, fields and data links.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sv::db {

// What a dataset is doing. Browse, edit and insert are the user-visible
// states; calculated fields, filter, old value and new value are temporary
// states a dataset enters around one internal job without telling anyone.
enum TDataSetState {
    dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter,
    dsNewValue, dsOldValue, dsCurValue, dsBlockRead, dsInternalCalc, dsOpening
};

enum TGetMode { gmCurrent, gmNext, gmPrior };
enum TGetResult { grOK, grBOF, grEOF, grError };

// Where a record buffer stands: on a record, or before the first or after the
// last record (a new record being inserted or appended), or a new record.
enum TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };

enum TResyncModeBit : unsigned { rmExact = 1, rmCenter = 2 };
using TResyncMode = unsigned;

// Notifications a dataset sends through its data sources to their links.
enum TDataEvent {
    deFieldChange, deRecordChange, deDataSetChange, deDataSetScroll, deLayoutChange,
    deUpdateRecord, deUpdateState, deCheckBrowseMode, dePropertyChange, deFieldListChange,
    deFocusControl
};

// Answer of an edit, post or delete error handler.
enum TDataAction { daFail, daAbort, daRetry };

enum TLocateOption : unsigned { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = unsigned;

enum TFilterOption : unsigned { foCaseInsensitive = 1, foNoPartialCompare = 2 };
using TFilterOptions = unsigned;

enum TBlobStreamMode { bmRead, bmWrite, bmReadWrite };

// A record buffer: memory of the dataset's own layout (AllocRecordBuffer).
using TRecordBuffer = uint8_t*;

// A bookmark handed out by GetBookmark: BookmarkSize bytes, or nullptr for
// none. Bookmarks compare by identity first (CompareBookmarks).
using TBookmark = std::shared_ptr<std::vector<uint8_t>>;
// The bookmark of the active record as bytes (the Bookmark property); empty
// when none is available.
using TBookmarkStr = std::string;

}  // namespace sv::db
