// Who runs the program, and where: for the journal's records.
#pragma once

#include <string>

namespace vmtr {

// The user's login name ("" when the system does not say).
std::string UserName();
// This machine's name ("" when the system does not say).
std::string HostName();

#ifdef _WIN32
// %LOCALAPPDATA% (else %USERPROFILE%\AppData\Local); "" when neither is set.
std::string LocalAppDataFolder();
#else
// $HOME, else the user's home folder from the user database; "" when neither says.
std::string HomeFolder();
#endif

}  // namespace vmtr
