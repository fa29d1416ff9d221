// Opening a port off the main thread, so that the window stays live while a
// line takes its time to open: a serial server that accepts and never
// speaks, a name server that does not answer, a USB adapter that hangs.
#pragma once

#include <exception>
#include <functional>
#include <memory>

#include "serial/line/line.h"
#include "serial/names/port_address.h"
#include "serial/opening.h"

namespace vmtr {

class PortOpening {
public:
    // Opens a port; raises SerialLineError when it cannot. `cancel` stops
    // the opening at once from another thread (OpenSerialLine takes it).
    using OpenLine =
        std::function<std::unique_ptr<SerialLine>(const PortAddress& address, const std::shared_ptr<OpeningCancel>& cancel)>;
    // What an attempt came to: the line, or the failure it raised.
    struct Outcome {
        std::unique_ptr<SerialLine> line;
        std::exception_ptr failure;
    };
    using Done = std::function<void(Outcome outcome)>;

    // With `mainThread`, each attempt runs on a thread of its own and its
    // outcome is handed to the main thread through it; without, a port is
    // opened in place, before Start returns (tests).
    PortOpening(OpenLine openLine, MainThreadQueue* mainThread);
    // Abandons the attempt under way.
    ~PortOpening();
    PortOpening(const PortOpening&) = delete;
    PortOpening& operator=(const PortOpening&) = delete;

    // Starts opening `address`, abandoning the attempt under way; `done`
    // runs in the main thread with the outcome, unless the attempt is
    // abandoned first.
    void Start(const PortAddress& address, Done done);
    // Abandons the attempt under way, if any: its opening is stopped (it
    // ends at once, whatever step it is in), its `done` never runs, and the
    // line it opens, should it have opened one already, is closed on the
    // attempt's own thread.
    void Abandon();
    bool UnderWay() const { return current_ != nullptr; }

private:
    struct Attempt;
    const OpenLine openLine_;
    MainThreadQueue* const mainThread_;
    std::shared_ptr<Attempt> current_;
};

}  // namespace vmtr
