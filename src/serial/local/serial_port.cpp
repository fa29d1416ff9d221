/*
 * Opens the back end while evaluating LineCore's arguments, so a failed opening throws before the
 * core is constructed; port numbers become addresses first.
 */
#include "serial/local/serial_port.h"

namespace vmtr {

SerialPort::SerialPort(int portNumber, int baudRate, MainThreadQueue& mainThread)
    : SerialPort(PortAddress{ComName(portNumber), ComPortPath(portNumber)}, baudRate, mainThread) {}

SerialPort::SerialPort(const PortAddress& address, int baudRate, MainThreadQueue& mainThread)
    : LineCore(address.name, OpenPortBackend(address, baudRate), mainThread, address.path) {}

}  // namespace vmtr
