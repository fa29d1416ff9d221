#include "os/interrupts.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "os/fd.h"

namespace vmtr {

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

void EndInterrupted(const char* program, int status) {
    const std::string text = std::string(program) + ": interrupted\n";
    (void)WriteSome(STDERR_FILENO, text.data(), text.size());
    ::_exit(status);
}

}  // namespace vmtr
