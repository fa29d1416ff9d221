// Runs ansible-playbook over the collection in ansible/ as an operator
// does, in a folder of its own, and reads what it says: for the collection's
// tests and its benchmark.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>

#include "run_command.h"

namespace ansible_run {

using nlohmann::json;

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A shell word.
inline std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// What one ansible-playbook run said, read from its screen output as an
// operator sees it (the default callback, each result as one line of JSON
// with -v): its exit status, each task's result on each host, the recap.
struct PlaybookRun {
    int status;
    std::string out;  // stdout and stderr
    std::map<std::string, std::map<std::string, json>> results;  // task -> host -> result
    std::map<std::string, std::map<std::string, std::string>> outcomes;  // task -> host -> "ok", "changed", "fatal" ...
    std::map<std::string, std::map<std::string, int>> recap;      // host -> "ok", "changed", "failed" ... -> count

    PlaybookRun(int exitStatus, std::string said) : status(exitStatus), out(std::move(said)) {
        std::istringstream lines(out);
        std::string task;
        bool inRecap = false;
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("TASK [")) task = line.substr(6, line.find("] ") - 6);
            if (line.starts_with("PLAY RECAP")) inRecap = true;
            if (inRecap) ReadRecap(line);
            // "changed: [dev-a -> localhost] => {...}", "fatal: [dev-b -> localhost]: FAILED! => {...}"
            const size_t open = line.find(": ["), body = line.find(" => {");
            if (task.empty() || open == std::string::npos || body == std::string::npos || open > body) continue;
            std::string host = line.substr(open + 3, line.find(']', open) - open - 3);
            host = host.substr(0, host.find(" -> "));
            results[task][host] = json::parse(line.substr(body + 4), nullptr, false);
            outcomes[task][host] = line.substr(0, open);
        }
    }

    // The result of the task named `task` on `host`; null when it has none.
    json Result(const std::string& task, const std::string& host) const {
        const auto t = results.find(task);
        if (t != results.end() && t->second.contains(host)) return t->second.at(host);
        return nullptr;
    }
    // How the task named `task` ended on `host` ("ok", "changed", "fatal"); "" when it did not.
    std::string Outcome(const std::string& task, const std::string& host) const {
        const auto t = outcomes.find(task);
        return t != outcomes.end() && t->second.contains(host) ? t->second.at(host) : "";
    }
    // How many tasks came to `what` ("ok", "changed", "failed") on `host`;
    // -1 when the recap does not say.
    int Stat(const std::string& host, const std::string& what) const {
        const auto h = recap.find(host);
        if (h == recap.end() || !h->second.contains(what)) return -1;
        return h->second.at(what);
    }
    // Summed over the hosts.
    int Total(const std::string& what) const {
        int total = 0;
        for (const auto& [host, counts] : recap) total += counts.contains(what) ? counts.at(what) : 0;
        return total;
    }

private:
    // "dev-a   : ok=1    changed=1    unreachable=0    failed=0 ..."
    void ReadRecap(const std::string& line) {
        const size_t colon = line.find(" : ok=");
        if (colon == std::string::npos) return;
        std::istringstream words(line.substr(colon + 3));
        const std::string host = line.substr(0, line.find(' '));
        for (std::string word; words >> word;) {
            const size_t equals = word.find('=');
            if (equals != std::string::npos) recap[host][word.substr(0, equals)] = std::stoi(word.substr(equals + 1));
        }
    }
};

inline std::ostream& operator<<(std::ostream& os, const PlaybookRun& run) {
    return os << "exit status " << run.status << "\n" << run.out;
}

// Runs `playbook` (a path) over `folder`/inventory.yml with `options`,
// `forks` hosts at once, in `folder`: Ansible's home, temporary folders and
// configuration there (never the user's ~/.ansible), the collection found
// in `collections`, vmtr-cli's journal in `folder`/state. `prefix` goes
// before ansible-playbook (taskset -c 2,3).
inline PlaybookRun RunPlaybook(const std::string& folder, const std::string& collections, const std::string& playbook,
                               const std::string& options = "", int forks = 3, const std::string& prefix = "") {
    const std::string home = folder + "/home";
    std::filesystem::create_directories(home);
    // Each result on one line of JSON, as -v prints it.
    std::ofstream(folder + "/ansible.cfg") << "[defaults]\nforks = " << forks
                                           << "\nnocolor = true\ncallback_result_format = json\n"
                                              "callback_format_pretty = false\n";
    const std::string env = "HOME=" + Quoted(home) + " ANSIBLE_CONFIG=" + Quoted(folder + "/ansible.cfg") +
                            " ANSIBLE_LOCAL_TEMP=" + Quoted(home + "/.ansible/tmp") +
                            " ANSIBLE_REMOTE_TEMP=" + Quoted(home + "/.ansible/tmp") +
                            " ANSIBLE_COLLECTIONS_PATH=" + Quoted(collections) +
                            " XDG_STATE_HOME=" + Quoted(folder + "/state");
    const CommandResult r = RunCommand("cd " + Quoted(folder) + " && env " + env + " " + prefix +
                                       " ansible-playbook -v -i inventory.yml " + Quoted(playbook) + " " + options);
    return PlaybookRun(r.status, r.out);
}

}  // namespace ansible_run
