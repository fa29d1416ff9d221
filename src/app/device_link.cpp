#include "app/device_link.h"

#include <exception>

#include "app/errors.h"
#include "app/form.h"

namespace vmtr {

DeviceLink::DeviceLink(ConfiguratorView& view, OpenLine openLine, Owner& owner)
    : view_(view), openLine_(std::move(openLine)), owner_(owner) {}

DeviceLink::~DeviceLink() = default;

void DeviceLink::Reset() {
    runs_.Reset();
    ticking_ = false;
    view_.StopTicks();
}

void DeviceLink::Open(const PortAddress& address) {
    port_.reset();
    port_ = openLine_(address);
    port_->FOnRead = [this](const std::vector<uint8_t>& data, uint64_t epoch) { runs_.Collect(data, epoch); };
    port_->FOnLost = [this](const EComPortError& error) { OnLost(error); };
}

// The line is gone: said once, the runs end, and the port is closed, so
// that choosing it again opens it afresh.
void DeviceLink::OnLost(const EComPortError& error) {
    port_.reset();
    Reset();
    view_.ShowError(ErrorBoxText(error.what()));
}

void DeviceLink::Arm() {
    if (ticking_) return;
    ticking_ = true;
    view_.ScheduleTick(ConfiguratorView::Clock::now() + TickSchedule::Interval);
}

void DeviceLink::StartProgramming() {
    runs_.StartProgramming();
    Arm();
}

void DeviceLink::StartReading() {
    runs_.StartReading();
    Arm();
}

void DeviceLink::Tick() {
    schedule_.Begin();
    ticking_ = false;
    std::exception_ptr failure;
    // The image is made from the window's state at the first tick, not at the click.
    if (runs_.ProgrammingDue()) {
        try {
            runs_.SetProgramImage(owner_.ImageToProgram());
        } catch (...) {
            runs_.StopProgramming();
            failure = std::current_exception();
        }
    }
    try {
        runs_.Tick(port_.get(), *this);
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    if (!runs_.Idle()) {
        ticking_ = true;
        view_.ScheduleTick(schedule_.NextDue());
    } else {
        view_.StopTicks();
    }
    if (failure) std::rethrow_exception(failure);
}

void DeviceLink::FrameSent(std::span<const uint8_t>) { schedule_.FrameSent(); }

void DeviceLink::SetProgress(int bytes) { view_.ShowProgress(bytes, ImageSize, PercentDone(bytes, ImageSize)); }

void DeviceLink::ShowNoAnswer() { view_.ShowNoAnswer(); }

void DeviceLink::ReadingFailed(const std::string& why) { view_.ShowError(ErrorBoxText(why)); }

void DeviceLink::ReadingDone(const T_Data& image) { owner_.DeviceRead(image); }

}  // namespace vmtr
