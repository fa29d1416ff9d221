// A console program's requests to stop: SIGINT, SIGTERM, SIGHUP on Linux
// (interrupts_posix.cpp); Ctrl+C, Ctrl+Break and closing the console on
// Windows (interrupts_win.cpp).
#pragma once

#include <memory>

namespace vmtr {

// While one lives, the requests to stop no longer end the process: Wait
// reports them. They stay caught after it has gone, so that one that
// comes late cannot end the process after its ports were released. One at
// a time.
class InterruptWatch {
public:
    virtual ~InterruptWatch() = default;
    // From any thread: ends a Wait, which then returns false.
    virtual void Wake() = 0;
    // Waits for a request to stop (true) or a Wake (false). Raises
    // std::system_error when waiting fails.
    virtual bool Wait() = 0;
};
// Raises std::system_error when the system will not let it watch.
std::unique_ptr<InterruptWatch> WatchInterrupts();

// For a second request to stop, while the runs have not ended on the first:
// says "`program`: interrupted" on stderr and ends the process at once
// with `status`.
[[noreturn]] void EndInterrupted(const char* program, int status);

}  // namespace vmtr
