#include "app/device_link.h"

#include "journal/sha256.h"

#include <cctype>
#include <ctime>
#include <exception>
#include <utility>

#include "app/errors.h"
#include "app/form.h"
#include "image/compare.h"
#include "os/clock.h"
#include "text/cp1251.h"

namespace vmtr {

std::string TimeOfDay() {
    const std::tm local = LocalTime(std::time(nullptr));
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

DeviceLink::DeviceLink(ConfiguratorView& view, OpenLine openLine, Owner& owner, MainThreadQueue* mainThread)
    : view_(view), owner_(owner), opening_(std::move(openLine), mainThread) {
    report_.onProgress = [this](int bytes) { view_.ShowProgress(bytes, ImageSize, PercentDone(bytes, ImageSize)); };
}

DeviceLink::~DeviceLink() = default;

void DeviceLink::Reset() {
    runs_.Reset();
    programming_.reset();
    pending_.reset();
    verifying_.reset();
    ticking_ = false;
    view_.StopTicks();
}

// ---------------------------------------------------------------- the port

void DeviceLink::Open(const PortAddress& address) {
    // The verification would read another line than the one programmed:
    // it ends, and the port's status lines say so.
    cutShort_.clear();
    if (verifying_ || pending_) {
        if (verifying_) runs_.Reset();
        verifying_.reset();
        pending_.reset();
        view_.StopTicks();
        ticking_ = false;
        NotVerified("порт сменён");
        cutShort_ = "; " + PortName() + ": записано, но не проверено";
    }
    port_.reset();
    wanted_ = address;
    notOpenBecause_.clear();
    view_.ShowStatus("Подключение к " + address.name + "…" + cutShort_);
    opening_.Start(address, [this](PortOpening::Outcome outcome) { Opened(std::move(outcome)); });
}

void DeviceLink::Opened(PortOpening::Outcome outcome) {
    if (outcome.failure) {
        std::string why;
        try {
            std::rethrow_exception(outcome.failure);
        } catch (const std::exception& error) {
            why = error.what();
        }
        notOpenBecause_ = why;
        // A run cannot go on over a port that did not open.
        if (!RunsStopped(wanted_.name + " не открылся"))
            view_.ShowStatus("Нет подключения: " + wanted_.name + " не открылся");
        view_.ShowError(WithStoppedRun(why));
        return;
    }
    port_ = std::move(outcome.line);
    port_->onRead = [this](const std::vector<uint8_t>& data, uint64_t epoch) { runs_.Collect(data, epoch); };
    port_->onLost = [this](const SerialLineError& error) { OnLost(error); };
    view_.ShowStatus("Подключено: " + wanted_.name + cutShort_);
    owner_.PortOpened(wanted_);
    // The runs waited for it.
    if (!ticking_) Schedule(std::nullopt);
}

void DeviceLink::AbandonOpening() {
    if (!Opening()) return;
    opening_.Abandon();
    notOpenBecause_ = "connecting to it was abandoned";
    if (!RunsStopped("подключение к " + wanted_.name + " прервано"))
        view_.ShowStatus("Подключение к " + wanted_.name + " прервано");
    // The device was left with part of the new setup: that needs saying.
    if (report_.stoppedAfter) view_.ShowError(WithStoppedRun("Connecting to " + wanted_.name + " was abandoned"));
}

// The line is gone: said once, with what a programming run left on the
// device; the runs end, and the port is closed, so that choosing it again
// opens it afresh.
void DeviceLink::OnLost(const SerialLineError& error) {
    port_.reset();
    notOpenBecause_ = error.what();
    if (!RunsStopped("связь с " + wanted_.name + " потеряна"))
        view_.ShowStatus("Связь с " + wanted_.name + " потеряна — " + TimeOfDay());
    view_.ShowError(WithStoppedRun(error.what()));
}

bool DeviceLink::RunsStopped(const std::string& why) {
    std::string stopped;
    const char* command = "program";
    if (verifying_ || pending_) {
        stopped = "Записано, но не проверено";
    } else if (runs_.ProgrammingUnderWay()) {
        // (The error box says what the device holds now.)
        stopped = "Программирование прервано после " + std::to_string(runs_.PacketsSent()) + " из " +
                  std::to_string(PacketCount) + " пакетов";
    } else if (runs_.ReadOffset() >= 0) {
        stopped = "Чтение прервано";
        command = "read";
    }
    runs_.LineLost(report_);
    Reset();
    if (stopped.empty()) return false;
    // Nothing left on the gauge reads as a run still going.
    view_.ShowProgress(0, ImageSize, 0);
    Outcome(stopped + ": " + why, command, "failed");
    return true;
}

std::string DeviceLink::WithStoppedRun(const std::string& message) {
    std::string text = ErrorBoxText(message);
    if (!report_.stoppedAfter) return text;
    std::string stopped = ProgrammingStoppedText(*std::exchange(report_.stoppedAfter, std::nullopt));
    stopped[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(stopped[0])));
    return text + "\n" + stopped + ".";
}

// ----------------------------------------------------------------- runs

// Both runs need the port, and the device's line to itself while it is
// verified: a click that cannot be taken says why at once, and no run is
// armed (a reading would only end in the no-answer window).
bool DeviceLink::RefusesRuns() {
    std::string why;
    if (verifying_)
        why = PortName() + ": the device is being verified; wait until the check is over";
    else if (Opening())
        why = wanted_.name + " is not open yet: connecting to it is under way (Escape in the port choice abandons it)";
    else if (!port_)
        why = (wanted_.name.empty() ? "The port" : wanted_.name) +
              " is not open: " + (notOpenBecause_.empty() ? "no port was chosen" : notOpenBecause_);
    if (why.empty()) return false;
    view_.ShowError(ErrorBoxText(why));
    return true;
}

void DeviceLink::StartProgramming() {
    if (RefusesRuns()) return;
    // A programming run begun again is verified once it is over.
    pending_.reset();
    programming_.reset();
    runs_.StartProgramming();
    view_.ShowStatus("Программирование ВМТ-Р… — " + PortName());
    Schedule(ticking_ ? std::nullopt : std::optional(TickDriver::Clock::now() + TickSchedule::Interval));
}

void DeviceLink::StartReading() {
    if (RefusesRuns()) return;
    runs_.StartReading();
    view_.ShowStatus("Чтение настроек ВМТ-Р… — " + PortName());
    Schedule(ticking_ ? std::nullopt : std::optional(TickDriver::Clock::now() + TickSchedule::Interval));
}

// The next tick, `next` or, for runs that need none said, the first step
// that may come (a whole interval after the last frame); none while the
// runs are idle. A tick already scheduled stays.
void DeviceLink::Schedule(std::optional<TickDriver::Clock::time_point> next) {
    if (runs_.Idle()) {
        ticking_ = false;
        view_.StopTicks();
        return;
    }
    if (ticking_ && !next) return;
    ticking_ = true;
    view_.ScheduleTick(next ? *next : driver_.FirstStepDue());
}

void DeviceLink::Tick() {
    ticking_ = false;
    // While a port is being opened the runs wait: it schedules the next
    // tick once it is open.
    if (Opening()) {
        view_.StopTicks();
        return;
    }
    const bool wasProgramming = runs_.ProgramOffset() >= 0;
    std::exception_ptr failure;
    std::optional<TickDriver::Clock::time_point> next;
    try {
        next = driver_.Tick(runs_, port_.get(), report_, [&] {
            // The image is made from the window's state at the first tick,
            // not at the click.
            if (!runs_.ProgrammingDue()) return;
            try {
                programming_ = owner_.ImageToProgram();
                runs_.SetProgramImage(*programming_);
            } catch (...) {
                runs_.CancelProgramming();
                programming_.reset();
                failure = std::current_exception();
                Outcome("Программирование не начато", nullptr, nullptr);  // the device was not touched
            }
        });
    } catch (...) {
        if (!failure) failure = std::current_exception();
        next = driver_.Next(runs_);
    }
    if (wasProgramming && programming_ && runs_.ProgramOffset() < 0) {
        if (runs_.PacketsSent() == PacketCount) {
            ProgrammingDone();
        } else {
            // A packet could not be written: the run has ended there.
            programming_.reset();
            view_.ShowProgress(0, ImageSize, 0);
            Outcome("Программирование прервано после " + std::to_string(runs_.PacketsSent()) + " из " +
                        std::to_string(PacketCount) + " пакетов",
                    "program", "failed");
        }
    }
    try {
        TellWhatTheRunsSaid();
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    // A reading begun in this tick (the verification) needs its first tick.
    Schedule(runs_.Idle() ? std::nullopt : next);
    if (failure) std::rethrow_exception(failure);
}

void DeviceLink::TellWhatTheRunsSaid() {
    const auto noAnswer = std::exchange(report_.noAnswer, std::nullopt);
    const auto failed = std::exchange(report_.readingFailed, std::nullopt);
    const auto read = std::exchange(report_.read, std::nullopt);
    if (verifying_) {
        if (noAnswer) {
            view_.ShowNoAnswer();
            NotVerified("нет связи с устройством");
        } else if (failed) {
            view_.ShowError(ErrorBoxText(*failed));
            NotVerified("чтение не удалось");
        } else if (read) {
            Verified(*read);
        }
        return;
    }
    if (noAnswer) {
        view_.ShowNoAnswer();
        view_.ShowProgress(0, ImageSize, 0);
        Outcome("Чтение не удалось: нет связи с устройством", "read", "failed");
    } else if (failed) {
        view_.ShowError(ErrorBoxText(*failed));
        view_.ShowProgress(0, ImageSize, 0);
        Outcome("Чтение не удалось", "read", "failed");
    } else if (read) {
        owner_.DeviceRead(*read);
        Outcome("Прочитано", "read", "ok", &*read);
    }
    if (noAnswer || failed || read) ReadingEnded();
}

// ------------------------------------------------------------ verifying

// The device acknowledges nothing: only reading it back tells that it took
// the packets. The reading starts a whole interval after the last packet,
// or, while the operator's reading run is under way, once that has ended.
void DeviceLink::ProgrammingDone() {
    Verification verification{*programming_, ReadingsToCompare(PortName(), *programming_)};
    programming_.reset();
    if (runs_.ReadOffset() >= 0) {
        pending_.emplace(std::move(verification));
        view_.ShowStatus("Записано; проверка начнётся, когда закончится чтение — " + PortName());
        return;
    }
    verifying_.emplace(std::move(verification));
    StartVerifying();
}

void DeviceLink::ReadingEnded() {
    if (!pending_) return;
    verifying_.emplace(std::move(*pending_));
    pending_.reset();
    StartVerifying();
}

void DeviceLink::StartVerifying() {
    runs_.StartReading();
    view_.ShowProgress(0, ImageSize, 0);
    view_.ShowStatus("Записано; проверка: чтение устройства… — " + PortName());
}

void DeviceLink::Verified(const DeviceImage& reading) {
    NextReading next = NextReading::None;
    try {
        next = verifying_->readings.Take(reading);
    } catch (const std::exception& error) {
        // Two readings disagree: the line garbles what it carries.
        view_.ShowError(ErrorBoxText(error.what()));
        NotVerified("два чтения устройства различаются");
        return;
    }
    if (next == NextReading::Again) {
        // A difference counts only once a second reading agrees with the first.
        runs_.StartReading();
        view_.ShowProgress(0, ImageSize, 0);
        view_.ShowStatus("Записано; проверка: устройство отличается, чтение ещё раз… — " + PortName());
        return;
    }
    const Verification done = std::move(*verifying_);
    verifying_.reset();
    if (done.readings.Held().bytes == done.sent.bytes) {
        Outcome("Записано и проверено", "program", "ok", &done.sent);
        owner_.DeviceProgrammed();
        return;
    }
    Outcome("Записано, но устройство хранит не то, что отправлено", "program", "differs", &done.sent);
    // Worded as vmtr-cli words it, the window in the place of the file.
    std::string text = PortName() + ": the device does not hold what was sent:";
    for (const std::string& line :
         DescribeDifferences(CompareImages(done.sent, done.readings.Held()), Cp1251FromUtf8("the window"),
                             Cp1251FromUtf8("the device")))
        text += "\n  " + Utf8FromCp1251(line);
    view_.ShowError(text);
}

void DeviceLink::NotVerified(const std::string& why) {
    verifying_.reset();
    pending_.reset();
    view_.ShowProgress(0, ImageSize, 0);
    Outcome("Записано, но не проверено: " + why, "program", "failed");
}

void DeviceLink::Outcome(const std::string& what, const char* command, const char* result, const DeviceImage* image) {
    std::string status = what + " — " + TimeOfDay() + ", " + PortName();
    if (journal_ && command) {
        JournalRecord record;
        record.program = "vmtr-config";
        record.version = VMTR_VERSION;
        record.command = command;
        record.port = wanted_.name;
        record.device = wanted_.path;
        record.file = fileHeld_;
        if (image) record.imageSha256 = Sha256Hex(image->bytes);
        record.result = result;
        record.message = what;
        // Said once, the first time: the run is done all the same.
        if (const std::string failed = journal_->Append(record); !failed.empty()) status += "; " + failed;
    }
    view_.ShowStatus(status);
}

}  // namespace vmtr
