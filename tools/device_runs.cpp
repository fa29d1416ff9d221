#include "device_runs.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

#include "image/compare.h"
#include "platform.h"
#include "text/cp1251.h"

namespace vmtr {

// ------------------------------------------------------------------ Console

Console::Console() : terminal_(StderrIsTerminal()) {}

// Returns to the start of the line and erases it, so that other output does not land behind
// leftover progress text. Called with mutex_ held, as is DrawProgressLine: the mutex is not
// recursive, so neither may lock it again.
void Console::ClearProgressLine() {
    if (!lineDrawn_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    lineDrawn_ = false;
}

void Console::DrawProgressLine() {
    if (!terminal_) return;
    ClearProgressLine();
    if (progress_.empty()) return;
    // One line stands for all ports, so it shows the one furthest behind: at 70 % and 40 % it
    // reads "2 ports, the slowest ..." with 40 %. On a tie the port that began earlier is shown.
    const Shown* slowest = &progress_.front();
    for (const Shown& shown : progress_)
        if (shown.percent < slowest->percent) slowest = &shown;
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d %%", slowest->percent);
    std::string line = slowest->port + ": " + slowest->phase + " " + percent;
    if (progress_.size() > 1) line = std::to_string(progress_.size()) + " ports, the slowest " + line;
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    lineDrawn_ = true;
}

void Console::Out(const std::string& line) { Out(std::vector<std::string>{line}); }

void Console::Out(const std::vector<std::string>& lines) {
    std::lock_guard lock(mutex_);
    ClearProgressLine();
    for (const std::string& line : lines) std::fputs((line + "\n").c_str(), stdout);
    // stdout is flushed before the progress line is redrawn on stderr; both may be the same
    // terminal, and buffered results would otherwise appear after that line and spoil it.
    std::fflush(stdout);
    DrawProgressLine();
}

void Console::Err(const std::string& line) {
    std::lock_guard lock(mutex_);
    ClearProgressLine();
    std::fputs((line + "\n").c_str(), stderr);
    std::fflush(stderr);
    DrawProgressLine();
}

void Console::Progress(const std::string& port, const std::string& phase, int bytes) {
    std::lock_guard lock(mutex_);
    const int percent = bytes * 100 / ImageSize;
    auto shown = std::find_if(progress_.begin(), progress_.end(), [&](const Shown& s) { return s.port == port; });
    if (shown == progress_.end()) shown = progress_.insert(progress_.end(), {port, phase, 0});
    // Taken before the entry is overwritten. Going from 19 % to 21 % moves the tenth from 1 to 2
    // and logs "20 %"; going on to 29 % logs nothing. A new phase counts from 0 again, or a second
    // reading would stay silent after a first that reached 100 %.
    const int lastTenth = shown->phase == phase ? shown->percent / 10 : 0;
    *shown = {port, phase, percent};
    if (terminal_) {
        DrawProgressLine();
    } else if (percent / 10 > lastTenth) {
        // A log gets a line per tenth, not one per packet.
        std::fputs((port + ": " + phase + " " + std::to_string(percent / 10 * 10) + " %\n").c_str(), stderr);
        std::fflush(stderr);
    }
}

void Console::ProgressDone(const std::string& port) {
    std::lock_guard lock(mutex_);
    std::erase_if(progress_, [&](const Shown& s) { return s.port == port; });
    DrawProgressLine();
}

// ------------------------------------------------------------------ PortRun

PortRun::PortRun(PortAddress address, Console& console, bool trace)
    : address_(std::move(address)), console_(console), trace_(trace) {}

PortRun::~PortRun() { Close(); }

void PortRun::Open() {
    port_ = OpenSerialLine(address_, BaudRate, queue_);
    port_->onRead = [this](const std::vector<uint8_t>& data, uint64_t epoch) {
        Trace("<-", data, Clock::now());
        if (current_) current_->Collect(data, epoch);
    };
    // A lost line fails the run in progress at once.
    port_->onLost = [this](const SerialLineError& error) {
        if (current_ && failure_.empty()) failure_ = error.what();
        if (current_) current_->LineLost(*this);
    };
    begun_ = lastFrame_ = Clock::now();
}

void PortRun::Close() { port_.reset(); }

void PortRun::Stop() {
    // Set before the job is posted. The other way round, the run could wake, find stop_ still
    // false and go back to waiting until its tick is due.
    stop_ = true;
    queue_.Post([] {});  // wakes the run's wait at once
}

// Returns true once `due` is reached, at once if it has passed, and false when the run was
// stopped. The long part is spent in the queue, where Stop can cut it short; only the last
// CoarseWaitMargin is slept precisely.
bool PortRun::WaitUntil(Clock::time_point due) {
    for (;;) {
        if (stop_) return false;
        const auto left = due - Clock::now();
        if (left <= Clock::duration::zero()) return true;
        if (left <= CoarseWaitMargin) {
            // Too close for the queue's wait to hit; what arrives meanwhile is
            // run before the tick that may look for it.
            PreciseSleepUntil(due);
            queue_.RunFor(0);
            // Goes round again instead of returning, so that a stop asked for during the precise
            // sleep is seen before the tick is reported as due.
            continue;
        }
        // Rounded up, so that the wait never ends before `due`.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left - CoarseWaitMargin).count();
        queue_.RunUntil([this] { return stop_.load(); }, static_cast<int>(ms));
    }
}

void PortRun::Loop(DeviceRuns& run, const char* phase) {
    current_ = &run;
    phase_ = phase;
    failure_.clear();
    struct Detach {
        PortRun& r;
        ~Detach() { r.current_ = nullptr; }  // later bytes answer nothing
    } detach{*this};
    while (!run.Idle()) {
        if (stop_) throw Interrupted();
        // The last tick's frames left late, or have not left yet: the device
        // gets a whole interval after they did.
        if (const auto hold = schedule_.Hold(port_.get())) {
            if (!WaitUntil(*hold)) throw Interrupted();
            continue;
        }
        schedule_.Begin();
        run.Tick(port_.get(), *this);
        if (!failure_.empty()) throw Failure(failure_);
        if (!WaitUntil(schedule_.NextDue())) throw Interrupted();
    }
    if (!failure_.empty()) throw Failure(failure_);  // the line was lost during the last wait
}

PortRun::Clock::duration PortRun::Program(const DeviceImage& image) {
    DeviceRuns run;
    run.SetProgramImage(image);
    run.StartProgramming();
    stoppedAfter_.reset();
    const auto first = Clock::now();  // the first tick, and its packet, come at once
    try {
        Loop(run, "programming");
        const auto last = schedule_.NextDue() - TickSchedule::Interval;  // when the last tick's packet went
        port_->Drain();
        return last - first;
    } catch (const Interrupted&) {
        if (run.PacketsSent() > 0) throw vmtr::ProgrammingStopped(Name(), run.PacketsSent(), "interrupted", true);
        throw;
    } catch (const std::exception& e) {
        // Every packet that went out changed the device; the last one too,
        // should only the wait for it to leave have failed.
        const int sent = stoppedAfter_ ? *stoppedAfter_ : run.PacketsSent();
        if (sent > 0) throw vmtr::ProgrammingStopped(Name(), sent, e.what(), false);
        throw;
    }
}

DeviceImage PortRun::ReadOnce(const char* phase) {
    DeviceRuns run;
    read_.reset();
    run.StartReading();
    Loop(run, phase);
    if (!read_) throw Failure("No reading from the device on " + Name());
    return *read_;
}

// Two readings that disagree: the line, not the device, is at fault.
DeviceImage PortRun::Agreed(const DeviceImage& first, const DeviceImage& second) const {
    if (first.bytes == second.bytes) return first;
    throw Failure(Name() + ": two readings of the device differ at byte offsets " +
                  OffsetsText(DifferingBytes(first, second)) +
                  ": the line garbles what it carries. Check the cable, its plugs and any other program on the line, "
                  "and try again");
}

DeviceImage PortRun::ReadConfirmed() {
    const DeviceImage first = ReadOnce("reading");
    return Agreed(first, ReadOnce("reading again"));
}

DeviceImage PortRun::ReadToCompare(const DeviceImage& expected, const char* phase) {
    const DeviceImage first = ReadOnce(phase);
    if (first.bytes == expected.bytes) return first;
    return Agreed(first, ReadOnce("confirming the difference"));
}

void PortRun::SetProgress(int bytes) { console_.Progress(Name(), phase_, bytes); }

void PortRun::ProgrammingStopped(int sent) { stoppedAfter_ = sent; }

void PortRun::NoAnswer(int offset, uint32_t bytes) {
    std::string text = "No answer from the device on " + Name() + " at offset " + std::to_string(offset);
    if (bytes > AnswerSize)
        text += ": more than its " + std::to_string(AnswerSize) + " bytes came";
    else if (bytes > 0)
        text += ": " + std::to_string(bytes) + " of its " + std::to_string(AnswerSize) + " bytes came";
    failure_ = text;
}

void PortRun::ReadingFailed(const std::string& why) { failure_ = Name() + ": " + why; }

void PortRun::ReadingDone(const DeviceImage& image) { read_ = image; }

void PortRun::FrameSent(std::span<const uint8_t> frame) {
    // One clock reading serves both the schedule and the trace, so the trace shows the very time
    // the schedule works with.
    const auto now = Clock::now();
    schedule_.FrameSent(now);
    Trace("->", frame, now);
}

void PortRun::Trace(const char* direction, std::span<const uint8_t> bytes, Clock::time_point now) {
    if (!trace_) return;
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    char head[64];
    // The first time counts from Open, the second from the previous traced frame in either
    // direction: an answer 12.5 ms after a frame sent at 1000.0 shows 1012.5 and +12.5.
    std::snprintf(head, sizeof head, " %9.1f ms %+9.1f ms %s", ms(now - begun_), ms(now - lastFrame_), direction);
    lastFrame_ = now;
    std::string line = Name() + head;
    for (uint8_t b : bytes) line += " " + ByteToHex(b);
    console_.Err(line);
}

// --------------------------------------------------------------- RunOnPorts

namespace {

void Print(Console& console, const PortOutcome& outcome) {
    if (!outcome.lines.empty()) console.Out(outcome.lines);
    if (!outcome.error.empty()) console.Err("vmtr-cli: " + outcome.error);
}

PortOutcome Attempt(PortRun& run, const std::function<PortOutcome(PortRun&)>& work) {
    try {
        run.Open();
        return work(run);
    } catch (const Interrupted&) {
        // Caught ahead of std::exception, from which Interrupted derives; otherwise a stop would
        // be printed as a failure of the port.
        throw;
    } catch (const std::exception& e) {
        return {false, {}, std::string(e.what())};
    }
}

}  // namespace

int RunOnPorts(const std::vector<PortAddress>& ports, Console& console, bool trace,
               const std::function<PortOutcome(PortRun&)>& work) {
    const std::unique_ptr<InterruptWatch> watch = WatchInterrupts();
    std::vector<std::unique_ptr<PortRun>> runs;
    for (const PortAddress& port : ports) runs.push_back(std::make_unique<PortRun>(port, console, trace));
    std::atomic<size_t> finished{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (auto& owned : runs) {
        PortRun* run = owned.get();
        try {
            // `run` is captured by value because it is a local of this loop turn and the thread
            // outlives it; the rest lives until the threads are joined.
            threads.emplace_back([&, run] {
                bool interrupted = false;
                PortOutcome outcome;
                try {
                    outcome = Attempt(*run, work);
                } catch (const Interrupted&) {
                    interrupted = true;
                }
                run->Close();  // released as soon as its work ends
                console.ProgressDone(run->Name());
                if (!interrupted) Print(console, outcome);
                // An interrupted run still has the default outcome, whose ok is false, so it
                // counts here too.
                if (!outcome.ok) ++failed;
                // Counted before the wake: the main thread, woken first, could find the count
                // short and wait again with no wake left to come.
                ++finished;
                watch->Wake();
            });
        } catch (const std::system_error& e) {
            // The system has no thread for this port: its run fails with
            // the system's text; the others go on, and are waited for.
            Print(console, {false, {}, run->Name() + ": cannot start its run: " + e.code().message()});
            ++failed;
            // No thread will count this port, so it is counted here, or the wait below would never
            // end.
            ++finished;
        }
    }

    bool interrupted = false;
    std::exception_ptr waitFailed;
    while (finished < runs.size()) {
        bool stopAsked = false;
        try {
            stopAsked = watch->Wait();
        } catch (const std::system_error&) {
            // Unable to wait for a signal, the runs are not left unwatched:
            // they stop, and the failure is raised once their threads end.
            waitFailed = std::current_exception();
            for (auto& run : runs) run->Stop();
            break;
        }
        // A wake from a finished run is no stop request; it only leads back to the count.
        if (!stopAsked) continue;
        // A second signal: the runs have not ended on the first; end now.
        if (interrupted) EndInterrupted();
        interrupted = true;
        for (auto& run : runs) run->Stop();
    }
    // Joined before anything is thrown: the threads use this function's locals, and destroying a
    // std::thread that is still joinable ends the process. A failed wait is then raised in
    // preference to Interrupted.
    for (std::thread& thread : threads) thread.join();
    if (waitFailed) std::rethrow_exception(waitFailed);
    if (interrupted) throw Interrupted();
    return failed;
}

}  // namespace vmtr
