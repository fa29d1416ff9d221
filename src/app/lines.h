// The lines the configurator opens for its runs, built here so that a
// window never needs to know what carries them: a serial port of this
// machine, or the device inside the program that --simulator puts behind
// COM1 (later a port served over the network).
#pragma once

#include "app/device_link.h"
#include "serial/line.h"  // MainThreadQueue: each window hands bytes over through its own
#include "sim/device.h"   // SimBehaviour

namespace vmtr {

// A SerialPort at 9600 baud whose bytes reach the main thread through
// `mainThread`; for COM1 with `simulated`, a line to that device instead.
// `simulated` must outlive every line opened.
DeviceLink::OpenLine PortLines(MainThreadQueue& mainThread, SimDevice* simulated);

}  // namespace vmtr
