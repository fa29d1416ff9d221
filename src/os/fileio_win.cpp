#include "os/fileio.h"
#include "os/win_handle.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <random>
#include <utility>

#include "os/wide.h"

namespace vmtr {

std::string InOutErrorText(int code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND: return "File not found";
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_PATHNAME:
        case ERROR_DIRECTORY:
        case ERROR_FILENAME_EXCED_RANGE: return "Invalid filename";
        case ERROR_TOO_MANY_OPEN_FILES: return "Too many open files";
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT: return "File access denied";
        default: return "I/O error " + std::to_string(code) + ": " + SystemErrorText(static_cast<DWORD>(code));
    }
}

FileError::FileError(int code) : std::runtime_error(InOutErrorText(code)), errorCode(code) {}

namespace {

[[noreturn]] void Fail(DWORD code) { throw FileError(static_cast<int>(code)); }
[[noreturn]] void FailLast() { Fail(GetLastError()); }


constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// `path` as Windows' calls take it: absolute, with backslashes, and with the
// \\?\ prefix that lifts the limit of 260 characters when it is longer.
// `name`, if given, is set to where the file's own name begins.
std::wstring SystemPath(const std::string& path, size_t* name = nullptr) {
    const std::wstring given = Wide(path);
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        wchar_t* part = nullptr;
        const DWORD length = GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), &part);
        if (length == 0) FailLast();
        if (length < full.size()) {
            full.resize(length);
            if (name) *name = part ? static_cast<size_t>(part - full.data()) : full.size();
            break;
        }
        full.resize(length);  // too small: `length` is what it takes
    }
    // Short enough for every call (folders stop at 248), or prefixed already.
    if (full.size() < 248 || full.starts_with(LR"(\\?\)") || full.starts_with(LR"(\\.\)")) return full;
    const bool network = full.starts_with(LR"(\\)");
    const std::wstring prefix = network ? LR"(\\?\UNC)" : LR"(\\?\)";
    if (name) *name += prefix.size() - (network ? 1 : 0);
    return prefix + (network ? full.substr(1) : full);
}

void WriteContent(HANDLE file, const std::string& content) {
    size_t done = 0;
    while (done < content.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size() - done, 1 << 20));
        DWORD written = 0;
        if (!WriteFile(file, content.data() + done, chunk, &written, nullptr)) FailLast();
        if (written == 0) Fail(ERROR_WRITE_FAULT);  // a write that takes nothing will never finish
        done += written;
    }
}

// Writes into the existing file itself: a device, which a rename would not
// reach, or a file in a folder where no new file can be made. A failed write
// (a full disk) leaves the file incomplete.
void WriteInPlace(const std::wstring& target, const std::string& content) {
    UniqueHandle file(CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) FailLast();
    WriteContent(file.get(), content);
    if (GetFileType(file.get()) == FILE_TYPE_DISK) {
        // Cut where the new content ends: the old one may have been longer.
        if (!SetEndOfFile(file.get()) || !FlushFileBuffers(file.get())) FailLast();
    }
    if (!file.Close()) FailLast();
}

// A name beside `target` for a new file, within the limit of 255 characters
// to a name however long the target's own name is: "~", that name cut as
// needed, and a random part.
std::wstring TemporaryName(const std::wstring& target, size_t nameAt, unsigned random) {
    wchar_t suffix[24];
    const int suffixLength = std::swprintf(suffix, 24, L".%08x.tmp", random);
    std::wstring name = target.substr(nameAt);
    name.resize(std::min<size_t>(name.size(), 255 - 1 - static_cast<size_t>(suffixLength)));
    return target.substr(0, nameAt) + L"~" + name + suffix;
}

// A new hidden file beside `target`, open for writing and named in `temp`.
// Invalid, with GetLastError, when none can be made. `extraFlags`:
// FILE_FLAG_DELETE_ON_CLOSE for a file that only asks whether one can be.
HANDLE CreateTemporary(const std::wstring& target, size_t nameAt, std::wstring& temp, DWORD extraFlags = 0) {
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
        temp = TemporaryName(target, nameAt, random());
        // CREATE_NEW: a file of that name is never overwritten.
        const HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_HIDDEN | extraFlags, nullptr);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS || attempt == 100) return file;
    }
}

// How saving `path` goes, worked out before anything is written.
enum class Way { New, InPlace, Replace };
struct Destination {
    std::wstring target;
    size_t nameAt = 0;   // where the file's own name begins in target
    Way way = Way::New;
    DWORD attributes = 0;  // the replaced file's
};

Destination DestinationOf(const std::string& path) {
    Destination destination;
    destination.target = SystemPath(path, &destination.nameAt);
    const wchar_t* target = destination.target.c_str();
    // A device (NUL, CON, COM1: Windows makes \\.\NUL of these names) is
    // written, never replaced by a file.
    if (destination.target.starts_with(LR"(\\.\)")) {
        destination.way = Way::InPlace;
        return destination;
    }
    const DWORD attributes = GetFileAttributesW(target);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        // Only a missing file is made; a missing folder is an invalid name.
        if (code != ERROR_FILE_NOT_FOUND) Fail(code);
        return destination;
    }
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) Fail(ERROR_ACCESS_DENIED);
    // A rename asks only the folder: the file's own permission (its ACL, a
    // write-protected disk) is asked here, by opening it without changing
    // it, for writing and for the deleting that replacing it takes; another
    // program that holds it open refuses either.
    UniqueHandle file(CreateFileW(target, GENERIC_WRITE | DELETE, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr));
    if (!file.valid()) FailLast();
    // A pipe is written, never replaced.
    destination.way = GetFileType(file.get()) == FILE_TYPE_DISK ? Way::Replace : Way::InPlace;
    destination.attributes = attributes;
    return destination;
}

