#include "engine/errors.h"

#include "platform/rtl/text.h"

namespace sv::engine {

namespace {
rtl::ShortString& LastMessage() {
    static rtl::ShortString message;
    return message;
}
}  // namespace

// A message may name a file: it is cut between characters, so the part kept
// still reads as the name it was.
void SetEngineMessage(std::string_view msg) {
    LastMessage().Assign(rtl::CutOnCharacter(msg, rtl::ShortString::kMax));
}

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
