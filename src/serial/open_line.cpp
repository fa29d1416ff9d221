#include "serial/open_line.h"

#include "serial/network/network_line.h"
#include "serial/local/serial_port.h"

namespace vmtr {

std::unique_ptr<SerialLine> OpenSerialLine(const PortAddress& address, int baudRate, MainThreadQueue& mainThread,
                                           const OpeningOptions& options) {
    if (address.kind != PortKind::Local) return std::make_unique<NetworkLine>(address, baudRate, mainThread, options);
    // A local port opens at once: it is not stopped halfway, only not begun.
    if (options.cancel && options.cancel->Cancelled()) throw OpeningInterrupted(address.name);
    return std::make_unique<SerialPort>(address, baudRate, mainThread);
}

}  // namespace vmtr
