/*
 * Reads whole files up to a size limit and replaces them by way of a temporary file renamed over
 * the target. A failing system call becomes an EInOutError carrying the errno value and its text;
 * failures to open pass through ThrowForPath, which looks at the folder first. A replacement
 * resolves a link, creates the temporary file, then sets its mode, writes, syncs, closes and
 * renames, in that order.
 */
#include "cfgfile/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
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

// Gives a path that stat accepts even without a folder part: "site.cfg" gives ".", "/site.cfg"
// gives "/" and "a/site.cfg" gives "a".
std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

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

// Writing through a symbolic link replaces the file it names, not the link.
std::string ResolveTarget(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            std::string resolved = real;
            std::free(real);
            return resolved;
        }
    }
    return path;
}

}  // namespace

std::string ReadFileUpTo(const std::string& path, size_t limit) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) ThrowForPath(errno, path);
    std::string content;
    char chunk[65536];
    // One byte past the limit tells a file that is too long, without reading
    // an endless one (/dev/zero, a FIFO) to its end.
    while (content.size() <= limit) {
        // At least 1, since the loop ends once the size passes the limit: with limit 10 and 8
        // bytes held, at most 3 are asked for.
        const size_t wanted = std::min(sizeof chunk, limit + 1 - content.size());
        const ssize_t n = ReadSome(file.get(), chunk, wanted);
        if (n < 0) throw EInOutError(errno);
        if (n == 0) break;
        content.append(chunk, static_cast<size_t>(n));
    }
    if (file.Close() != 0) throw EInOutError(errno);
    return content;
}

void ReplaceWholeFile(const std::string& path, const std::string& content) {
    const std::string target = ResolveTarget(path);
    struct stat old {};
    const bool existed = ::stat(target.c_str(), &old) == 0;
    if (existed && S_ISDIR(old.st_mode)) throw EInOutError(EISDIR);

    // A name of our own beside the target; O_EXCL makes sure it is new.
    std::random_device random;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = target + ".tmp" + std::to_string(random() % 1000000);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a name already taken is worth another try, and attempt 101 is the last; any other
        // error is reported at once.
        if (fd < 0 && (errno != EEXIST || attempt > 100)) ThrowForPath(errno, target);
    }
    UniqueFd file(fd);
    try {
        // The umask shaped the new file's mode, so the old file's permission bits are set
        // explicitly.
        if (existed && ::fchmod(file.get(), old.st_mode & 07777) != 0) throw EInOutError(errno);
        WriteContent(file.get(), content);
        // The bytes must reach the disk before the rename, or a crash could leave the target's
        // name on incomplete content.
        if (::fsync(file.get()) != 0) throw EInOutError(errno);
        if (file.Close() != 0) throw EInOutError(errno);
        if (::rename(temp.c_str(), target.c_str()) != 0) throw EInOutError(errno);
    } catch (...) {
        ::unlink(temp.c_str());
        // The exception took its code when it was built, so unlink changing errno does not alter
        // the reported error.
        throw;
    }
}

}  // namespace vmtr
