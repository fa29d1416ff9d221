// The one way the program opens the port a user names, whatever carries
// it: a local serial port, or a serial server's port over the network.
// The runs, the window and vmtr-cli then see only a SerialLine.
#pragma once

#include <memory>

#include "serial/line/line.h"
#include "serial/opening.h"
#include "serial/names/port_address.h"

namespace vmtr {

// Opens `address` (see ResolvePort) at `baudRate`, within
// `options.connectTimeout` and until `options.cancel` is cancelled (see
// OpeningOptions). Raises SerialLineError ("Error opening port COM1:
// ...") and leaves nothing open; OpeningInterrupted when cancelled.
//
// Any thread may open: a window opens a serial server's port on a thread
// of its own and stays responsive, and abandons the opening with
// options.cancel->Cancel(), after which the opening ends at once (a name
// lookup under way is left to finish alone). The line's data events then
// go to `mainThread`; batches that come before the owner has set onRead
// are dropped.
std::unique_ptr<SerialLine> OpenSerialLine(const PortAddress& address, int baudRate, MainThreadQueue& mainThread,
                                           const OpeningOptions& options = {});

}  // namespace vmtr
