// An LD_PRELOAD shim for tests: fsync() and fdatasync() fail with EIO on every file whose path
// (as /proc/self/fd names it, "(deleted)" and all for an unnamed file) holds the text of
// QARVELO_FAIL_SYNC_PATH, as a disk that loses a write reports it at the sync. Every other
// call goes to the C library.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

namespace {

bool Fails(int fd)
{
    const char *want = std::getenv("QARVELO_FAIL_SYNC_PATH");
    if (!want || !*want)
        return false;
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n < 0)
        return false;
    path[n] = '\0';
    return std::strstr(path, want) != nullptr;
}

using SyncFn = int (*)(int);

int Call(const char *name, int fd)
{
    if (Fails(fd)) {
        errno = EIO;
        return -1;
    }
    auto real = reinterpret_cast<SyncFn>(::dlsym(RTLD_NEXT, name));
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    return real(fd);
}

} // namespace

extern "C" int fsync(int fd)
{
    return Call("fsync", fd);
}

extern "C" int fdatasync(int fd)
{
    return Call("fdatasync", fd);
}
