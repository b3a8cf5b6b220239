#pragma once
// Data sources and data links: how controls (and master-detail links) follow
// a dataset. A dataset tells its data sources about every change (TDataEvent);
// each source passes the events on to its links and raises OnDataChange and
// OnStateChange.
//
// Ownership: none. A source registers with its dataset and a link with its
// source; each side's destructor unregisters, so any of them may go first.
//
// A link sees a window of BufferCount records of the dataset's ring starting
// at FirstRecord; ActiveRecord is the active record's row in that window.
#include <functional>
#include <string>
#include <vector>

#include "platform/data/datasettypes.h"

namespace sv::db {

class TDataSet;
class TDataSource;
class TField;

class TDataLink {
public:
    TDataLink() = default;
    virtual ~TDataLink();
    TDataLink(const TDataLink&) = delete;
    TDataLink& operator=(const TDataLink&) = delete;

    TDataSource* DataSource() const { return dataSource_; }
    void SetDataSource(TDataSource* source);
    TDataSet* DataSet() const;
    // The source is enabled and its dataset open.
    bool Active() const { return active_; }
    // Active, the dataset editing or inserting, and the link not read-only.
    bool Editing() const { return editing_; }
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value);

    int BufferCount() const { return bufferCount_; }
    void SetBufferCount(int value);
    int FirstRecord() const { return firstRecord_; }
    // Row of the dataset's active record in this link's window; setting it
    // makes that row the dataset's active record (no events), as a grid does
    // while it paints its rows.
    int ActiveRecord() const;
    void SetActiveRecord(int value);
    // Valid rows in the window.
    int RecordCount() const;

    // Puts the dataset into edit mode through the source (AutoEdit); answers Editing.
    bool Edit();
    // Asks this link to write its pending edit (UpdateData) with RecordChanged muted.
    void UpdateRecord();

protected:
    friend class TDataSource;
    friend class TDataSet;

    virtual void ActiveChanged() {}
    virtual void CheckBrowseMode() {}
    virtual void DataSetChanged() { RecordChanged(nullptr); }
    // Distance: rows the window moved over the records (positive forward).
    virtual void DataSetScrolled(int) { DataSetChanged(); }
    virtual void EditingChanged() {}
    virtual void FocusControl(TField*) {}
    virtual void LayoutChanged() { DataSetChanged(); }
    virtual void RecordChanged(TField*) {}
    virtual void UpdateData() {}

private:
    void DataEvent(TDataEvent event, TField* field, int info);
    void UpdateState();
    void UpdateRange();
    void SetEditing(bool value);

    TDataSource* dataSource_ = nullptr;
    bool active_ = false, editing_ = false, readOnly_ = false, updating_ = false;
    int bufferCount_ = 1;
    int firstRecord_ = 0;
};

class TDataSource {
public:
    TDataSource() = default;
    explicit TDataSource(TDataSet* dataSet) { SetDataSet(dataSet); }
    ~TDataSource();
    TDataSource(const TDataSource&) = delete;
    TDataSource& operator=(const TDataSource&) = delete;

    TDataSet* DataSet() const { return dataSet_; }
    // Raises "Circular datalinks are not allowed" when DataSet's chain of
    // masters leads back to this source.
    void SetDataSet(TDataSet* dataSet);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool value);
    bool AutoEdit = true;
    TDataSetState State() const { return state_; }
    // Starts editing when AutoEdit and the dataset browses.
    void Edit();
    bool IsLinkedTo(TDataSet* dataSet) const;

    std::function<void(TDataSource&, TField*)> OnDataChange;
    std::function<void(TDataSource&)> OnStateChange;
    std::function<void(TDataSource&)> OnUpdateData;

private:
    friend class TDataLink;
    friend class TDataSet;

    void AddDataLink(TDataLink& link);
    void RemoveDataLink(TDataLink& link);
    void DataEvent(TDataEvent event, TField* field, int info);
    void NotifyDataLinks(TDataEvent event, TField* field, int info);
    void UpdateState();
    void SetState(TDataSetState value);

    TDataSet* dataSet_ = nullptr;
    bool enabled_ = true;
    TDataSetState state_ = dsInactive;
    std::vector<TDataLink*> links_;
};

// The link a detail dataset keeps to its master's data source: it resolves
// FieldNames (";"-separated master field names) to the master's fields while
// active, and reports master changes (record moved, fields listed changed) and
// the master going away.
class TMasterDataLink : public TDataLink {
public:
    explicit TMasterDataLink(TDataSet& detail) : detail_(detail) {}

    const std::string& FieldNames() const { return fieldNames_; }
    void SetFieldNames(const std::string& value);
    const std::vector<TField*>& Fields() const { return fields_; }
    TDataSet& DetailDataSet() const { return detail_; }

    std::function<void()> OnMasterChange;
    std::function<void()> OnMasterDisable;

protected:
    void ActiveChanged() override;
    void CheckBrowseMode() override;
    void LayoutChanged() override { ActiveChanged(); }
    void RecordChanged(TField* field) override;

private:
    TDataSet& detail_;
    std::string fieldNames_;
    std::vector<TField*> fields_;
};

}  // namespace sv::db
