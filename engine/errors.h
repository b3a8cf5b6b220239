#pragma once
// Engine exception classes and the engine-wide last message.
//
// ESorvdlDBError carries the engine's own messages; each is also stored as the
// engine's (or the table's) last message so a caller that only sees "an engine
// call failed" can fetch the text afterwards. EBlobError and EUserAccessError
// store no last message.
#include <string>

#include "platform/rtl/errors.h"
#include "platform/rtl/shortstring.h"

namespace sv::engine {

class __attribute__((visibility("default"))) ESorvdlDBError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

// A read-only table's call that kept meeting another process's changes and
// could not be answered from one state of the files.
class __attribute__((visibility("default"))) ETableChanged : public ESorvdlDBError {
public:
    using ESorvdlDBError::ESorvdlDBError;
};

class __attribute__((visibility("default"))) EBlobError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

// A blob write refused because the blob file would pass its size limit; raised
// before anything is written, so the file and the table stay as they were.
class __attribute__((visibility("default"))) EBlobFileFull : public EBlobError {
public:
    using EBlobError::EBlobError;
};

class __attribute__((visibility("default"))) EUserAccessError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

// The engine's last message (one for the whole library): its first 255
// bytes, cut between UTF-8 characters.
void SetEngineMessage(std::string_view msg);
const rtl::ShortString& EngineMessage();
// Answers the engine's last message and clears it.
rtl::ShortString TakeEngineMessage();

// Stores Msg as the engine's last message and raises ESorvdlDBError(Msg).
[[noreturn]] void RaiseEngineError(const std::string& msg);

}  // namespace sv::engine
