#include "os/console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "os/fd.h"

namespace vmtr {

namespace fs = std::filesystem;

void Utf8Arguments(int&, char**&) {}  // as typed: Linux passes the bytes

void PrepareConsole() {}  // a Linux terminal takes UTF-8 as it comes

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

// open() takes the lowest free number, which is `fd`, since those below it
// are open by now.
void HoldClosedStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) (void)::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

}  // namespace vmtr
