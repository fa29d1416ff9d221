/*
 * Returns the function that makes a run's line, choosing on each call between the simulated device
 * and OpenSerialLine.
 */
#include "app/lines.h"

#include "protocol/frames.h"
#include "serial/open_line.h"
#include "sim/simulated_line.h"

namespace vmtr {

DeviceLink::OpenLine PortLines(MainThreadQueue& mainThread, SimDevice* simulated) {
    // The queue is captured by reference, so it must outlive the returned function.
    return [&mainThread, simulated](const PortAddress& address,
                                    const std::shared_ptr<OpeningCancel>& cancel) -> std::unique_ptr<SerialLine> {
        if (simulated && address.name == "COM1") return std::make_unique<SimulatedLine>(address.name, *simulated, mainThread);
        OpeningOptions options;
        options.cancel = cancel;
        return OpenSerialLine(address, BaudRate, mainThread, options);
    };
}

}  // namespace vmtr
