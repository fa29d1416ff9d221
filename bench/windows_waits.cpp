// What the system under the Windows programs (Windows, or Wine here) does
// with the calls their ticks rest on, measured rather than assumed:
// - whether a high-resolution waitable timer can be made
//   (CREATE_WAITABLE_TIMER_HIGH_RESOLUTION), and how late 110-ms waits on
//   each kind of wait end: a plain timer at the default period and with
//   timeBeginPeriod(1), the high-resolution timer, Sleep, and the
//   high-resolution timer to 2 ms before the due time with the rest spun;
// - whether SetThreadPriority is honoured: each wait at normal priority and
//   at THREAD_PRIORITY_TIME_CRITICAL, and under Wine the Linux nice value
//   the thread then runs at (from /proc/thread-self/stat);
// - whether SIO_TCP_INFO answers on a TCP connection on 127.0.0.1, which
//   tells how many bytes the peer has not acknowledged yet.
// Prints figures, asserts nothing:
//   windows_waits.exe [WAITS]
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>
#include <timeapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Ticks = std::chrono::duration<long long, std::ratio<1, 10000000>>;  // 100 ns, the timers' unit
constexpr auto kInterval = std::chrono::milliseconds(110);
constexpr DWORD kHighResolution = 0x00000002;  // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
constexpr DWORD kTcpInfo = 0xD8000027;         // SIO_TCP_INFO, _WSAIORW(IOC_VENDOR, 39)

// The first fields of TCP_INFO_v0 (Windows 10 1703), up to the ones read here.
struct TcpInfo {
    int state;
    ULONG mss;
    ULONG64 connectionTimeMs;
    BOOLEAN timestampsEnabled;
    ULONG rttUs, minRttUs, bytesInFlight, cwnd, sndWnd, rcvWnd, rcvBuf;
    ULONG64 bytesOut, bytesIn;
    ULONG bytesReordered, bytesRetrans, fastRetrans, dupAcksIn, timeoutEpisodes;
    UCHAR synRetrans;
};

void WaitOn(HANDLE timer, Clock::time_point until) {
    const auto left = std::chrono::ceil<Ticks>(until - Clock::now()).count();
    if (left <= 0) return;
    LARGE_INTEGER due;
    due.QuadPart = -left;
    SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE);
    WaitForSingleObject(timer, INFINITE);
}

// One way of waiting until a due time.
struct Way {
    const char* name;
    std::function<void(Clock::time_point)> wait;
};

// Lateness of `waits` waits of 110 ms each, every one due 110 ms after the
// last one's due time (so lateness does not add up): "min median p99 max".
std::string Lateness(const Way& way, int waits) {
    std::vector<double> late;
    auto due = Clock::now() + kInterval;
    for (int k = 0; k < waits; ++k) {
        way.wait(due);
        late.push_back(std::chrono::duration<double, std::milli>(Clock::now() - due).count());
        due = std::max(due + kInterval, Clock::now() + kInterval / 2);
    }
    std::sort(late.begin(), late.end());
    const auto at = [&](double q) { return late[static_cast<size_t>(q * static_cast<double>(late.size() - 1) + 0.5)]; };
    char text[128];
    std::snprintf(text, sizeof text, "late by min %6.2f  median %6.2f  p99 %6.2f  max %6.2f ms", late.front(), at(0.5),
                  at(0.99), late.back());
    return text;
}

// Under Wine: the nice value Linux runs this thread at (field 19 of its
// stat file), or "" where there is no such file (Windows itself).
std::string LinuxNice() {
    std::ifstream stat("Z:\\proc\\thread-self\\stat");
    std::string text;
    if (!stat || !std::getline(stat, text)) return "";
    const auto close = text.rfind(')');
    if (close == std::string::npos) return "";
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int k = 3; k <= 19 && fields >> field; ++k)
        if (k == 19) return field;
    return "";
}

void ProbeTcpInfo() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
    const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    const SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    SOCKET server = INVALID_SOCKET;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(listener, 1) == 0 &&
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
        connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        server = accept(listener, nullptr, nullptr);
    if (server == INVALID_SOCKET) {
        std::printf("SIO_TCP_INFO: not tried (no connection on 127.0.0.1: error %d)\n", WSAGetLastError());
        return;
    }
    const char bytes[16] = {};
    send(client, bytes, sizeof bytes, 0);
    Sleep(50);
    DWORD version = 0, returned = 0;
    TcpInfo info{};
    if (WSAIoctl(client, kTcpInfo, &version, sizeof version, &info, sizeof info, &returned, nullptr, nullptr) == 0)
        std::printf("SIO_TCP_INFO: answers (%lu bytes): %llu bytes out, %lu in flight after the peer took 16\n", returned,
                    static_cast<unsigned long long>(info.bytesOut), info.bytesInFlight);
    else
        std::printf("SIO_TCP_INFO: refused with error %d (WSAEOPNOTSUPP is %d, WSAEINVAL %d)\n", WSAGetLastError(),
                    WSAEOPNOTSUPP, WSAEINVAL);
    closesocket(server);
    closesocket(client);
    closesocket(listener);
}

}  // namespace

int main(int argc, char** argv) {
    const int waits = argc > 1 ? std::max(2, std::atoi(argv[1])) : 30;
    HANDLE plain = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    HANDLE fine = CreateWaitableTimerExW(nullptr, nullptr, kHighResolution, TIMER_ALL_ACCESS);
    std::printf("CREATE_WAITABLE_TIMER_HIGH_RESOLUTION: %s\n",
                fine ? "a timer is made" : ("refused, error " + std::to_string(GetLastError())).c_str());
    std::vector<Way> ways = {
        {"plain timer, default period", [&](Clock::time_point due) { WaitOn(plain, due); }},
        {"plain timer, timeBeginPeriod(1)",
         [&](Clock::time_point due) {
             timeBeginPeriod(1);
             WaitOn(plain, due);
             timeEndPeriod(1);
         }},
        {"Sleep",
         [](Clock::time_point due) {
             Sleep(static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count()));
         }},
    };
    if (fine) {
        ways.push_back({"high-resolution timer", [&](Clock::time_point due) { WaitOn(fine, due); }});
        ways.push_back({"high-res. timer to 2 ms before, then spun", [&](Clock::time_point due) {
                            WaitOn(fine, due - std::chrono::milliseconds(2));
                            while (Clock::now() < due) YieldProcessor();
                        }});
    }
    const std::string niceBefore = LinuxNice();
    for (const int priority : {THREAD_PRIORITY_NORMAL, THREAD_PRIORITY_TIME_CRITICAL}) {
        const bool set = SetThreadPriority(GetCurrentThread(), priority);
        const std::string nice = LinuxNice();
        std::printf("thread priority %s: SetThreadPriority %s, GetThreadPriority %d%s\n",
                    priority == THREAD_PRIORITY_NORMAL ? "normal" : "time-critical", set ? "succeeded" : "failed",
                    GetThreadPriority(GetCurrentThread()),
                    nice.empty() ? "" : (", Linux nice " + nice + " (before any change " + niceBefore + ")").c_str());
        for (const Way& way : ways) std::printf("  %-42s %s\n", way.name, Lateness(way, waits).c_str());
    }
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
    ProbeTcpInfo();
}
