// Test helpers for files: a path in the temporary folder, and whole-file
// reading and writing.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

// A path in the temporary folder, unique to this test process.
inline std::string TempPath(const std::string& prefix, const std::string& name) {
    return (std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(::getpid()) + "-" + name)).string();
}

// The text of what `action` raised, or "(no error)".
inline std::string ErrorText(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

inline std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

#ifdef _WIN32
// Removes a folder and everything in it; `path` in the \\?\ form.
inline void RemoveTree(const std::wstring& path) {
    WIN32_FIND_DATAW entry;
    const HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring inner = path + L"\\" + name;
            SetFileAttributesW(inner.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(inner);
            else
                DeleteFileW(inner.c_str());
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    RemoveDirectoryW(path.c_str());
}
#endif

// A fresh folder for each test, named after it, removed afterwards. Every
// user may make files in it: some tests act as an unprivileged user.
class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("vmtr-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::filesystem::permissions(dir, std::filesystem::perms::all);
#ifndef _WIN32
        // The runs on devices that a test makes go into a journal of its own.
        ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
#endif
    }
    void TearDown() override {
        std::filesystem::permissions(dir, std::filesystem::perms::all);  // a test may have closed it
#ifdef _WIN32
        // The library's remove_all stops at 260 characters; a test goes further.
        RemoveTree(L"\\\\?\\" + std::filesystem::absolute(dir).wstring());
#else
        std::filesystem::remove_all(dir);
#endif
    }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    std::filesystem::path dir;
};
