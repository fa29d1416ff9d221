// The pace of the runs: one tick every 110 ms, counted so that no two
// frames ever leave less than an interval apart, and the one driver that
// ticks the runs by it, for the window's timer and for vmtr-cli's loop.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "protocol/runs.h"
#include "serial/line/line.h"

namespace vmtr {

// Ticks come a whole interval apart, counted from when each began its
// work on the line (its first frame handed to the line; its start when it
// sent none): a tick that comes late, or a frame that leaves late, is never
// made up by a shorter gap on the line, which the device may not take. The
// window's timer and the command-line tool both follow it.
class TickSchedule {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds Interval{StepInterval};
    // A write the system took this much later than it was handed to the
    // line left late: the next tick waits for a whole interval after it
    // left. (A real port may take a frame only once it is on the wire,
    // which for 16 bytes at 9600 baud is 17 ms.)
    static constexpr std::chrono::milliseconds LateWrite{20};
    // How long a tick waits for the last tick's frames to leave at all
    // before it goes on without them.
    static constexpr std::chrono::milliseconds LongestWait{1000};

    // A tick starts now.
    void Begin(Clock::time_point now = Clock::now()) {
        began_ = now;
        sent_ = false;
    }
    // The tick handed a frame to the line.
    void FrameSent(Clock::time_point now = Clock::now()) {
        if (sent_) return;
        began_ = now;
        sent_ = true;
    }
    // When the next tick is due.
    Clock::time_point NextDue() const { return began_ + Interval; }
    // At the start of a tick, before Begin: nothing when it may go on now;
    // else when to come back, because the last tick's frames left the
    // program late (a whole interval after they left, so that the device
    // has that long to answer a request, or before the next packet) or
    // have not left yet.
    std::optional<Clock::time_point> Hold(const SerialLine* line, Clock::time_point now = Clock::now()) const;

private:
    Clock::time_point began_;
    bool sent_ = false;
};

// The one way the runs are ticked. A tick is held back while the last
// tick's frames left the program late or have not left yet (the device
// gets a whole interval after they did); else the runs take their step,
// and the next tick is due a whole interval after this one began its work
// on the line. A run needs no tick after its last step: once the runs are
// idle there is none, and a run armed later may take its first step as
// soon as the last frame is an interval gone (FirstStepDue).
class TickDriver {
public:
    using Clock = TickSchedule::Clock;
    // The time now: the system's steady clock, or a test's.
    using Now = std::function<Clock::time_point()>;
    explicit TickDriver(Now now = Clock::now) : now_(std::move(now)) {}

    // The tick that was due of `runs` over `line` (null while no port is
    // open); `beforeStep` (may be empty) runs right before the runs' step,
    // when there is one. Returns when the next tick is due: a held tick's
    // new time, or a whole interval after this one; nothing once the runs
    // are idle. Raises what the step raised (Next then tells when the next
    // tick is due).
    std::optional<Clock::time_point> Tick(DeviceRuns& runs, SerialLine* line, RunEvents& events,
                                          const std::function<void()>& beforeStep = {});
    // When the tick after the last one is due; nothing while the runs are idle.
    std::optional<Clock::time_point> Next(const DeviceRuns& runs) const;
    // When a run armed now may take its first step: at once, or a whole
    // interval after the last frame when that went less than an interval
    // ago.
    Clock::time_point FirstStepDue() const;

private:
    const Now now_;
    TickSchedule schedule_;
    std::optional<Clock::time_point> lastFrame_;  // when the last frame was handed to the line
};

}  // namespace vmtr
