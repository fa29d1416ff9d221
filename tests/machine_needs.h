// What a test needs of the machine that a user without root, a container
// or a chroot may not give: root itself, namespaces of its own, a mount.
// A test that lacks one skips, saying what is missing:
//     SKIP_UNLESS_MACHINE_HAS(NeedsRoot("to make device nodes"));
// Under CI=true (root on a real machine, where every test must run) the
// same want is a failure instead.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace vmtr::test {

// CI=true: every test must run, none may skip for want of the machine.
inline bool EveryTestMustRun() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

// Whether this process's user namespace maps nobody (65534) too, as the
// machine's does and a container's that maps every user: a root there can
// become another user. The root of a rootless container maps only the one
// user who started it.
inline bool OtherUsersAreMapped() {
    std::ifstream map("/proc/self/uid_map");
    for (unsigned long inside = 0, outside = 0, count = 0; map >> inside >> outside >> count;)
        if (inside <= 65534 && 65534 - inside < count) return true;
    return false;
}

inline std::string RootlessRoot(const std::string& why) {
    return "needs a root that can become other users " + why +
           ": this root is that of a user namespace that maps no other user (a rootless container?)";
}

// "" as root; else what is missing: "needs root `why` (running as uid N)".
inline std::string NeedsRoot(const std::string& why) {
    if (::geteuid() != 0) return "needs root " + why + " (running as uid " + std::to_string(::geteuid()) + ")";
    if (!OtherUsersAreMapped()) return RootlessRoot(why);
    return "";
}

// For a test that runs as root (it becomes nobody) or as a plain user:
// not as the root of a rootless container, who can become no one else and
// whom no mode refuses its own files.
inline std::string NeedsUsersApart(const std::string& why) {
    return ::geteuid() == 0 && !OtherUsersAreMapped() ? RootlessRoot(why) : "";
}

// "" when this process can make namespaces of `kinds` (CLONE_NEWNS and
// more) whose mounts stay in them, as the tests' mounts must; else what
// stands in the way. Tried in a child, which ends with them.
inline std::string NeedsPrivateNamespaces(int kinds, const std::string& why) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Raw calls only: the child of a threaded process.
        if (::unshare(kinds) != 0) ::_exit(errno == EPERM ? 10 : 11);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(errno == EINVAL ? 20 : 21);
        ::_exit(0);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return "could not try a namespace " + why + ": the child process failed";
    switch (WEXITSTATUS(status)) {
        case 0: return "";
        case 10:
            return "needs root (CAP_SYS_ADMIN) for namespaces of its own " + why + " (unshare: operation not permitted;" +
                   " running as uid " + std::to_string(::geteuid()) + ")";
        case 20:
            return "/ is not a mount point here (a plain chroot?), so a mount namespace of its own " + why +
                   " could not keep its mounts from the machine's: make the chroot's folder a mount point first"
                   " (mount --bind DIR DIR), or run in a container or on the machine itself";
        default: return "could not make namespaces of its own " + why + " (unshare or mount failed)";
    }
}

inline std::string NeedsPrivateMounts(const std::string& why) { return NeedsPrivateNamespaces(CLONE_NEWNS, why); }

}  // namespace vmtr::test

// Skips the test with `missing` when it is not empty; under CI=true fails
// it instead. For a test's own body (it returns from it).
#define SKIP_UNLESS_MACHINE_HAS(missing)                                                                     \
    if (const std::string vmtr_missing_ = (missing); vmtr_missing_.empty()) {                               \
    } else if (::vmtr::test::EveryTestMustRun()) {                                                           \
        GTEST_FAIL() << vmtr_missing_ << " (CI=true: a test that needs root, namespaces or a mount must run)"; \
    } else                                                                                                   \
        GTEST_SKIP() << vmtr_missing_
