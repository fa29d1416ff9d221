// The raw 8N1 line settings that the port and the simulator both take.
#pragma once

#include <termios.h>

namespace vmtr {

// Raw 8N1 at `speed`: every byte passes unchanged both ways, whatever mode
// the tty was left in; no flow control, no modem control, no signals.
void MakeRaw(termios& tio, speed_t speed);

// Whether settings read back from a tty are raw 8N1. tcsetattr succeeds
// when any one change took; these are the ones binary transparency
// depends on.
bool IsRaw(const termios& tio);

}  // namespace vmtr
