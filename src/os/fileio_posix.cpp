#include "os/fileio.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <random>
#include <span>

#include "os/fd.h"

namespace vmtr {

std::string InOutErrorText(int code) {
    switch (code) {
        case ENOENT: return "File not found";
        case ENOTDIR:
        case ENAMETOOLONG: return "Invalid filename";
        case EMFILE:
        case ENFILE: return "Too many open files";
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR: return "File access denied";
        default: return "I/O error " + std::to_string(code);
    }
}

EInOutError::EInOutError(int code) : std::runtime_error(InOutErrorText(code)), ErrorCode(code) {}

namespace {

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool FolderExists(const std::string& path) {
    struct stat st {};
    return ::stat(FolderOf(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A missing file in a missing folder is an invalid name, not a missing file.
[[noreturn]] void ThrowForPath(int code, const std::string& path) {
    if (code == ENOENT && !FolderExists(path)) throw EInOutError(ENOTDIR);
    throw EInOutError(code);
}

void WriteContent(int fd, const std::string& content) {
    const auto bytes = std::as_bytes(std::span(content));
    if (WriteAll(fd, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}) != content.size())
        throw EInOutError(errno);
}

// A write past the file size limit (ulimit -f) raises SIGXFSZ, and a write
// to a FIFO whose reader went away raises SIGPIPE; the default action of
// both ends the process before it can remove its temporary file. Held
// blocked while a file is saved, the signal stays pending and the write
// fails with EFBIG or EPIPE instead. That failure is reported as an error,
// so a pending signal is then taken off rather than delivered.
class WriteSignalsHeld {
public:
    WriteSignalsHeld() {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGXFSZ);
        sigaddset(&signals_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &signals_, &saved_);
    }
    ~WriteSignalsHeld() {
        const int savedErrno = errno;
        for (int signal : {SIGXFSZ, SIGPIPE}) {
            if (sigismember(&saved_, signal)) continue;  // the caller's to take
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, signal);
            const timespec now{};
            (void)sigtimedwait(&one, nullptr, &now);
        }
        errno = savedErrno;
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    WriteSignalsHeld(const WriteSignalsHeld&) = delete;
    WriteSignalsHeld& operator=(const WriteSignalsHeld&) = delete;

private:
    sigset_t signals_{};
    sigset_t saved_{};
};

// A regular file written in place is cut short when a write fails, so a
// content the file size limit (ulimit -f) would stop is refused before the
// file is opened.
void RequireWithinSizeLimit(const std::string& content) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && content.size() > limit.rlim_cur)
        throw EInOutError(EFBIG);
}

// Saving through a symbolic link writes the file at the end of its chain of
// links and keeps the links; a dangling link names the file to create.
std::string FollowLinks(const std::string& path) {
    constexpr int MaxHops = 40;  // as many as the kernel follows
    std::string target = path;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
        if (hops == MaxHops) throw EInOutError(ELOOP);
        char link[PATH_MAX];
        const ssize_t n = ::readlink(target.c_str(), link, sizeof link);
        if (n < 0) throw EInOutError(errno);
        if (static_cast<size_t>(n) == sizeof link) throw EInOutError(ENAMETOOLONG);
        const std::string next(link, static_cast<size_t>(n));
        target = next.starts_with('/') ? next : FolderOf(target) + "/" + next;
    }
}

// Writes into the existing file itself: a device node or a FIFO, which a
// rename would replace, or a file in a folder where nothing new can be made.
// A failed write (a full disk) leaves the file incomplete.
void WriteInPlace(const std::string& target, const std::string& content, const struct stat& old) {
    if (S_ISREG(old.st_mode)) RequireWithinSizeLimit(content);
    // Non-blocking for opening only: a FIFO without a reader is refused at
    // once (ENXIO) instead of waited on.
    UniqueFd file(::open(target.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) ThrowForPath(errno, target);
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) throw EInOutError(errno);
    WriteContent(file.get(), content);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) throw EInOutError(errno);
    if (S_ISREG(st.st_mode) && ::fsync(file.get()) != 0) throw EInOutError(errno);
    if (file.Close() != 0) throw EInOutError(errno);
}

// A name beside `target` for a new file, within the folder's name limit
// however long the target's own name is: that name, cut as needed, and a
// random part.
std::string TemporaryName(const std::string& target, unsigned random) {
    const std::string folder = FolderOf(target);
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    const size_t room = static_cast<size_t>(limit > 0 ? limit : NAME_MAX);
    char suffix[24];
    const size_t suffixLength = static_cast<size_t>(std::snprintf(suffix, sizeof suffix, ".%08x.tmp", random));
    std::string name = NameOf(target);
    name.resize(std::min(name.size(), room > suffixLength ? room - suffixLength : 0));
    return (folder == "/" ? "" : folder) + "/" + name + suffix;
}

