// One local serial port: fixed line settings (the given baud rate, 8 data
// bits, no parity, one stop bit, raw), opened for this program alone and
// left as it was found when closed. Linux and Windows each have a back end
// of their own (serial_port_posix.cpp, serial_port_win.cpp) under the core
// that every line shares (line_core.h).
#pragma once

#include <memory>

#include "serial/line/backend.h"
#include "serial/line/line_core.h"
#include "serial/names/port_address.h"

namespace vmtr {

// The system's back end of the port at `address`, opened and set up.
// Raises SerialLineError ("Error opening port COM1: ...", "Error setting port
// COM1 state: ...") and leaves nothing open, and the line as it found it.
std::unique_ptr<LineBackend> OpenPortBackend(const PortAddress& address, int baudRate);

class SerialPort final : public LineCore {
public:
    // Opens COM<portNumber> at `baudRate`.
    SerialPort(int portNumber, int baudRate, MainThreadQueue& mainThread);
    // The same for a port named as the user named it (see ResolvePort).
    SerialPort(const PortAddress& address, int baudRate, MainThreadQueue& mainThread);
};

}  // namespace vmtr
