/*
 * Finds the user's name in the user database before the environment, the home folder the other way
 * round, and asks the system for the host name.
 */
#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "journal/who.h"

namespace vmtr {

namespace {

// The user database's entry for this process's user, if it has one.
template <class Field>
std::string FromUserDatabase(Field field) {
    // Holds the text that entry's pointers refer to, so the field is copied into a string before
    // returning.
    std::vector<char> buffer(16384);
    passwd entry{}, *found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return "";
    const char* text = found->*field;
    return text ? text : "";
}

}  // namespace

std::string UserName() {
    std::string name = FromUserDatabase(&passwd::pw_name);
    if (name.empty())
        if (const char* logname = std::getenv("LOGNAME")) name = logname;
    return name.empty() ? "uid " + std::to_string(::geteuid()) : name;
}

std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    // The last byte of the zeroed array is held back, so a cut name still ends in a null.
    if (::gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    return FromUserDatabase(&passwd::pw_dir);
}

}  // namespace vmtr
