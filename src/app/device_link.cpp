#include "app/device_link.h"

#include <cctype>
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
    wanted_ = address;
    notOpenBecause_.clear();
    try {
        port_ = openLine_(address);
    } catch (const SerialLineError& error) {
        notOpenBecause_ = error.what();
        if (runs_.Idle()) throw;
        // A run cannot go on over a port that did not open.
        runs_.LineLost(*this);
        Reset();
        throw SerialLineError(WithStoppedRun(error.what()), error.errorCode, error.kind);
    }
    port_->onRead = [this](const std::vector<uint8_t>& data, uint64_t epoch) { runs_.Collect(data, epoch); };
    port_->onLost = [this](const SerialLineError& error) { OnLost(error); };
}

// The line is gone: said once, with what a programming run left on the
// device; the runs end, and the port is closed, so that choosing it again
// opens it afresh.
void DeviceLink::OnLost(const SerialLineError& error) {
    port_.reset();
    notOpenBecause_ = error.what();
    runs_.LineLost(*this);
    Reset();
    view_.ShowError(WithStoppedRun(error.what()));
}

std::string DeviceLink::WithStoppedRun(const std::string& message) {
    std::string text = ErrorBoxText(message);
    if (!stoppedAfter_) return text;
    std::string stopped = ProgrammingStoppedText(*stoppedAfter_);
    stopped[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(stopped[0])));
    stoppedAfter_.reset();
    return text + "\n" + stopped + ".";
}

void DeviceLink::Arm() {
    if (ticking_) return;
    ticking_ = true;
    view_.ScheduleTick(ConfiguratorView::Clock::now() + TickSchedule::Interval);
}

// Both runs need the port: without it a click says why at once, and no run
// is armed (a reading would only end in the no-answer window).
bool DeviceLink::RefusedWithoutPort() {
    if (port_) return false;
    const std::string why = notOpenBecause_.empty() ? "no port was chosen" : notOpenBecause_;
    view_.ShowError(ErrorBoxText((wanted_.name.empty() ? "The port" : wanted_.name) + " is not open: " + why));
    return true;
}

void DeviceLink::StartProgramming() {
    if (RefusedWithoutPort()) return;
    runs_.StartProgramming();
    Arm();
}

void DeviceLink::StartReading() {
    if (RefusedWithoutPort()) return;
    runs_.StartReading();
    Arm();
}

void DeviceLink::Tick() {
    ticking_ = false;
    // The last tick's frames left late, or have not left yet: the device
    // gets a whole interval after they did.
    if (const auto hold = schedule_.Hold(port_.get())) {
        ticking_ = true;
        view_.ScheduleTick(*hold);
        return;
    }
    schedule_.Begin();
    std::exception_ptr failure;
    // The image is made from the window's state at the first tick, not at the click.
    if (runs_.ProgrammingDue()) {
        try {
            runs_.SetProgramImage(owner_.ImageToProgram());
        } catch (...) {
            runs_.CancelProgramming();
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

void DeviceLink::NoAnswer(int, uint32_t) { view_.ShowNoAnswer(); }

void DeviceLink::ReadingFailed(const std::string& why) { view_.ShowError(ErrorBoxText(why)); }

void DeviceLink::ReadingDone(const DeviceImage& image) { owner_.DeviceRead(image); }

void DeviceLink::ProgrammingStopped(int sent) { stoppedAfter_ = sent; }

}  // namespace vmtr
