#include "platform.h"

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

std::string SaveRescueCopy(const std::string& content, const std::string& extension) {
    const char* home = std::getenv("HOME");
    std::error_code noTemporaryFolder;  // $TMPDIR naming no folder: the home folder then
    const fs::path temporary = fs::temp_directory_path(noTemporaryFolder);
    for (const fs::path& folder : {temporary, fs::path(home ? home : ".")}) {
        if (folder.empty()) continue;
        std::string name = (folder / ("vmtr-read-XXXXXX" + extension)).string();
        UniqueFd file(::mkstemps(name.data(), static_cast<int>(extension.size())));
        if (!file.valid()) continue;
        const auto* bytes = reinterpret_cast<const uint8_t*>(content.data());
        if (WriteAll(file.get(), {bytes, content.size()}) == content.size() && file.Close() == 0) return name;
        ::unlink(name.c_str());
    }
    return "";
}

// open() takes the lowest free number, which is `fd`, since those below it
// are open by now.
void HoldClosedStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) (void)::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

const std::chrono::milliseconds CoarseWaitMargin{0};

void PreciseSleepUntil(std::chrono::steady_clock::time_point due) { std::this_thread::sleep_until(due); }

// ------------------------------------------------------------ InterruptWatch

namespace {

class SignalWatch final : public InterruptWatch {
public:
    SignalWatch() {
        sigset_t signals;
        sigemptyset(&signals);
        for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, s);
        // Blocked before any thread starts: every thread inherits the mask, so
        // the signals reach the descriptor below and nothing else. They stay
        // blocked to the end, so that one that comes late cannot kill the
        // process after its ports were released.
        ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
        // A reader of stdout that goes away (| head) must not end a run halfway.
        ::signal(SIGPIPE, SIG_IGN);
        signalFd_.reset(::signalfd(-1, &signals, SFD_CLOEXEC));
        wakeFd_ = MakeWakeEvent();
        if (!signalFd_.valid() || !wakeFd_.valid()) throw std::system_error(errno, std::generic_category(), "signalfd");
    }

    void Wake() override { SignalWakeEvent(wakeFd_.get()); }

    bool Wait() override {
        for (;;) {
            pollfd fds[2] = {{signalFd_.get(), POLLIN, 0}, {wakeFd_.get(), POLLIN, 0}};
            if (RetryOnEintr([&] { return ::poll(fds, 2, -1); }) < 0)
                throw std::system_error(errno, std::generic_category(), "poll");
            if (fds[0].revents & POLLIN) {
                signalfd_siginfo info{};
                (void)ReadSome(signalFd_.get(), &info, sizeof info);
                return true;
            }
            if (fds[1].revents) {
                DrainWakeEvent(wakeFd_.get());
                return false;
            }
        }
    }

private:
    UniqueFd signalFd_;
    UniqueFd wakeFd_;
};

}  // namespace

std::unique_ptr<InterruptWatch> WatchInterrupts() { return std::make_unique<SignalWatch>(); }

void EndInterrupted() {
    static constexpr char kText[] = "vmtr-cli: interrupted\n";
    (void)WriteSome(STDERR_FILENO, kText, sizeof kText - 1);
    ::_exit(1);
}

}  // namespace vmtr
