// vmtr-cli's output for every run of the process: results on one stream,
// everything else on the other. Progress redraws one line on a terminal
// and prints a line per 10 % elsewhere.
#pragma once

#include <iosfwd>
#include <mutex>
#include <string>
#include <vector>

#include "operations/port_session.h"

namespace vmtr {

class Console final : public SessionObserver {
public:
    Console(std::ostream& out, std::ostream& err, bool errIsTerminal);
    void Out(const std::string& line);  // UTF-8, without the line end
    void Out(const std::vector<std::string>& lines);  // together, no other line between them
    void Err(const std::string& line);

    // SessionObserver
    void Progress(const std::string& port, const std::string& phase, int bytes) override;
    void ProgressDone(const std::string& port) override;
    void Trace(const std::string& line) override { Err(line); }

private:
    struct Shown {
        std::string port, phase;
        int percent;
    };
    void ClearProgressLine();
    void DrawProgressLine();

    std::mutex mutex_;
    std::ostream& out_;
    std::ostream& err_;
    const bool terminal_;
    std::vector<Shown> progress_;  // ports in progress, in the order they began
    bool lineDrawn_ = false;
};

}  // namespace vmtr
