#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "journal/kept_files.h"
#include "os/fd.h"
#include "os/fileio.h"

namespace vmtr {

namespace {

// All of `bytes` in one write(): a regular file takes them whole or reports
// how many it took.
void WriteOnce(int fd, std::string_view bytes) {
    const ssize_t wrote = WriteSome(fd, bytes.data(), bytes.size());
    if (wrote < 0) throw FileError(errno);
    if (static_cast<size_t>(wrote) != bytes.size()) throw FileError(ENOSPC);
}

}  // namespace

void AppendWhole(const std::string& path, std::string_view bytes) {
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600));
    if (!file.valid()) throw FileError(errno);
    WriteOnce(file.get(), bytes);
    if (file.Close() != 0) throw FileError(errno);
}

void WriteNewFile(const std::string& path, std::string_view bytes) {
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644));
    if (!file.valid()) throw FileError(errno);
    try {
        WriteOnce(file.get(), bytes);
        if (::fsync(file.get()) != 0) throw FileError(errno);
        if (file.Close() != 0) throw FileError(errno);
    } catch (const FileError&) {
        ::unlink(path.c_str());  // made here: no other program's file
        throw;
    }
}

bool NameTaken(int fileErrorCode) { return fileErrorCode == EEXIST; }

}  // namespace vmtr
