#include "engine/errors.h"

namespace sv::engine {

namespace {
rtl::ShortString& LastMessage() {
    static rtl::ShortString message;
    return message;
}
}  // namespace

void SetEngineMessage(std::string_view msg) { LastMessage().Assign(msg); }

const rtl::ShortString& EngineMessage() { return LastMessage(); }

rtl::ShortString TakeEngineMessage() {
    rtl::ShortString m = LastMessage();
    LastMessage().Assign("");
    return m;
}

void RaiseEngineError(const std::string& msg) {
    SetEngineMessage(msg);
    throw ESorvdlDBError(msg);
}

}  // namespace sv::engine
