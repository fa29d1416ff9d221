#include "app/device_link.h"

#include <cctype>
#include <exception>
#include <utility>

#include "app/errors.h"
#include "app/form.h"

namespace vmtr {

DeviceLink::DeviceLink(ConfiguratorView& view, OpenLine openLine, Owner& owner)
    : view_(view), openLine_(std::move(openLine)), owner_(owner) {
    report_.onProgress = [this](int bytes) { view_.ShowProgress(bytes, ImageSize, PercentDone(bytes, ImageSize)); };
}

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
        runs_.LineLost(report_);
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
    runs_.LineLost(report_);
    Reset();
    view_.ShowError(WithStoppedRun(error.what()));
}

std::string DeviceLink::WithStoppedRun(const std::string& message) {
    std::string text = ErrorBoxText(message);
    if (!report_.stoppedAfter) return text;
    std::string stopped = ProgrammingStoppedText(*std::exchange(report_.stoppedAfter, std::nullopt));
    stopped[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(stopped[0])));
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
    std::exception_ptr failure;
    std::optional<TickDriver::Clock::time_point> next;
    try {
        next = driver_.Tick(runs_, port_.get(), report_, [&] {
            // The image is made from the window's state at the first tick,
            // not at the click.
            if (!runs_.ProgrammingDue()) return;
            try {
                runs_.SetProgramImage(owner_.ImageToProgram());
            } catch (...) {
                runs_.CancelProgramming();
                failure = std::current_exception();
            }
        });
    } catch (...) {
        if (!failure) failure = std::current_exception();
        next = driver_.Next(runs_);
    }
    if (next) {
        ticking_ = true;
        view_.ScheduleTick(*next);
    } else {
        view_.StopTicks();
    }
    TellWhatTheRunsSaid();
    if (failure) std::rethrow_exception(failure);
}

void DeviceLink::TellWhatTheRunsSaid() {
    if (std::exchange(report_.noAnswer, std::nullopt)) view_.ShowNoAnswer();
    if (const auto why = std::exchange(report_.readingFailed, std::nullopt)) view_.ShowError(ErrorBoxText(*why));
    if (const auto image = std::exchange(report_.read, std::nullopt)) owner_.DeviceRead(*image);
}

}  // namespace vmtr
