#include "os/fileio.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <span>
#include <system_error>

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
        default: return "I/O error " + std::to_string(code) + ": " + std::generic_category().message(code);
    }
}

FileError::FileError(int code) : std::runtime_error(InOutErrorText(code)), errorCode(code) {}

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
    if (code == ENOENT && !FolderExists(path)) throw FileError(ENOTDIR);
    throw FileError(code);
}

// A terminal or a serial port is a line to a person or a device: a file
// command reading from it would wait for typing or steal a device's answers,
// and writing to it would send the bytes down the line.
[[noreturn]] void ThrowTerminal(const std::string& path) {
    throw NamedFileError(path, " is a terminal or serial port, not a file");
}

// Whether a device is a terminal or serial port, told from what the kernel
// lists of it under `root`/sys, without opening it: opening a serial port
// raises its modem lines, which some devices take for a reset. Nothing when
// the kernel does not say (no sysfs), so that the caller opens it and asks.
std::optional<bool> ListedAsTerminal(const struct stat& st, const std::string& root = "") {
    if (!S_ISCHR(st.st_mode)) return false;
    const unsigned kind = ::major(st.st_rdev);
    if (kind >= 136 && kind <= 143) return true;  // pseudo-terminals, which sysfs does not list
    const std::string entry =
        root + "/sys/dev/char/" + std::to_string(kind) + ":" + std::to_string(::minor(st.st_rdev)) + "/subsystem";
    char target[PATH_MAX];
    const ssize_t n = ::readlink(entry.c_str(), target, sizeof target - 1);
    if (n < 0) return std::nullopt;
    const std::string_view subsystem(target, static_cast<size_t>(n));
    return subsystem.ends_with("/tty");
}

// Refuses `path` when it names a terminal, before it is opened.
void RefuseTerminalPath(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && ListedAsTerminal(st).value_or(false)) ThrowTerminal(path);
}

// The same for an open descriptor, which the kernel may not list.
void RefuseTerminal(int fd, const std::string& path) {
    if (::isatty(fd)) ThrowTerminal(path);
}

void ClearNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) throw FileError(errno);
}

void WriteContent(int fd, const std::string& content) {
    const auto bytes = std::as_bytes(std::span(content));
    if (WriteAll(fd, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}) != content.size())
        throw FileError(errno);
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
        throw FileError(EFBIG);
}

// In a sticky folder that every user may write (/tmp), anyone can plant a
// link under a name another user will save to. The kernel's protected-
// symlinks rule follows such a link only for its owner, or when the folder's
// owner made it; links are followed by hand here, so the rule is applied
// here too, whether the machine's setting (fs.protected_symlinks) is on or not.
void RefusePlantedLink(const std::string& link, const struct stat& linkStat) {
    struct stat folder {};
    if (::stat(FolderOf(link).c_str(), &folder) != 0) throw FileError(errno);
    const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    if (!shared || linkStat.st_uid == ::geteuid() || linkStat.st_uid == folder.st_uid) return;
    throw NamedFileError(link, " is another user's link in a folder that every user may write: it is not "
                                "followed, since whoever made it would choose which file this save replaces");
}

// Saving through a symbolic link writes the file at the end of its chain of
// links and keeps the links; a dangling link names the file to create.
std::string FollowLinks(const std::string& path) {
    constexpr int MaxHops = 40;  // as many as the kernel follows
    std::string target = path;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
        if (hops == MaxHops) throw FileError(ELOOP);
        RefusePlantedLink(target, st);
        char link[PATH_MAX];
        const ssize_t n = ::readlink(target.c_str(), link, sizeof link);
        if (n < 0) throw FileError(errno);
        if (static_cast<size_t>(n) == sizeof link) throw FileError(ENAMETOOLONG);
        const std::string next(link, static_cast<size_t>(n));
        target = next.starts_with('/') ? next : FolderOf(target) + "/" + next;
    }
}

