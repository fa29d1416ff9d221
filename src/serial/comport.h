// One open serial port: fixed line settings (the given baud rate, 8 data
// bits, no parity, one stop bit, raw), opened for this program alone;
// writes that never block the caller; and a receive thread that hands each
// batch of received bytes to the main thread and waits until it has been
// handled there. Linux and Windows each implement it with their own calls.
#pragma once

#include <memory>
#include <string>

#include "serial/line.h"
#include "serial/ports.h"

namespace vmtr {

class TComPort final : public SerialLine {
public:
    // Opens COM<portNumber> at `baudRate`. Raises EComPortError and leaves
    // nothing open on failure, and the line as it found it. The settings
    // found are restored on closing.
    TComPort(int portNumber, int baudRate, MainThreadQueue& mainThread);
    // The same for a port named as the user named it (see ResolvePort).
    TComPort(const PortAddress& address, int baudRate, MainThreadQueue& mainThread);
    // Stops the receive thread (a hand-over waiting for the main thread is
    // cancelled, so this may run inside the port's own data event), then
    // closes the port.
    ~TComPort() override;
    TComPort(const TComPort&) = delete;
    TComPort& operator=(const TComPort&) = delete;

    const std::string& Name() const override { return FName; }
    void Write(std::span<const uint8_t> bytes) override;
    void Drain() override;
    uint64_t DiscardInput() override;

    // The receive thread runs: it has not ended on a failure of the line.
    bool Receiving() const;

    class Impl;  // the system's side

private:
    friend class Impl;
    friend class PortReceiver;
    // In the main thread: a batch, and the line's end.
    void DoRead(const std::vector<uint8_t>& data, uint64_t epoch);
    void DoLost(const EComPortError& error);

    std::string FName;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vmtr
