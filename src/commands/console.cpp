/*
 * Serialises result lines, messages and progress from several threads under one mutex, so lines do
 * not mix. On a terminal the progress line is wiped before other text and redrawn after it. The
 * two private line helpers take no lock and rely on the caller holding it.
 */
#include "commands/console.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "image/image.h"

namespace vmtr {

Console::Console(std::ostream& out, std::ostream& err, bool errIsTerminal)
    : out_(out), err_(err), terminal_(errIsTerminal) {}

void Console::ClearProgressLine() {
    if (!lineDrawn_) return;
    err_ << "\r\033[K" << std::flush;
    lineDrawn_ = false;
}

void Console::DrawProgressLine() {
    if (!terminal_) return;
    ClearProgressLine();
    // Checked after the clearing, so that the last port to finish leaves no stale line behind.
    if (progress_.empty()) return;
    const Shown* slowest = &progress_.front();
    for (const Shown& shown : progress_)
        if (shown.percent < slowest->percent) slowest = &shown;
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d %%", slowest->percent);
    std::string line = slowest->port + ": " + slowest->phase + " " + percent;
    if (progress_.size() > 1) line = std::to_string(progress_.size()) + " ports, the slowest " + line;
    err_ << line << std::flush;
    lineDrawn_ = true;
}

void Console::Out(const std::string& line) { Out(std::vector<std::string>{line}); }

void Console::Out(const std::vector<std::string>& lines) {
    std::lock_guard lock(mutex_);
    // Results go to the other stream, but both may show on one terminal, where the text would run
    // into the progress line.
    ClearProgressLine();
    for (const std::string& line : lines) out_ << line << "\n";
    out_ << std::flush;
    DrawProgressLine();
}

void Console::Err(const std::string& line) {
    std::lock_guard lock(mutex_);
    ClearProgressLine();
    err_ << line << "\n" << std::flush;
    DrawProgressLine();
}

void Console::Progress(const std::string& port, const std::string& phase, int bytes) {
    std::lock_guard lock(mutex_);
    const int percent = bytes * 100 / ImageSize;
    auto shown = std::find_if(progress_.begin(), progress_.end(), [&](const Shown& s) { return s.port == port; });
    if (shown == progress_.end()) shown = progress_.insert(progress_.end(), {port, phase, 0});
    // A new port or phase counts from tenth 0, so its first line comes at 10 % or later. Off a
    // terminal, going from 8 to 35 prints only "30 %", and 35 to 39 prints nothing.
    const int lastTenth = shown->phase == phase ? shown->percent / 10 : 0;
    *shown = {port, phase, percent};
    if (terminal_) {
        DrawProgressLine();
    } else if (percent / 10 > lastTenth) {
        // A log gets a line per tenth, not one per packet.
        err_ << port << ": " << phase << " " << percent / 10 * 10 << " %\n" << std::flush;
    }
}

void Console::ProgressDone(const std::string& port) {
    std::lock_guard lock(mutex_);
    std::erase_if(progress_, [&](const Shown& s) { return s.port == port; });
    DrawProgressLine();
}

}  // namespace vmtr
