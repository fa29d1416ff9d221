// Whole-file reading and safe whole-file replacing, with the input/output
// error that the configurator reports for files.
#pragma once

#include <stdexcept>
#include <string>

namespace vmtr {

// An input/output failure. Code is the system's error number; the text names
// the condition ("File not found", ..., or "I/O error %d").
class EInOutError : public std::runtime_error {
public:
    explicit EInOutError(int code);
    int ErrorCode;
};

// The text for a system error number, as EInOutError shows it.
std::string InOutErrorText(int code);

// The content of the file at `path`, but never more than `limit` + 1 bytes:
// a caller that gets more than `limit` bytes knows the file is too long.
std::string ReadFileUpTo(const std::string& path, size_t limit);

// Replaces the file at `path` with `content`, as a careful editor saves.
// The bytes go to a new file in the same folder that takes the old file's
// mode (and owner and group, where the process may set them) and is renamed
// over it only once every write has succeeded; a failure, a file size limit
// included, leaves an existing file as it was and no temporary file behind.
// An existing file that the user may not write is refused ("File access
// denied"). A symbolic link is followed to its file, a dangling one creates
// it; a character device or a FIFO is written in place, a disk or a socket
// refused; a writable file in a folder where no new file can be made is
// written in place (then only a write that fails midway, a full disk, can
// leave it incomplete).
void ReplaceWholeFile(const std::string& path, const std::string& content);

// Raises the EInOutError that ReplaceWholeFile(path, ...) would raise
// before it writes anything, and writes nothing: for a caller that saves
// later and would rather fail now. A failure only writing can show (a full
// disk, a FIFO without a reader) is not foreseen.
void CheckReplaceable(const std::string& path);

}  // namespace vmtr
