#include "operations/port_session.h"

#include <cstdio>
#include <exception>

#include "image/image.h"

namespace vmtr {

PortSession::PortSession(PortAddress address, SessionObserver& observer, bool trace,
                         std::chrono::milliseconds connectTimeout)
    : address_(std::move(address)), observer_(observer), trace_(trace), connectTimeout_(connectTimeout) {
    report_.onProgress = [this](int bytes) { observer_.Progress(Name(), phase_, bytes); };
    report_.onFrame = [this](std::span<const uint8_t> frame) {
        const auto now = Clock::now();
        if (!firstSent_) firstSent_ = now;
        lastSent_ = now;
        Trace("->", frame, now);
    };
}

PortSession::~PortSession() { Close(); }

void PortSession::Open() {
    OpeningOptions options;
    options.connectTimeout = connectTimeout_;
    options.cancel = cancel_;
    // What the opening and the line note (a setting the server left
    // unanswered), with the trace. The session outlives its line.
    if (trace_) options.trace = [this](const std::string& note) { observer_.Trace(Name() + ": " + note); };
    try {
        if (stop_) throw Interrupted();
        port_ = OpenSerialLine(address_, BaudRate, queue_, options);
    } catch (const OpeningInterrupted&) {
        throw Interrupted();  // the cause is the request to stop, said once for all
    }
    port_->onRead = [this](const std::vector<uint8_t>& data, uint64_t epoch) {
        Trace("<-", data, Clock::now());
        if (current_) current_->Collect(data, epoch);
    };
    // A lost line fails the run in progress at once.
    port_->onLost = [this](const SerialLineError& error) {
        if (current_ && lost_.empty()) lost_ = error.what();
        if (current_) current_->LineLost(report_);
    };
    begun_ = lastFrame_ = Clock::now();
}

void PortSession::Close() { port_.reset(); }

void PortSession::Stop() {
    stop_ = true;
    cancel_->Cancel();  // an opening under way ends at once
    queue_.Post([] {});  // wakes the run's wait at once
}

bool PortSession::LineFailed() const { return port_ && port_->Failed(); }

bool PortSession::WaitUntil(Clock::time_point due) {
    for (;;) {
        if (stop_) return false;
        const auto left = due - Clock::now();
        if (left <= Clock::duration::zero()) return true;
        if (left <= CoarseWaitMargin) {
            // Too close for the queue's wait to hit; what arrives meanwhile is
            // run before the tick that may look for it.
            precise_.Until(due);
            queue_.RunFor(0);
            continue;
        }
        // Rounded up, so that the wait never ends before `due`.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left - CoarseWaitMargin).count();
        queue_.RunUntil([this] { return stop_.load(); }, static_cast<int>(ms));
    }
}

// What went wrong in the run so far: a lost line, a missing answer, answers
// that came shifted.
void PortSession::ThrowIfFailed() {
    if (!lost_.empty()) throw RunFailure(lost_);
    if (report_.noAnswer) throw RunFailure(NoAnswerText(Name(), *report_.noAnswer));
    if (report_.readingFailed) throw RunFailure(Name() + ": " + *report_.readingFailed);
}

// The runs from their first step to their last, at the device's pace.
void PortSession::Run(DeviceRuns& runs, const char* phase) {
    current_ = &runs;
    phase_ = phase;
    lost_.clear();
    report_.noAnswer.reset();
    report_.readingFailed.reset();
    report_.read.reset();
    report_.stoppedAfter.reset();
    firstSent_.reset();
    lastSent_.reset();
    struct Detach {
        PortSession& s;
        ~Detach() { s.current_ = nullptr; }  // later bytes answer nothing
    } detach{*this};
    for (Clock::time_point due = driver_.FirstStepDue();;) {
        if (!WaitUntil(due)) throw Interrupted();
        const auto next = driver_.Tick(runs, port_.get(), report_);
        ThrowIfFailed();
        if (!next) return;
        due = *next;
    }
}

PortSession::Clock::duration PortSession::Program(const DeviceImage& image) {
    DeviceRuns runs;
    runs.SetProgramImage(image);
    runs.StartProgramming();
    try {
        Run(runs, "programming");
        port_->Drain();
        return *lastSent_ - *firstSent_;
    } catch (const Interrupted&) {
        if (runs.PacketsSent() > 0) throw ProgrammingStoppedError(Name(), runs.PacketsSent(), "interrupted", true);
        throw;
    } catch (const std::exception& e) {
        // Every packet that went out changed the device; the last one too,
        // should only the wait for it to leave have failed.
        const int sent = report_.stoppedAfter ? *report_.stoppedAfter : runs.PacketsSent();
        if (sent > 0) throw ProgrammingStoppedError(Name(), sent, e.what(), false);
        throw;
    }
}

DeviceImage PortSession::ReadOnce(const char* phase) {
    DeviceRuns runs;
    runs.StartReading();
    Run(runs, phase);
    if (!report_.read) throw RunFailure("No reading from the device on " + Name());
    return *report_.read;
}

DeviceImage PortSession::ReadConfirmed() {
    ConfirmedReadings readings(Name());
    for (const char* phase : {"reading", "reading again"})
        if (readings.Take(ReadOnce(phase)) == NextReading::None) break;
    return readings.Image();
}

DeviceImage PortSession::ReadToCompare(const DeviceImage& expected, const char* phase) {
    ReadingsToCompare readings(Name(), expected);
    if (readings.Take(ReadOnce(phase)) == NextReading::Again) readings.Take(ReadOnce("confirming the difference"));
    return readings.Held();
}

void PortSession::Trace(const char* direction, std::span<const uint8_t> bytes, Clock::time_point now) {
    if (!trace_) return;
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    char head[64];
    std::snprintf(head, sizeof head, " %9.1f ms %+9.1f ms %s", ms(now - begun_), ms(now - lastFrame_), direction);
    lastFrame_ = now;
    std::string line = Name() + head;
    for (uint8_t b : bytes) line += " " + ByteToHex(b);
    observer_.Trace(line);
}

}  // namespace vmtr
