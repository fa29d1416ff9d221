#include "serial/comport.h"

namespace vmtr {

void TComPort::DoRead(const std::vector<uint8_t>& data, uint64_t epoch) {
    if (!FOnRead) return;  // without a data event the batch is dropped
    // A copy: the event may free this port (its owner choosing another one).
    const TReadEvent event = FOnRead;
    event(data, epoch);
}

void TComPort::DoLost(const EComPortError& error) {
    if (!FOnLost) return;
    const TLostEvent event = FOnLost;
    event(error);
}

}  // namespace vmtr
