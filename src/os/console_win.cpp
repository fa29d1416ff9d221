#include "os/console.h"

#include <windows.h>
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <system_error>
#include <vector>

#include "os/wide.h"

namespace vmtr {

namespace fs = std::filesystem;

void Utf8Arguments(int& argc, char**& argv) {
    static std::vector<std::string> arguments;
    static std::vector<char*> pointers;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return;  // the ANSI ones, then: a name outside the code page becomes '?'
    for (int i = 0; i < count; ++i) arguments.push_back(Utf8(wide[i]));
    LocalFree(wide);
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    argc = count;
    argv = pointers.data();
}

// The C library takes the lowest free number for a file it opens, as Linux
// does: a closed standard descriptor is held on NUL.
void HoldClosedStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd)
        if (_get_osfhandle(fd) == -1) (void)_open("NUL", _O_RDONLY | _O_NOINHERIT);
}

void PrepareConsole() {
    // The console's code page belongs to the console, not to this program:
    // cmd.exe and the programs after this one would read OEM text as UTF-8
    // if it were not given back.
    static const UINT found = GetConsoleOutputCP();
    if (found == 0) return;  // no console: the bytes go to a file or a pipe as they are
    if (found != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
        std::atexit([] {
            std::fflush(nullptr);  // what is still buffered is UTF-8 too
            SetConsoleOutputCP(found);
        });
    // The C library's text mode may put a console's bytes through its own
    // code page, and unbuffered it writes a character at a time, while a
    // console shows half a UTF-8 sequence as a character of its own. Binary
    // and buffered, the UTF-8 text reaches the console as it is, in whole
    // pieces (the program flushes where it must); the console starts a new
    // line at "\n" alone.
    for (FILE* stream : {stdout, stderr}) {
        DWORD mode = 0;
        if (!GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))), &mode)) continue;
        _setmode(_fileno(stream), _O_BINARY);
        std::setvbuf(stream, nullptr, _IOFBF, 1 << 16);
    }
}

bool StderrIsTerminal() {
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(error, &mode)) return false;  // a file or a pipe
    // The progress line is redrawn with "\r\033[K", which a console takes
    // only with its virtual-terminal processing on (Windows 10 and later).
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
           SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

}  // namespace vmtr
