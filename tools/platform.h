// What vmtr-cli asks of the system beyond the standard library: the
// console, the request to stop, a rescue file and a precise wait. Linux's
// calls are in platform_posix.cpp, Windows' in platform_win.cpp.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace vmtr {

// Makes main's arguments UTF-8, whatever the system passed: Windows hands
// main its ANSI code page, so there they are taken again from the wide
// command line (the new array lives until the program ends).
void Utf8Arguments(int& argc, char**& argv);

// Makes the console show the program's UTF-8 output as text (on Windows its
// output code page, given back when the program ends). Called once, first.
void PrepareConsole();

// stderr is a terminal that redraws a line on "\r" and "\033[K".
bool StderrIsTerminal();

// Keeps `content` in a new file of the temporary folder (else the home
// folder) named vmtr-read-XXXXXX`extension`; returns its path, or "" when
// neither takes it.
std::string SaveRescueCopy(const std::string& content, const std::string& extension);

// A standard descriptor that the caller closed is held open on the null
// device, read-only: no file the program opens takes its number (the
// results would go into it), and a write to it fails, as it would have.
void HoldClosedStandardDescriptors();

// Waits for the ticks of a run: until `due`, never less. The condition
// variable of the runs' job queue times its waits in the system's timer
// ticks, which on Windows come 15.6 ms apart; so the last
// CoarseWaitMargin of each wait is left to PreciseSleepUntil, which ends on
// time: it sleeps on a timer of a millisecond or finer to shortly before
// `due` and spins the rest, the thread raised above normal priority. Linux
// times waits finely: there the margin is 0 and the queue's wait does it
// all.
extern const std::chrono::milliseconds CoarseWaitMargin;
void PreciseSleepUntil(std::chrono::steady_clock::time_point due);

// While one lives, the requests to stop a console program (SIGINT, SIGTERM,
// SIGHUP; Ctrl+C, Ctrl+Break and closing the console on Windows) no longer
// end the process: Wait reports them. They stay caught after it has gone,
// so that one that comes late cannot end the process after its ports were
// released. One at a time.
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
// says "interrupted" on stderr and ends the process at once.
[[noreturn]] void EndInterrupted();

}  // namespace vmtr
