/*
 * Decides from one reading at a time whether another is needed, keeping the first and throwing
 * when a second differs.
 */
#include "operations/readings.h"

#include "operations/run_errors.h"
#include "operations/run_report.h"

namespace vmtr {

NextReading ConfirmedReadings::Take(const DeviceImage& reading) {
    if (!first_) {
        // Image() and Held() dereference first_, so neither may be called before a first Take.
        first_ = reading;
        return NextReading::Again;
    }
    if (reading.bytes != first_->bytes) throw RunFailure(GarbledText(port_, *first_, reading));
    return NextReading::None;
}

NextReading ReadingsToCompare::Take(const DeviceImage& reading) {
    if (!first_) {
        first_ = reading;
        return reading.bytes == expected_.bytes ? NextReading::None : NextReading::Again;
    }
    if (reading.bytes != first_->bytes) throw RunFailure(GarbledText(port_, *first_, reading));
    second_ = true;
    return NextReading::None;
}

}  // namespace vmtr
