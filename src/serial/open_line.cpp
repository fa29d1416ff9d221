#include "serial/open_line.h"

#include "serial/network/network_line.h"
#include "serial/local/serial_port.h"

namespace vmtr {

std::unique_ptr<SerialLine> OpenSerialLine(const PortAddress& address, int baudRate, MainThreadQueue& mainThread) {
    if (address.kind == PortKind::Local) return std::make_unique<SerialPort>(address, baudRate, mainThread);
    return std::make_unique<NetworkLine>(address, baudRate, mainThread);
}

}  // namespace vmtr