// Gives the written temporary file the attributes the saved file is to
// have: the replaced file's, or none for a new one.
void SetAttributes(HANDLE file, DWORD attributes) {
    FILE_BASIC_INFO info{};
    if (!GetFileInformationByHandleEx(file, FileBasicInfo, &info, sizeof info)) FailLast();
    info.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(file, FileBasicInfo, &info, sizeof info)) FailLast();
}

// Puts the written temporary file in the target's place: ReplaceFileW over
// an existing file, which keeps its creation time, ACL and streams;
// MoveFileExW for a new one.
void PutInPlace(const std::wstring& temp, const Destination& destination) {
    const wchar_t* target = destination.target.c_str();
    if (destination.way == Way::New) {
        if (!MoveFileExW(temp.c_str(), target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) FailLast();
        return;
    }
    if (ReplaceFileW(target, temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) return;
    const DWORD code = GetLastError();
    // The old file has been moved aside and the new one could not take its
    // name: a plain rename still can, and must, or the file is gone.
    if (code == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 && MoveFileExW(temp.c_str(), target, MOVEFILE_REPLACE_EXISTING))
        return;
    Fail(code);
}

// Writes a hidden temporary file beside the target, flushes it, and puts it
// in the target's place once every write has succeeded; any failure removes
// it.
void WriteThroughTemporary(const Destination& destination, const std::string& content) {
    std::wstring temp;
    UniqueHandle file(CreateTemporary(destination.target, destination.nameAt, temp));
    if (!file.valid()) {
        const DWORD code = GetLastError();
        // A file the user may write, in a folder where they may make nothing.
        if (destination.way == Way::Replace && (code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT))
            return WriteInPlace(destination.target, content);
        Fail(code);
    }
    try {
        WriteContent(file.get(), content);
        if (!FlushFileBuffers(file.get())) FailLast();
        SetAttributes(file.get(), destination.attributes);
        if (!file.Close()) FailLast();
        PutInPlace(temp, destination);
    } catch (...) {
        file.Close();
        DeleteFileW(temp.c_str());
        throw;
    }
}

}  // namespace

// Windows opens a device for a name such as COM2.img, in any folder, and
// writes to it what was meant for a file; asked about it, it may wait on
// the device. The name alone tells, so nothing is asked.
void RefuseDeviceName(const std::string& path, FileUse use) {
    if (IsWindowsDeviceName(path, use)) throw NamedFileError(path, " is a device name on Windows, not a file");
}

std::string ReadFileUpTo(const std::string& path, size_t limit) {
    UniqueHandle file(CreateFileW(SystemPath(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) FailLast();
    std::string content;
    char chunk[65536];
    // One byte past the limit tells a file that is too long, without reading
    // an endless one (a pipe, a device) to its end.
    while (content.size() <= limit) {
        const DWORD wanted = static_cast<DWORD>(std::min(sizeof chunk, limit + 1 - content.size()));
        DWORD n = 0;
        if (!ReadFile(file.get(), chunk, wanted, &n, nullptr)) {
            if (GetLastError() == ERROR_BROKEN_PIPE) break;  // the writer closed its end
            FailLast();
        }
        if (n == 0) break;
        content.append(chunk, n);
    }
    if (!file.Close()) FailLast();
    return content;
}

void CheckReplaceable(const std::string& path) {
    const Destination destination = DestinationOf(path);
    if (destination.way != Way::New) return;
    // Whether the folder takes a new file, asked of the file system itself
    // (its ACL, a write-protected disk): a file made there vanishes again
    // as it is closed, having had nothing written.
    std::wstring probe;
    UniqueHandle file(CreateTemporary(destination.target, destination.nameAt, probe, FILE_FLAG_DELETE_ON_CLOSE));
    if (!file.valid()) FailLast();
}

void ReplaceWholeFile(const std::string& path, const std::string& content) {
    const Destination destination = DestinationOf(path);
    if (destination.way == Way::InPlace) return WriteInPlace(destination.target, content);
    WriteThroughTemporary(destination, content);
}

std::string SaveRescueCopy(const std::string& text, const std::string& extension) {
    std::error_code noTemporaryFolder;
    const std::filesystem::path temporary = std::filesystem::temp_directory_path(noTemporaryFolder);
    const wchar_t* profile = _wgetenv(L"USERPROFILE");
    std::random_device random;
    for (const std::filesystem::path& folder : {temporary, std::filesystem::path(profile ? profile : L".")}) {
        if (folder.empty()) continue;
        for (int attempt = 0; attempt < 100; ++attempt) {
            wchar_t name[32];
            swprintf(name, 32, L"vmtr-read-%06x", random() & 0xFFFFFF);
            const std::filesystem::path path = folder / (name + Wide(extension));
            // CREATE_NEW: a file of that name is never overwritten.
            const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                            FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE) {
                if (GetLastError() == ERROR_FILE_EXISTS) continue;
                break;  // this folder takes no file: the next one
            }
            DWORD written = 0;
            const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                            written == text.size();
            if (CloseHandle(file) && ok) return Utf8(path.wstring());
            DeleteFileW(path.c_str());
            break;
        }
    }
    return "";
}

}  // namespace vmtr
