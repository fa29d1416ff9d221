// The cores a benchmark runs on, and the open files it needs: for the
// benchmarks that put many simulated devices behind ser2net.
#pragma once

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

// The cores of a list as taskset takes it: "2,3", "8-11", "1,4-5".
inline std::vector<int> CoresOf(const std::string& list) {
    std::vector<int> cores;
    std::istringstream parts(list);
    for (std::string part; std::getline(parts, part, ',');) {
        const size_t dash = part.find('-');
        const int first = std::stoi(part.substr(0, dash));
        const int last = dash == std::string::npos ? first : std::stoi(part.substr(dash + 1));
        for (int core = first; core <= last; ++core) cores.push_back(core);
    }
    return cores;
}

// The cores this process may run on.
inline std::vector<int> AllowedCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    ::sched_getaffinity(0, sizeof set, &set);
    std::vector<int> cores;
    for (int core = 0; core < CPU_SETSIZE; ++core)
        if (CPU_ISSET(core, &set)) cores.push_back(core);
    return cores;
}

// The last `n` cores this process may run on, as taskset lists them ("13,14").
inline std::string LastCores(size_t n) {
    const std::vector<int> allowed = AllowedCores();
    std::string list;
    for (size_t k = allowed.size() > n ? allowed.size() - n : 0; k < allowed.size(); ++k)
        list += (list.empty() ? "" : ",") + std::to_string(allowed[k]);
    return list;
}

// Pins this thread, and so the threads and processes it starts from now
// on (the simulated devices, ser2net), to `cores`; back to what it had
// when this goes.
class PinnedTo {
public:
    explicit PinnedTo(const std::string& cores) {
        ::sched_getaffinity(0, sizeof before_, &before_);
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int core : CoresOf(cores)) CPU_SET(core, &set);
        if (::sched_setaffinity(0, sizeof set, &set) != 0) {
            std::perror(("cores " + cores).c_str());
            std::exit(1);
        }
    }
    ~PinnedTo() { ::sched_setaffinity(0, sizeof before_, &before_); }
    PinnedTo(const PinnedTo&) = delete;
    PinnedTo& operator=(const PinnedTo&) = delete;

private:
    cpu_set_t before_;
};

// Raises this process's limit of open files (its children inherit it) to
// what `devices` at once need: about 3 a device here (a simulator's
// pseudo-terminal, both its ends and its wake-up), 4 in ser2net (its
// listening socket, the connection, the device and a wake-up), 3 in
// vmtr-cli (the socket and the line's wake-ups). Returns the limit now.
inline rlim_t RaiseOpenFiles(int devices) {
    const rlim_t needed = 8 * static_cast<rlim_t>(devices) + 256;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < needed) {
        limit.rlim_cur = std::min(needed, limit.rlim_max);
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) std::perror("setrlimit");
    }
    if (limit.rlim_cur < needed)
        std::printf("   (the hard limit of open files, %llu, is below the %llu this run may need: raise it as root)\n",
                    static_cast<unsigned long long>(limit.rlim_max), static_cast<unsigned long long>(needed));
    return limit.rlim_cur;
}

}  // namespace bench
