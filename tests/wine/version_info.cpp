// For the Wine checks: prints a program's version information as Windows'
// file properties read it (version.dll), in UTF-8, one "Name: value" a line:
//   version_info.exe FILE
// first the numeric file and product versions, then the strings of the
// language the file lists first. Exit status 1, with a message, when the
// file has no version information.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "os/wide.h"

namespace {

int Fail(const char* what) {
    std::fprintf(stderr, "version_info: %s\n", what);
    return 1;
}

std::string Numbers(DWORD high, DWORD low) {
    return std::to_string(HIWORD(high)) + "." + std::to_string(LOWORD(high)) + "." +
           std::to_string(HIWORD(low)) + "." + std::to_string(LOWORD(low));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return Fail("usage: version_info.exe FILE");
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(argv[1], &ignored);
    if (size == 0) return Fail("the file has no version information");
    std::vector<char> info(size);
    if (!GetFileVersionInfoW(argv[1], 0, size, info.data())) return Fail("GetFileVersionInfoW failed");

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || !fixed)
        return Fail("no fixed file information");
    std::printf("file version: %s\n", Numbers(fixed->dwFileVersionMS, fixed->dwFileVersionLS).c_str());
    std::printf("product version: %s\n", Numbers(fixed->dwProductVersionMS, fixed->dwProductVersionLS).c_str());

    struct Translation {
        WORD language, codePage;
    }* translations = nullptr;
    if (!VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations), &length) ||
        length < sizeof(Translation))
        return Fail("no translation listed");
    wchar_t block[32];
    swprintf(block, 32, L"\\StringFileInfo\\%04x%04x\\", translations->language, translations->codePage);
    std::printf("language: %04x\n", translations->language);
    for (const wchar_t* name : {L"FileDescription", L"ProductName", L"ProductVersion", L"FileVersion",
                                L"CompanyName", L"LegalCopyright", L"OriginalFilename"}) {
        wchar_t* value = nullptr;
        const std::wstring path = block + std::wstring(name);
        const bool found = VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &length);
        std::printf("%s: %s\n", vmtr::Utf8(name).c_str(), found && value ? vmtr::Utf8(value).c_str() : "(none)");
    }
    return 0;
}
