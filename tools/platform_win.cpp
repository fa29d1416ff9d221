#include "platform.h"

#include <windows.h>
#include <mmsystem.h>
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#include "os/wide.h"

namespace vmtr {

namespace fs = std::filesystem;

namespace {

// Closes a handle when it goes.
struct HandleCloser {
    HANDLE handle;
    ~HandleCloser() {
        if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

[[noreturn]] void ThrowLastError(const char* what) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

}  // namespace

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

std::string SaveRescueCopy(const std::string& text, const std::string& extension) {
    std::error_code noTemporaryFolder;
    const fs::path temporary = fs::temp_directory_path(noTemporaryFolder);
    const wchar_t* profile = _wgetenv(L"USERPROFILE");
    std::random_device random;
    for (const fs::path& folder : {temporary, fs::path(profile ? profile : L".")}) {
        if (folder.empty()) continue;
        for (int attempt = 0; attempt < 100; ++attempt) {
            wchar_t name[32];
            swprintf(name, 32, L"vmtr-read-%06x", random() & 0xFFFFFF);
            const fs::path path = folder / (name + Wide(extension));
            // CREATE_NEW: a file of that name is never overwritten.
            const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                            FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE) {
                if (GetLastError() == ERROR_FILE_EXISTS) continue;
                break;  // this folder takes no file: the next one
            }
            DWORD written = 0;
            const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                            written == text.size();
            if (CloseHandle(file) && ok) return Utf8(path.wstring());
            DeleteFileW(path.c_str());
            break;
        }
    }
    return "";
}

// ------------------------------------------------------------ the precise wait

const std::chrono::milliseconds CoarseWaitMargin{20};

namespace {

// Not in every SDK's headers: a timer that keeps to its due time within a
// millisecond without raising the timer resolution of the whole system
// (Windows 10 1803 and later).
constexpr DWORD kHighResolutionTimer = 0x00000002;  // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION

// The last part of a wait is spun, not slept: a timer's wake-up comes up to
// a millisecond or so after its due time (on Windows, and under Wine, where
// every kind of timer keeps to the millisecond alone), and a tick that
// wakes late pushes every later one back. Spinning 2 ms of every 110 costs
// under 2 % of a core, and only while a run waits for its next tick.
constexpr std::chrono::milliseconds kSpunPart{2};

// This thread's waitable timer: a high-resolution one where Windows has
// them, else a plain one with the system's timer at 1 ms from then on.
HANDLE ThreadTimer() {
    thread_local HandleCloser timer{nullptr};
    if (timer.handle) return timer.handle;
    timer.handle = CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS);
    if (!timer.handle) {
        static const bool fine = timeBeginPeriod(1) == TIMERR_NOERROR;
        (void)fine;  // without it the waits come late, never early
        timer.handle = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    }
    return timer.handle;
}

// The thread that waits for ticks runs above the programs of normal
// priority from its first wait on, so that a busy machine does not hold its
// wake-up back. Windows honours this; Wine 8 takes the call and leaves the
// thread's Linux priority as it was.
void RaiseThisThread() {
    thread_local const bool raised = SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
    (void)raised;  // without it the wait still ends on time on a machine that is not busy
}

// Sleeps on the timer until `due` or a little later, never earlier.
void SleepUntil(std::chrono::steady_clock::time_point due) {
    for (;;) {
        const auto left = due - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return;
        // Relative due times are negative, in units of 100 ns; rounded up,
        // so that the wait never ends before `due`.
        const auto units = std::chrono::ceil<std::chrono::duration<long long, std::ratio<1, 10000000>>>(left);
        LARGE_INTEGER dueTime;
        dueTime.QuadPart = -units.count();
        const HANDLE timer = ThreadTimer();
        if (!timer || !SetWaitableTimer(timer, &dueTime, 0, nullptr, nullptr, FALSE) ||
            WaitForSingleObject(timer, INFINITE) != WAIT_OBJECT_0) {
            // No timer to be had: a plain sleep, late rather than early.
            Sleep(static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
        }
    }
}

// Threads spinning at once: one core is always left to the rest (the
// lines' threads, other programs), so that runs on many ports at once do
// not spin the machine full; a wait beyond these ends on the timer alone,
// a little late, never early.
std::atomic<unsigned> spinning{0};
unsigned SpinnersAllowed() {
    static const unsigned allowed = std::max(2u, std::thread::hardware_concurrency()) - 1;
    return allowed;
}

}  // namespace

void PreciseSleepUntil(std::chrono::steady_clock::time_point due) {
    RaiseThisThread();
    SleepUntil(due - kSpunPart);
    if (spinning.fetch_add(1) < SpinnersAllowed())
        while (std::chrono::steady_clock::now() < due) YieldProcessor();
    else
        SleepUntil(due);
    spinning.fetch_sub(1);
}

// ------------------------------------------------------------ InterruptWatch

namespace {

// Set by the console's handler thread, waited on by InterruptWatch::Wait.
// Made once and never closed: the handler stays for the process's life.
HANDLE StopEvent() {
    static const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return event;
}

// Set when the watch has gone, that is when every run has released its port.
HANDLE ReleasedEvent() {
    static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    SetEvent(StopEvent());
    // Windows ends the process as soon as the handler returns from these:
    // the runs get a few seconds of the five Windows allows to release
    // their ports.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(ReleasedEvent(), 4000);
    return TRUE;  // handled: Windows' own handler would end the process now
}

class ConsoleWatch final : public InterruptWatch {
public:
    ConsoleWatch() {
        if (!StopEvent() || !ReleasedEvent() || !wake_.handle) ThrowLastError("CreateEvent");
        ResetEvent(StopEvent());  // a request to an earlier watch is not this one's
        static const bool installed = SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
        if (!installed) ThrowLastError("SetConsoleCtrlHandler");
        ResetEvent(ReleasedEvent());
    }
    ~ConsoleWatch() override { SetEvent(ReleasedEvent()); }

    void Wake() override { SetEvent(wake_.handle); }

    bool Wait() override {
        const HANDLE events[2] = {StopEvent(), wake_.handle};
        switch (WaitForMultipleObjects(2, events, FALSE, INFINITE)) {
            case WAIT_OBJECT_0: return true;
            case WAIT_OBJECT_0 + 1: return false;
            default: ThrowLastError("WaitForMultipleObjects");
        }
    }

private:
    HandleCloser wake_{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
};

}  // namespace

std::unique_ptr<InterruptWatch> WatchInterrupts() { return std::make_unique<ConsoleWatch>(); }

void EndInterrupted() {
    static constexpr char kText[] = "vmtr-cli: interrupted\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), kText, sizeof kText - 1, &written, nullptr);
    ExitProcess(1);
}

}  // namespace vmtr