// Opens an existing file to be written in place, refusing a terminal.
// Non-blocking for opening only: a FIFO without a reader is refused at once
// (ENXIO) instead of waited on.
UniqueFd OpenInPlace(const std::string& target) {
    RefuseTerminalPath(target);
    UniqueFd file(::open(target.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid() && errno == ENXIO) {
        struct stat st {};
        if (::stat(target.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
            throw NamedFileError(target, " is a FIFO that nothing reads from");
    }
    if (!file.valid()) ThrowForPath(errno, target);
    RefuseTerminal(file.get(), target);
    return file;
}

// Reserves the blocks of the first `size` bytes of a file written in place
// before its first byte changes, so that a full disk fails with the old
// content whole. The reservation leaves the file's size alone
// (FALLOC_FL_KEEP_SIZE): a plain one that fails partway has already grown
// the file by what it got, with NUL bytes (ext4). Where a file system
// cannot reserve so, it reserves the plain way. A failed reservation gives
// back what it got and the size it grew, cutting the file to `oldSize`.
void ReserveSpace(int fd, off_t size, off_t oldSize) {
    int error = RetryOnEintr([&] { return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size); }) == 0 ? 0 : errno;
    if (error == EOPNOTSUPP) error = ::posix_fallocate(fd, 0, size);  // answers with the error number
    if (error == 0) return;
    // Cutting to a size it has never exceeded frees blocks; should even
    // that fail, the reservation's error is the one to tell.
    (void)RetryOnEintr([&] { return ::ftruncate(fd, oldSize); });
    throw FileError(error);
}

// Writes into the existing file itself: a device node or a FIFO, which a
// rename would replace, or a file that cannot be replaced by a new one.
// A regular file gets its new size reserved before its first byte changes,
// so that a full disk fails with the old content whole; it is cut to the
// new length only after the new content is in. Only a write that fails
// midway for another reason can still leave it incomplete.
void WriteInPlace(const std::string& target, const std::string& content, const struct stat& old) {
    const bool regular = S_ISREG(old.st_mode);
    if (regular) RequireWithinSizeLimit(content);
    UniqueFd file = OpenInPlace(target);
    ClearNonBlocking(file.get());
    if (regular && !content.empty()) ReserveSpace(file.get(), static_cast<off_t>(content.size()), old.st_size);
    WriteContent(file.get(), content);
    if (regular) {
        if (RetryOnEintr([&] { return ::ftruncate(file.get(), static_cast<off_t>(content.size())); }) != 0)
            throw FileError(errno);
        if (::fsync(file.get()) != 0) throw FileError(errno);
    }
    if (file.Close() != 0) throw FileError(errno);
}

// A name beside `target` for a new file, within the folder's name limit
// however long the target's own name is: a dot, that name, cut as needed,
// and a random part. The dot hides it, so that a save killed before it
// could clean up leaves nothing in the user's view of the folder.
std::string TemporaryName(const std::string& target, unsigned random) {
    const std::string folder = FolderOf(target);
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    const size_t room = static_cast<size_t>(limit > 0 ? limit : NAME_MAX);
    char suffix[24];
    const size_t suffixLength = static_cast<size_t>(std::snprintf(suffix, sizeof suffix, ".%08x.tmp", random));
    const size_t added = suffixLength + 1;  // and the leading dot
    std::string name = NameOf(target);
    name.resize(std::min(name.size(), room > added ? room - added : 0));
    return (folder == "/" ? "" : folder) + "/." + name + suffix;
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
    if (::fchmod(fd, old.st_mode & 07777) != 0) throw FileError(errno);
}

// What `call(buffer, size)` answers in a buffer of the size it asks for:
// the listxattr/getxattr convention, where a size of 0 asks how much is
// needed and ERANGE means the answer grew in between. Null when it fails,
// errno set.
template <class Call>
std::optional<std::string> AskGrowing(Call&& call) {
    for (;;) {
        const ssize_t needed = call(nullptr, 0);
        if (needed < 0) return std::nullopt;
        std::string answer(static_cast<size_t>(needed), '\0');
        const ssize_t got = call(answer.data(), answer.size());
        if (got >= 0) {
            answer.resize(static_cast<size_t>(got));
            return answer;
        }
        if (errno != ERANGE) return std::nullopt;
    }
}

// Whether a failure to read or set an attribute means that this file
// system or this user cannot keep it (or that it went away meanwhile),
// rather than that something broke.
bool AttributeCannotBeKept(int error) {
    return error == ENOTSUP || error == EPERM || error == EACCES || error == ENODATA;
}

// Gives the new file every extended attribute of the old one that the file
// system and the user's rights let be copied: its ACL
// (system.posix_acl_access), user attributes, security labels. A file
// system that keeps none, or an attribute only a privileged process may
// set, is let go silently, as owners are.
void KeepAttributes(const std::string& old, int fd) {
    const auto names = AskGrowing([&](char* buffer, size_t size) { return ::listxattr(old.c_str(), buffer, size); });
    if (!names) {
        if (AttributeCannotBeKept(errno)) return;
        throw FileError(errno);
    }
    for (const char* name = names->c_str(); name < names->c_str() + names->size(); name += std::strlen(name) + 1) {
        const auto value =
            AskGrowing([&](char* buffer, size_t size) { return ::getxattr(old.c_str(), name, buffer, size); });
        if (!value) {
            if (AttributeCannotBeKept(errno)) continue;
            throw FileError(errno);
        }
        if (::fsetxattr(fd, name, value->data(), value->size(), 0) != 0 && !AttributeCannotBeKept(errno))
            throw FileError(errno);
    }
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
        if (old) {
            KeepOwnerAndMode(file.get(), *old);
            KeepAttributes(target, file.get());
        }
        WriteContent(file.get(), content);
        if (::fsync(file.get()) != 0) throw FileError(errno);
        if (file.Close() != 0) throw FileError(errno);
        if (::rename(temp.c_str(), target.c_str()) == 0) return;
        // A sticky folder (/tmp) lets only the file's or the folder's owner
        // replace a file; one the user may write is written in place.
        if (!old || (errno != EPERM && errno != EACCES)) throw FileError(errno);
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    ::unlink(temp.c_str());
    WriteInPlace(target, content, *old);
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
    if (S_ISDIR(old.st_mode)) throw FileError(EISDIR);
    // A rename asks only the folder: the file's own permission (its mode,
    // its ACL, a read-only file system) is asked here.
    if (::faccessat(AT_FDCWD, destination.target.c_str(), W_OK, AT_EACCESS) != 0) throw FileError(errno);
    if (S_ISCHR(old.st_mode) || S_ISFIFO(old.st_mode)) {
        destination.way = Way::InPlace;
        return destination;
    }
    // A disk or a socket takes no configuration.
    if (!S_ISREG(old.st_mode)) throw FileError(EACCES);
    destination.way = Way::Replace;
    return destination;
}

// Files are opened for reading without waiting, since opening a FIFO would
// wait for a writer; this sets blocking reads. A FIFO is asked first
// whether anything writes to it: a read that it answers with 0 at once has
// no writer, an error here, since waiting for one would freeze the window;
// EAGAIN means a writer that has written nothing yet. A writer that was
// waiting in open() for a reader comes a moment after the reader, so a
// first 0 is asked again after a short wait, which data or a writer's
// leaving ends early. Returns what these first reads brought.
std::string StartReading(int fd, const std::string& path, char* chunk, size_t size) {
    constexpr int WriterGraceMs = 500;
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw FileError(errno);
    std::string first;
    for (int attempt = 0; S_ISFIFO(st.st_mode); ++attempt) {
        const ssize_t n = ReadSome(fd, chunk, size);
        if (n > 0) first.assign(chunk, static_cast<size_t>(n));
        if (n < 0 && errno != EAGAIN) throw FileError(errno);
        if (n != 0) break;
        if (attempt == 1) throw NamedFileError(path, " is a FIFO that nothing writes to");
        pollfd waiting{fd, POLLIN, 0};
        if (RetryOnEintr([&] { return ::poll(&waiting, 1, WriterGraceMs); }) < 0) throw FileError(errno);
    }
    ClearNonBlocking(fd);
    return first;
}

}  // namespace

std::optional<bool> ListedAsTerminal(const std::string& path, const std::string& root) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;  // nothing there: no terminal
    return ListedAsTerminal(st, root);
}

