#include <windows.h>

#include "journal/kept_files.h"
#include "os/fileio.h"
#include "os/win_handle.h"
#include "os/wide.h"

namespace vmtr {

namespace {

[[noreturn]] void Fail() { throw FileError(static_cast<int>(GetLastError())); }

void WriteOnce(HANDLE file, std::string_view bytes) {
    DWORD wrote = 0;
    if (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr)) Fail();
    if (wrote != bytes.size()) throw FileError(ERROR_DISK_FULL);
}

}  // namespace

void AppendWhole(const std::string& path, std::string_view bytes) {
    // Asked for appending alone (no FILE_WRITE_DATA), every write goes to
    // the file's end. Wine finds that end for each write itself, and two
    // programs writing at once can both find the same one: each appender
    // first takes a lock on one byte far past any end the file will have,
    // which no other write reaches and every appender waits for.
    UniqueHandle file(CreateFileW(Wide(path).c_str(), GENERIC_READ | FILE_APPEND_DATA | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) Fail();
    OVERLAPPED turn{};
    turn.OffsetHigh = 0x7FFFFFFF;
    if (!LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn)) Fail();
    struct Unlock {
        HANDLE file;
        OVERLAPPED* turn;
        ~Unlock() { UnlockFileEx(file, 0, 1, 0, turn); }
    } unlock{file.get(), &turn};
    WriteOnce(file.get(), bytes);
}

void WriteNewFile(const std::string& path, std::string_view bytes) {
    const std::wstring name = Wide(path);
    UniqueHandle file(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) Fail();
    try {
        WriteOnce(file.get(), bytes);
        if (!FlushFileBuffers(file.get())) Fail();
    } catch (const FileError&) {
        file.reset();
        DeleteFileW(name.c_str());  // made here: no other program's file
        throw;
    }
}

bool NameTaken(int fileErrorCode) { return fileErrorCode == ERROR_FILE_EXISTS || fileErrorCode == ERROR_ALREADY_EXISTS; }

}  // namespace vmtr
