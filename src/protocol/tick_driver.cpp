/*
 * Decides at each tick whether the runs may step or must wait for the last tick's frames to leave.
 * Tick asks Hold first and, when held, returns the new time with nothing else done. Otherwise it
 * restarts the schedule, calls the hook and steps the runs through PacedEvents, whose frame times
 * feed the next Hold, Next and FirstStepDue.
 */
#include "protocol/tick_driver.h"

#include <algorithm>

namespace vmtr {

std::optional<TickSchedule::Clock::time_point> TickSchedule::Hold(const SerialLine* line,
                                                                  Clock::time_point now) const {
    if (!sent_ || !line) return std::nullopt;
    const std::optional<Clock::time_point> left = line->LastWriteLeft();
    if (!left) {
        // Still on their way: look again shortly, for a while.
        if (now < began_ + Interval + LongestWait) return now + std::chrono::milliseconds(2);
        return std::nullopt;
    }
    // With a 110 ms interval, a lone frame handed over at 0 and gone at 30 holds the tick due at
    // 110 until 140; gone at 15, it holds nothing.
    if (*left - began_ < LateWrite) return std::nullopt;
    const Clock::time_point due = *left + Interval;
    if (due <= now) return std::nullopt;
    return due;
}

namespace {

// The runs' events as their owner gets them, and each frame also kept for
// the pace.
class PacedEvents final : public RunEvents {
public:
    PacedEvents(RunEvents& owner, std::function<void()> frameSent) : owner_(owner), frameSent_(std::move(frameSent)) {}
    void SetProgress(int bytes) override { owner_.SetProgress(bytes); }
    void NoAnswer(int offset, uint32_t bytesCame) override { owner_.NoAnswer(offset, bytesCame); }
    void ReadingFailed(const std::string& why) override { owner_.ReadingFailed(why); }
    void ReadingDone(const DeviceImage& image) override { owner_.ReadingDone(image); }
    void ProgrammingStopped(int sent) override { owner_.ProgrammingStopped(sent); }
    void FrameSent(std::span<const uint8_t> frame) override {
        // Noted before the owner is told, so time spent there does not shift the pace.
        frameSent_();
        owner_.FrameSent(frame);
    }

private:
    RunEvents& owner_;
    const std::function<void()> frameSent_;
};

}  // namespace

std::optional<TickDriver::Clock::time_point> TickDriver::Tick(DeviceRuns& runs, SerialLine* line, RunEvents& events,
                                                              const std::function<void()>& beforeStep) {
    const Clock::time_point now = now_();
    // The last tick's frames left late, or have not left yet: the device
    // gets a whole interval after they did.
    if (const auto hold = schedule_.Hold(line, now)) return hold;
    // Clears the sent mark, so a tick that sends nothing leaves the next one nothing to wait for.
    schedule_.Begin(now);
    if (beforeStep) beforeStep();
    PacedEvents paced(events, [this] {
        const Clock::time_point sent = now_();
        schedule_.FrameSent(sent);
        // Moves with each frame, while the schedule keeps the tick's first.
        lastFrame_ = sent;
    });
    runs.Tick(line, paced);
    return Next(runs);
}

std::optional<TickDriver::Clock::time_point> TickDriver::Next(const DeviceRuns& runs) const {
    if (runs.Idle()) return std::nullopt;
    return schedule_.NextDue();
}

TickDriver::Clock::time_point TickDriver::FirstStepDue() const {
    const Clock::time_point now = now_();
    if (!lastFrame_) return now;
    return std::max(now, *lastFrame_ + TickSchedule::Interval);
}

}  // namespace vmtr
