#include "os/interrupts.h"

#include <windows.h>

#include <string>
#include <system_error>

#include "os/win_handle.h"

namespace vmtr {

namespace {

[[noreturn]] void ThrowLastError(const char* what) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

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
        if (!StopEvent() || !ReleasedEvent() || !wake_.get()) ThrowLastError("CreateEvent");
        ResetEvent(StopEvent());  // a request to an earlier watch is not this one's
        static const bool installed = SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
        if (!installed) ThrowLastError("SetConsoleCtrlHandler");
        ResetEvent(ReleasedEvent());
    }
    ~ConsoleWatch() override { SetEvent(ReleasedEvent()); }

    void Wake() override { SetEvent(wake_.get()); }

    bool Wait() override {
        const HANDLE events[2] = {StopEvent(), wake_.get()};
        switch (WaitForMultipleObjects(2, events, FALSE, INFINITE)) {
            case WAIT_OBJECT_0: return true;
            case WAIT_OBJECT_0 + 1: return false;
            default: ThrowLastError("WaitForMultipleObjects");
        }
    }

private:
    UniqueHandle wake_{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
};

}  // namespace

std::unique_ptr<InterruptWatch> WatchInterrupts() { return std::make_unique<ConsoleWatch>(); }

void EndInterrupted(const char* program, int status) {
    const std::string text = std::string(program) + ": interrupted\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ExitProcess(static_cast<UINT>(status));
}

}  // namespace vmtr
