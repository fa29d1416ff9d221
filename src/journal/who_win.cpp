/*
 * Asks Windows for the user, the machine and the local data folder as wide text, and returns each
 * through Utf8, or an empty string when there is none.
 */
#include <windows.h>

#include <cwchar>
#include <cstdlib>

#include "journal/who.h"
#include "os/wide.h"

namespace vmtr {

std::string UserName() {
    wchar_t name[256 + 1];
    // Counts characters, the terminator included.
    DWORD size = 256 + 1;
    return GetUserNameW(name, &size) ? Utf8(name) : "";
}

std::string HostName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    return GetComputerNameW(name, &size) ? Utf8(name) : "";
}

std::string LocalAppDataFolder() {
    if (const wchar_t* local = _wgetenv(L"LOCALAPPDATA"); local && *local) return Utf8(local);
    if (const wchar_t* profile = _wgetenv(L"USERPROFILE"); profile && *profile) return Utf8(profile) + "\\AppData\\Local";
    return "";
}

}  // namespace vmtr
