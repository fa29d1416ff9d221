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

// Replaces the file at `path` with `content`. The bytes go to a new file in
// the same folder that is renamed over the target only once every write has
// succeeded, so a failure leaves an existing file as it was.
void ReplaceWholeFile(const std::string& path, const std::string& content);

}  // namespace vmtr
