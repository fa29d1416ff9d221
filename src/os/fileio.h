// Whole-file reading and safe whole-file replacing, with the input/output
// error that the configurator reports for files.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vmtr {

// An input/output failure. Code is the system's error number; the text names
// the condition ("File not found", ..., or "I/O error %d: " and the system's
// own text).
class FileError : public std::runtime_error {
public:
    explicit FileError(int code);
    int errorCode;
};

// The text for a system error number, as FileError shows it.
std::string InOutErrorText(int code);

// A file refused for what it is or where it lies, with a text that names it
// ("/dev/pts/3 is a terminal or serial port, not a file"): callers add no
// name of their own.
class NamedFileError : public std::runtime_error {
public:
    // The text is `path` followed by `rest`.
    NamedFileError(const std::string& path, const std::string& rest) : std::runtime_error(path + rest), path(path) {}
    std::string path;
};

// A failure of work on a file that named no file: its text (`cause`) and
// the file's path, kept apart so that each front end says them in its own
// order (vmtr-cli "nope.cfg: File not found", the window "File not found:
// /home/op/site.cfg"). what() is the former.
class FileFailure : public std::runtime_error {
public:
    FileFailure(const std::string& path, const std::string& cause)
        : std::runtime_error(path + ": " + cause), path(path), cause(cause) {}
    std::string path, cause;
};

// Runs `work` on the file `path`. A failure it raises that names no file
// (a FileError, a file too large, a text it cannot take) is raised again
// as a FileFailure naming `path`; one that names its file already
// (NamedFileError, FileFailure) goes on as it is.
template <class Work>
decltype(auto) OnFile(const std::string& path, Work&& work) {
    try {
        return work();
    } catch (const NamedFileError&) {
        throw;
    } catch (const FileFailure&) {
        throw;
    } catch (const std::exception& e) {
        throw FileFailure(path, e.what());
    }
}

// The program's paths are UTF-8 (on Linux the file system's own bytes):
// this is `path` for the standard library's file system calls, which on
// Windows would read a narrow string in the ANSI code page.
inline std::filesystem::path FilePath(const std::string& path) {
#ifdef _WIN32
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
#else
    return std::filesystem::path(path);
#endif
}

// What a file that the user names is for. Only an output named on the
// command line may be Windows' null device, NUL: it takes what is written
// and keeps nothing, as /dev/null does on Linux.
enum class FileUse { Read, Write, WriteOrDiscard };

// Whether Windows takes `path`, as the user typed it, for a device rather
// than a file: a last name CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9
// (the superscript digits ¹ ² ³ too), CONIN$ or CONOUT$, in any letter
// case, with any extension and with trailing dots or blanks, in any folder;
// any \\.\ path; and any \\?\ (or \??\) path but \\?\X:\... and
// \\?\UNC\..., which the program itself forms for long names. NUL alone
// is taken for FileUse::WriteOrDiscard. The rule of Windows, on any system.
bool IsWindowsDeviceName(std::string_view path, FileUse use);

// Refuses `path` (NamedFileError) when it names a device rather than a
// file, before anything opens it or asks the system about it: on Windows a
// name that IsWindowsDeviceName takes for one ("COM2.img is a device name
// on Windows, not a file"), on Linux a terminal or serial port as the
// kernel lists it, links followed ("/dev/ttyUSB0 is a terminal or serial
// port, not a file"). Every file that the user names, on the command line
// or in a dialog, goes through this first.
void RefuseDeviceName(const std::string& path, FileUse use);

#ifndef _WIN32
// Linux: whether the device at `path` (links followed) is a terminal or
// serial port, told from what the kernel lists of it without opening it,
// since opening a serial port raises its modem lines. `root` is where the
// kernel's /sys is found: empty for this machine, a folder holding a
// made-up tree for tests. False for a file or any other device; nothing
// when the kernel does not say, and only opening it can tell.
std::optional<bool> ListedAsTerminal(const std::string& path, const std::string& root = "");
#endif

// The content of the file at `path`, but never more than `limit` + 1 bytes:
// a caller that gets more than `limit` bytes knows the file is too long.
// A terminal or serial port is refused before anything is read from it, and
// a FIFO that nothing writes to is an error at once, never a wait.
std::string ReadFileUpTo(const std::string& path, size_t limit);

// Replaces the file at `path` with `content`, as a careful editor saves.
// The bytes go to a new, hidden file in the same folder that takes the old
// file's mode, extended attributes and ACL (and owner and group, where the
// process may set them) and is renamed over it only once every write has
// succeeded; a failure, a file size limit included, leaves an existing file
// as it was and no temporary file behind.
// An existing file that the user may not write is refused ("File access
// denied"). A symbolic link is followed to its file, a dangling one creates
// it, except another user's link in a sticky folder that every user may
// write, which is refused as the kernel's protected-symlinks rule refuses
// it. A terminal or serial port is refused before anything is written; any
// other character device or a FIFO is written in place, a disk or a socket
// refused. A writable file in a folder where no new file can be made, or
// that a sticky folder does not let be renamed over, is written in place:
// its new size is reserved first, so that a full disk fails before the old
// content is touched and leaves the file as it was, its size included.
void ReplaceWholeFile(const std::string& path, const std::string& content);

// Raises the FileError that ReplaceWholeFile(path, ...) would raise
// before it writes anything, and writes nothing: for a caller that saves
// later and would rather fail now. A failure only writing can show (a full
// disk, a FIFO without a reader) is not foreseen.
void CheckReplaceable(const std::string& path);

// Keeps `content` in a new file of the temporary folder (else the home
// folder) named vmtr-read-XXXXXX`extension`; returns its path, or "" when
// neither takes it.
std::string SaveRescueCopy(const std::string& content, const std::string& extension);

}  // namespace vmtr
