#pragma once
// Engine calls that fail on demand. The component's calls of a few engine
// exports (the filter switches, ranges, index changes, first, next and the
// re-read of the current record) are routed through this test program's
// wrappers (the linker's --wrap, see tests/CMakeLists.txt). Unarmed, a
// wrapper only passes the call on. Armed for an export, the next calls of it
// raise as the engine does when it fails: either before the engine saw the
// call, or after the engine did its work (a failure in its last step).
#include <string>

namespace svfault {

enum class When { Before, After };

// The next Count calls of Export (its name, "DLL_SetFiltered") fail. A new
// plan replaces the one before.
void FailNext(const std::string& exportName, When when, int count = 1);
// Drops the plan; answers how many calls failed under it.
int Disarm();

// Disarms when the scope ends, so a failed expectation leaves no plan behind.
class Plan {
public:
    Plan(const std::string& exportName, When when, int count = 1) { FailNext(exportName, when, count); }
    ~Plan() { Disarm(); }
    Plan(const Plan&) = delete;
    Plan& operator=(const Plan&) = delete;
};

}  // namespace svfault
