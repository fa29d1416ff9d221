#include "app/lines.h"

#include "protocol/frames.h"
#include "serial/open_line.h"
#include "sim/simulated_line.h"

namespace vmtr {

DeviceLink::OpenLine PortLines(MainThreadQueue& mainThread, SimDevice* simulated) {
    return [&mainThread, simulated](const PortAddress& address) -> std::unique_ptr<SerialLine> {
        if (simulated && address.name == "COM1") return std::make_unique<SimulatedLine>(address.name, *simulated, mainThread);
        return OpenSerialLine(address, BaudRate, mainThread);
    };
}

}  // namespace vmtr
