// The lines the configurator opens for its runs, built here so that a
// window never needs to know what carries them: a serial port of this
// machine, a serial server's port over the network, or the device inside
// the program that --simulator puts behind COM1.
#pragma once

#include "app/device_link.h"
#include "serial/line/line.h"  // MainThreadQueue: each window hands bytes over through its own
#include "sim/device.h"   // SimBehaviour

namespace vmtr {

// The line at `address` (OpenSerialLine) at 9600 baud, whose bytes reach
// the main thread through `mainThread`; for COM1 with `simulated`, a line
// to that device instead.
// `simulated` must outlive every line opened.
DeviceLink::OpenLine PortLines(MainThreadQueue& mainThread, SimDevice* simulated);

}  // namespace vmtr
