#pragma once
// Kill points at the engine's file operations. The engine's and the file
// layer's calls of the C library that change what is on disk (an open that
// creates or truncates, write, pwrite, ftruncate, link, unlink, and renameat2)
// are routed through this test program's wrappers (the linker's --wrap, see
// tests/CMakeLists.txt). Unarmed, a wrapper only passes the call on. Armed,
// it counts the calls, and at the one numbered KillAt it kills its own
// process with SIGKILL, just before the call or just after it returns.
namespace svkill {

// Torn: at KillAt, a pwrite that crosses a 4 KB page of its file writes
// only its first page part before the kill, as the system may leave a write
// when the process is killed in it; any other call is killed before it.
void Arm(long killAt, bool after, bool torn = false);
// Disarms; answers the number of operations counted since Arm.
long Disarm();

}  // namespace svkill
