// A line to a stand-in device inside the program: what `--simulator` puts
// behind COM1, on any system, with no port at all. The device answers on
// the line's own receiving thread, and its answers reach the main thread as
// a port's would.
#pragma once

#include <string>

#include "serial/line/line_core.h"
#include "sim/device.h"

namespace vmtr {

class SimulatedLine final : public LineCore {
public:
    // `device` must outlive the line.
    SimulatedLine(std::string name, SimDevice& device, MainThreadQueue& mainThread);
};

}  // namespace vmtr