// Linux names no device by its name alone: a terminal or serial port is
// told by what the kernel lists, wherever it lies and whatever links lead
// to it. /dev/null and other devices are written as files are.
void RefuseDeviceName(const std::string& path, FileUse) { RefuseTerminalPath(path); }

std::string ReadFileUpTo(const std::string& path, size_t limit) {
    RefuseTerminalPath(path);
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) ThrowForPath(errno, path);
    RefuseTerminal(file.get(), path);
    char chunk[65536];
    std::string content = StartReading(file.get(), path, chunk, std::min(sizeof chunk, limit + 1));
    // One byte past the limit tells a file that is too long, without reading
    // an endless one (/dev/zero, a FIFO) to its end.
    while (content.size() <= limit) {
        const size_t wanted = std::min(sizeof chunk, limit + 1 - content.size());
        const ssize_t n = ReadSome(file.get(), chunk, wanted);
        if (n < 0) throw FileError(errno);
        if (n == 0) break;
        content.append(chunk, static_cast<size_t>(n));
    }
    if (file.Close() != 0) throw FileError(errno);
    return content;
}

void CheckReplaceable(const std::string& path) {
    const Destination destination = DestinationOf(path);
    // A new file is made in its folder; an existing one that the folder
    // takes no new file beside is written in place.
    if (destination.way == Way::New &&
        ::faccessat(AT_FDCWD, FolderOf(destination.target).c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        ThrowForPath(errno, destination.target);
    // A device the kernel does not list is opened to tell a terminal; a FIFO
    // is not, since its reader would take the closing for the end of what it
    // reads.
    if (destination.way == Way::InPlace && S_ISCHR(destination.old.st_mode)) {
        const std::optional<bool> terminal = ListedAsTerminal(destination.old);
        if (terminal.value_or(false)) ThrowTerminal(destination.target);
        if (!terminal) OpenInPlace(destination.target);
    }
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

std::string SaveRescueCopy(const std::string& content, const std::string& extension) {
    const char* home = std::getenv("HOME");
    std::error_code noTemporaryFolder;  // $TMPDIR naming no folder: the home folder then
    const std::filesystem::path temporary = std::filesystem::temp_directory_path(noTemporaryFolder);
    for (const std::filesystem::path& folder : {temporary, std::filesystem::path(home ? home : ".")}) {
        if (folder.empty()) continue;
        std::string name = (folder / ("vmtr-read-XXXXXX" + extension)).string();
        UniqueFd file(::mkstemps(name.data(), static_cast<int>(extension.size())));
        if (!file.valid()) continue;
        const auto* bytes = reinterpret_cast<const uint8_t*>(content.data());
        if (WriteAll(file.get(), {bytes, content.size()}) == content.size() && file.Close() == 0) return name;
        ::unlink(name.c_str());
    }
    return "";
}

}  // namespace vmtr
