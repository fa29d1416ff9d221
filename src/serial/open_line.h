// The one way the program opens the port a user names, whatever carries
// it: a local serial port, or a serial server's port over the network.
// The runs, the window and vmtr-cli then see only a SerialLine.
#pragma once

#include <memory>

#include "serial/line/line.h"
#include "serial/names/port_address.h"

namespace vmtr {

// Opens `address` (see ResolvePort) at `baudRate`. Raises SerialLineError
// ("Error opening port COM1: ...") and leaves nothing open.
std::unique_ptr<SerialLine> OpenSerialLine(const PortAddress& address, int baudRate, MainThreadQueue& mainThread);

}  // namespace vmtr
