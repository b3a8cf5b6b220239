// The wrappers behind kill_points.h.
#include "engine/reliability/kill_points.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdarg>

namespace svkill {
namespace {

bool gArmed = false;
bool gAfter = false;
bool gTorn = false;
// Compared with a count that starts at 0, so -1 matches no operation: the run goes to its end and
// only counts.
long gKillAt = -1;
long gCount = 0;

// Passes the call's own result back, whatever its type. A call is numbered before it runs, so one
// that fails still uses up a number, and a run with the same operations meets the same numbers.
template <class Call>
auto Step(bool changesDisk, Call call) {
    if (!gArmed || !changesDisk) return call();
    const long n = gCount++;
    if (n == gKillAt && !gAfter) ::raise(SIGKILL);
    auto result = call();
    if (n == gKillAt && gAfter) ::raise(SIGKILL);
    return result;
}

}  // namespace

// A pwrite at KillAt in torn mode: the first page part only, then the kill.
template <class Write>
ssize_t TornStep(size_t n, off_t at, Write write) {
    // gCount is only read here; Step does the counting, so a pwrite that is not torn is counted
    // once.
    if (!gArmed || !gTorn || gCount != gKillAt) return Step(true, [&] { return write(n); });
    // Bytes from the offset to the end of its page: at 6000, 6000 % 4096 is 1904, so first is 2192
    // and the write stops at 8192. An offset on a page boundary gives a whole 4096.
    const size_t first = static_cast<size_t>(4096 - at % 4096);
    // A write that ends within its first page has nothing to tear, so none of it reaches the file.
    if (first < n) write(first);
    ::raise(SIGKILL);
    return -1;
}

void Arm(long killAt, bool after, bool torn) {
    gKillAt = killAt;
    gAfter = after;
    gTorn = torn;
    gCount = 0;
    gArmed = true;
}

// The count stays readable until the next Arm. After a run with KillAt -1 that answers n, the
// numbers 0 to n - 1 are the ones that can be killed.
long Disarm() {
    gArmed = false;
    return gCount;
}

}  // namespace svkill

using svkill::Step;
using svkill::TornStep;

extern "C" {

// The linker's --wrap binds the __real_ names to the functions that the __wrap_ ones stand in for.
int __real_open(const char* path, int flags, ...);
int __real_open64(const char* path, int flags, ...);
ssize_t __real_write(int fd, const void* buf, size_t n);
ssize_t __real_pwrite(int fd, const void* buf, size_t n, off_t at);
ssize_t __real_pwrite64(int fd, const void* buf, size_t n, off_t at);
int __real_ftruncate(int fd, off_t size);
int __real_ftruncate64(int fd, off_t size);
int __real_link(const char* from, const char* to);
int __real_unlink(const char* path);
long __real_syscall(long number, ...);

// The caller passes a mode only with these flags, so it is read only then. O_TMPFILE has more than
// one bit, one shared with O_DIRECTORY, hence the comparison with the whole mask.
static mode_t ModeArgument(int flags, va_list args) {
    const bool takesMode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    return takesMode ? static_cast<mode_t>(va_arg(args, unsigned)) : 0;
}

int __wrap_open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    return Step((flags & (O_CREAT | O_TRUNC)) != 0, [&] { return __real_open(path, flags, mode); });
}

int __wrap_open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    return Step((flags & (O_CREAT | O_TRUNC)) != 0, [&] { return __real_open64(path, flags, mode); });
}

ssize_t __wrap_write(int fd, const void* buf, size_t n) {
    return Step(true, [&] { return __real_write(fd, buf, n); });
}

// The length is the lambda's parameter so that TornStep can shorten the write; buffer and offset
// stay the same.
ssize_t __wrap_pwrite(int fd, const void* buf, size_t n, off_t at) {
    return TornStep(n, at, [&](size_t k) { return __real_pwrite(fd, buf, k, at); });
}

ssize_t __wrap_pwrite64(int fd, const void* buf, size_t n, off_t at) {
    return TornStep(n, at, [&](size_t k) { return __real_pwrite64(fd, buf, k, at); });
}

int __wrap_ftruncate(int fd, off_t size) {
    return Step(true, [&] { return __real_ftruncate(fd, size); });
}

int __wrap_ftruncate64(int fd, off_t size) {
    return Step(true, [&] { return __real_ftruncate64(fd, size); });
}

int __wrap_link(const char* from, const char* to) {
    return Step(true, [&] { return __real_link(from, to); });
}

int __wrap_unlink(const char* path) {
    return Step(true, [&] { return __real_unlink(path); });
}

// syscall() takes up to six word-sized arguments after the number; they are
// passed on as they came.
long __wrap_syscall(long number, ...) {
    va_list args;
    va_start(args, number);
    long a[6];
    for (long& x : a) x = va_arg(args, long);
    va_end(args);
#ifdef SYS_renameat2
    // Other system calls made this way pass through uncounted.
    const bool changesDisk = number == SYS_renameat2;
#else
    const bool changesDisk = false;
#endif
    return Step(changesDisk, [&] { return __real_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]); });
}

}  // extern "C"