// Opens a new temporary file beside `target` (O_EXCL: it is new) and names
// it in `temp`. Returns an invalid descriptor, errno set, when none can be
// made.
UniqueFd CreateTemporary(const std::string& target, std::string& temp) {
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
        temp = TemporaryName(target, random());
        UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd.valid() || errno != EEXIST || attempt == 100) return fd;
    }
}

// Gives the new file the old one's owner, group and mode. Only root may
// give a file away, a user only to a group of theirs, and some file systems
// (FUSE, network shares) keep no owners: what may not be kept is let go, as
// careful editors do.
void KeepOwnerAndMode(int fd, const struct stat& old) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    // After fchown, which clears the set-id bits.
    if (::fchmod(fd, old.st_mode & 07777) != 0) throw EInOutError(errno);
}

// Writes a temporary file and renames it over `target` once every write has
// succeeded; any failure removes the temporary file. `old` describes the
// file being replaced, null for a new one.
void WriteThroughTemporary(const std::string& target, const std::string& content, const struct stat* old) {
    std::string temp;
    UniqueFd file = CreateTemporary(target, temp);
    if (!file.valid()) {
        // A file the user may write, in a folder where they may make nothing.
        if (old && (errno == EACCES || errno == EPERM || errno == EROFS)) return WriteInPlace(target, content, *old);
        ThrowForPath(errno, target);
    }
    try {
        if (old) KeepOwnerAndMode(file.get(), *old);
        WriteContent(file.get(), content);
        if (::fsync(file.get()) != 0) throw EInOutError(errno);
        if (file.Close() != 0) throw EInOutError(errno);
        if (::rename(temp.c_str(), target.c_str()) != 0) throw EInOutError(errno);
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
}

// How saving `path` goes, worked out before anything is written: the file
// written (links followed) and the way it is written.
enum class Way { New, InPlace, Replace };
struct Destination {
    std::string target;
    Way way = Way::New;
    struct stat old {};  // the file replaced, for Way::Replace
};

Destination DestinationOf(const std::string& path) {
    Destination destination{FollowLinks(path)};
    struct stat& old = destination.old;
    if (::stat(destination.target.c_str(), &old) != 0) {
        if (errno != ENOENT) ThrowForPath(errno, destination.target);
        return destination;
    }
    if (S_ISDIR(old.st_mode)) throw EInOutError(EISDIR);
    // A rename asks only the folder: the file's own permission (its mode,
    // its ACL, a read-only file system) is asked here.
    if (::faccessat(AT_FDCWD, destination.target.c_str(), W_OK, AT_EACCESS) != 0) throw EInOutError(errno);
    if (S_ISCHR(old.st_mode) || S_ISFIFO(old.st_mode)) {
        destination.way = Way::InPlace;
        return destination;
    }
    // A disk or a socket takes no configuration.
    if (!S_ISREG(old.st_mode)) throw EInOutError(EACCES);
    destination.way = Way::Replace;
    return destination;
}

}  // namespace

std::string ReadFileUpTo(const std::string& path, size_t limit) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
    if (!file.valid()) ThrowForPath(errno, path);
    std::string content;
    char chunk[65536];
    // One byte past the limit tells a file that is too long, without reading
    // an endless one (/dev/zero, a FIFO) to its end.
    while (content.size() <= limit) {
        const size_t wanted = std::min(sizeof chunk, limit + 1 - content.size());
        const ssize_t n = ReadSome(file.get(), chunk, wanted);
        if (n < 0) throw EInOutError(errno);
        if (n == 0) break;
        content.append(chunk, static_cast<size_t>(n));
    }
    if (file.Close() != 0) throw EInOutError(errno);
    return content;
}

void CheckReplaceable(const std::string& path) {
    const Destination destination = DestinationOf(path);
    // A new file is made in its folder; an existing one that the folder
    // takes no new file beside is written in place.
    if (destination.way == Way::New &&
        ::faccessat(AT_FDCWD, FolderOf(destination.target).c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        ThrowForPath(errno, destination.target);
}

void ReplaceWholeFile(const std::string& path, const std::string& content) {
    const WriteSignalsHeld held;
    const Destination destination = DestinationOf(path);
    switch (destination.way) {
        case Way::New: return WriteThroughTemporary(destination.target, content, nullptr);
        case Way::InPlace: return WriteInPlace(destination.target, content, destination.old);
        case Way::Replace: return WriteThroughTemporary(destination.target, content, &destination.old);
    }
}

}  // namespace vmtr
