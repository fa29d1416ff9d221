#include "serial/network/rfc2217.h"

#include <algorithm>
#include <array>
#include <utility>

#include "serial/hex_text.h"

namespace vmtr {

using namespace telnet;

namespace {

// The settings the line asks for, in the order they are sent.
constexpr uint8_t NoParity = 1, OneStopBit = 1, NoFlowControl = 1, DtrOn = 8, RtsOn = 11;

// A subnegotiation longer than any this client reads is passed over whole.
constexpr size_t LongestSubnegotiation = 64;

bool Required(uint8_t option) { return option == BINARY || option == COM_PORT_OPTION; }
// Options this client takes on when the server asks; every other one it declines.
bool TakenOn(uint8_t option) { return option == BINARY || option == COM_PORT_OPTION || option == SGA; }
bool TakenFromServer(uint8_t option) { return option == BINARY || option == SGA; }

std::string RefusedOption(uint8_t option) {
    return option == BINARY ? "the server refused binary transmission"
                            : "the server refused the COM port option (RFC 2217): is it a plain Telnet port?";
}

// SET-CONTROL's values come in groups, each of one thing the server
// controls: (outbound) flow control 0-3, BREAK 4-6, DTR 7-9, RTS 10-12,
// inbound flow control 13-19. An answer belongs to the setting of its
// group, whatever order the server answers in.
int ControlGroup(uint8_t value) {
    return value <= 3 ? 0 : value <= 6 ? 1 : value <= 9 ? 2 : value <= 12 ? 3 : value <= 19 ? 4 : 5;
}

// What the setting is called in "the server's answer to the ... setting".
const char* Topic(uint8_t command, std::span<const uint8_t> value) {
    switch (command) {
        case SET_BAUDRATE: return "baud rate";
        case SET_DATASIZE: return "data size";
        case SET_PARITY: return "parity";
        case SET_STOPSIZE: return "stop bits";
        default: {
            constexpr std::array<const char*, 6> groups = {"flow control", "BREAK", "DTR", "RTS",
                                                           "inbound flow control", "control"};
            return groups[static_cast<size_t>(value.empty() ? 5 : ControlGroup(value[0]))];
        }
    }
}

std::string Hex(std::span<const uint8_t> bytes) { return HexText(bytes, ' '); }

uint32_t BaudOf(std::span<const uint8_t> value) {
    return uint32_t{value[0]} << 24 | uint32_t{value[1]} << 16 | uint32_t{value[2]} << 8 | value[3];
}

// A setting's value in words: "9600 baud", "no parity", "1.5 stop bits".
// `value` has the setting's size (4 bytes for the baud rate, else 1).
std::string Described(uint8_t command, std::span<const uint8_t> value) {
    if (command == SET_BAUDRATE) return std::to_string(BaudOf(value)) + " baud";
    const int v = value[0];
    const std::string number = std::to_string(v);
    switch (command) {
        case SET_DATASIZE: return number + " data bits";
        case SET_PARITY: {
            constexpr std::array<const char*, 6> names = {"", "no parity", "odd parity", "even parity", "mark parity",
                                                          "space parity"};
            return v >= 1 && v <= 5 ? names[static_cast<size_t>(v)] : "parity " + number;
        }
        case SET_STOPSIZE:
            return v == 1 ? "1 stop bit" : v == 2 ? "2 stop bits" : v == 3 ? "1.5 stop bits" : "stop bits " + number;
        default: {
            constexpr std::array<const char*, 13> names = {"", "no flow control", "XON/XOFF flow control",
                                                           "hardware flow control", "", "", "", "", "DTR on",
                                                           "DTR off", "", "RTS on", "RTS off"};
            return v < 13 && *names[static_cast<size_t>(v)] ? names[static_cast<size_t>(v)] : "control " + number;
        }
    }
}

// What was asked for, as "when asked for ..." says it: the number alone
// where the answer says the unit ("19200 baud when asked for 9600").
std::string AskedFor(uint8_t command, std::span<const uint8_t> value) {
    if (command == SET_BAUDRATE) return std::to_string(BaudOf(value));
    if (command == SET_DATASIZE) return std::to_string(value[0]);
    return Described(command, value);
}

void AppendCommand(std::vector<uint8_t>& out, uint8_t verb, uint8_t option) {
    // One byte at a time: GCC 12 takes an initializer list inserted into an
    // empty vector for an overflow (-Wstringop-overflow).
    for (const uint8_t b : {IAC, verb, option}) out.push_back(b);
}

}  // namespace

Rfc2217Client::Rfc2217Client(uint32_t baudRate)
    : settings_{{SET_BAUDRATE,
                 {static_cast<uint8_t>(baudRate >> 24), static_cast<uint8_t>(baudRate >> 16),
                  static_cast<uint8_t>(baudRate >> 8), static_cast<uint8_t>(baudRate)},
                 true, false},
                {SET_DATASIZE, {8}, true, false},
                {SET_PARITY, {NoParity}, true, false},
                {SET_STOPSIZE, {OneStopBit}, true, false},
                {SET_CONTROL, {NoFlowControl}, false, false},
                {SET_CONTROL, {DtrOn}, false, false},
                {SET_CONTROL, {RtsOn}, false, false}} {}

std::vector<uint8_t> Rfc2217Client::Start() {
    std::vector<uint8_t> out;
    AppendCommand(out, WILL, BINARY);
    AppendCommand(out, DO, BINARY);
    AppendCommand(out, WILL, COM_PORT_OPTION);
    mine_[BINARY] = theirs_[BINARY] = mine_[COM_PORT_OPTION] = State::Asked;
    return out;
}

void Rfc2217Client::EncodeData(std::span<const uint8_t> bytes, std::vector<uint8_t>& wire) {
    for (const uint8_t b : bytes) {
        wire.push_back(b);
        if (b == IAC) wire.push_back(IAC);
    }
}

void Rfc2217Client::Receive(std::span<const uint8_t> bytes, std::vector<uint8_t>& data, std::vector<uint8_t>& reply) {
    const auto keep = [&](uint8_t b) {
        if (sb_.size() < LongestSubnegotiation) sb_.push_back(b);
        else sbTooLong_ = true;
    };
    for (const uint8_t b : bytes) {
        switch (parse_) {
            case Parse::Data:
                if (b == IAC) parse_ = Parse::Iac;
                else data.push_back(b);
                break;
            case Parse::SbIac:
                if (b == IAC) {
                    keep(b);
                    parse_ = Parse::Sb;
                    break;
                }
                if (b == SE) {
                    parse_ = Parse::Data;
                    if (!sbTooLong_) Subnegotiation();
                    break;
                }
                // IAC and a command inside a subnegotiation: the server
                // ended it without SE. It is dropped, and the command read.
                [[fallthrough]];
            case Parse::Iac:
                parse_ = Parse::Data;
                if (b == IAC) {
                    data.push_back(b);
                } else if (b >= WILL && b <= DONT) {
                    verb_ = b;
                    parse_ = Parse::Verb;
                } else if (b == SB) {
                    sb_.clear();
                    sbTooLong_ = false;
                    parse_ = Parse::Sb;
                }  // NOP, GA, AYT and the like say nothing the line needs
                break;
            case Parse::Verb:
                parse_ = Parse::Data;
                Command(verb_, b, reply);
                break;
            case Parse::Sb:
                if (b == IAC) parse_ = Parse::SbIac;
                else keep(b);
                break;
        }
    }
}

// RFC 1143: a request for the state an option is in already is not
// answered, an answer to the client's own request is taken as it is, and
// anything else is agreed to or declined once. So no exchange loops.
void Rfc2217Client::Command(uint8_t verb, uint8_t option, std::vector<uint8_t>& reply) {
    const bool on = verb == DO || verb == WILL;
    State& state = verb == DO || verb == DONT ? mine_[option] : theirs_[option];
    const bool taken = verb == DO || verb == DONT ? TakenOn(option) : TakenFromServer(option);
    const uint8_t agree = verb == DO ? WILL : verb == WILL ? DO : verb == DONT ? WONT : DONT;
    const uint8_t decline = verb == DO ? WONT : DONT;
    if (on) {
        if (state == State::On) return;
        if (state == State::Off) {
            if (!taken) return AppendCommand(reply, decline, option);
            AppendCommand(reply, agree, option);
        }
        state = State::On;
        if (verb == DO && option == COM_PORT_OPTION) AskSettings(reply);
        return;
    }
    if (state == State::Off) return;
    if (state == State::On) AppendCommand(reply, agree, option);
    state = State::Off;
    if (Required(option)) throw Rfc2217RefusedError(RefusedOption(option));
}

void Rfc2217Client::AskSettings(std::vector<uint8_t>& reply) {
    if (settingsAsked_) return;
    settingsAsked_ = true;
    for (const Setting& setting : settings_) {
        reply.insert(reply.end(), {IAC, SB, COM_PORT_OPTION, setting.command});
        EncodeData(setting.value, reply);
        reply.insert(reply.end(), {IAC, SE});
    }
}

void Rfc2217Client::Subnegotiation() {
    // Only the server's answers to settings count; its notifications of
    // line and modem state, and anything else, are passed over.
    if (sb_.size() < 2 || sb_[0] != COM_PORT_OPTION || sb_[1] <= ServerOffset) return;
    Answer(static_cast<uint8_t>(sb_[1] - ServerOffset), std::span(sb_).subspan(2));
}

void Rfc2217Client::Answer(uint8_t command, std::span<const uint8_t> value) {
    // Not asked yet, or not an answer to a setting (a notification of the
    // line's or the modem lines' state).
    if (!settingsAsked_ || command < SET_BAUDRATE || command > SET_CONTROL) return;
    const bool control = command == SET_CONTROL;
    if (control && value.size() == 1 && ControlGroup(value[0]) == 1) return;  // BREAK: never asked
    // The setting this answers: the one of its command (of its group, for
    // SET-CONTROL) still unanswered.
    const auto setting = std::find_if(settings_.begin(), settings_.end(), [&](const Setting& s) {
        return s.command == command && !s.answered &&
               (!control || (value.size() == 1 && ControlGroup(s.value[0]) == ControlGroup(value[0])));
    });
    if (setting == settings_.end()) {
        // Answered already, or an answer to nothing asked (sredird answers
        // DTR and RTS with 01): passed over.
        notes_.push_back("the server's answer " + Hex(value) + " to the " + Topic(command, value) +
                         " setting answers nothing still asked; passed over");
        return;
    }
    const size_t size = setting->value.size();
    // sredird answers the baud rate with 8 bytes, the rate asked for first.
    const bool readable = value.size() == size || (command == SET_BAUDRATE && value.size() == 8);
    setting->answered = true;
    if (readable && std::equal(setting->value.begin(), setting->value.end(), value.begin())) return;
    const std::string refusal =
        readable ? "the server set " + Described(command, value.first(size)) + " when asked for " +
                       AskedFor(command, setting->value)
                 : "the server answered the " + std::string(Topic(command, setting->value)) + " setting with " +
                       (value.empty() ? "nothing" : Hex(value)) + " (" + std::to_string(value.size()) +
                       (value.size() == 1 ? " byte" : " bytes") + ", not " + std::to_string(size) + ")";
    // The modem lines are only asked for: the line goes on without them.
    if (!setting->required && command == SET_CONTROL && ControlGroup(setting->value[0]) != 0) {
        notes_.push_back(refusal + "; the line goes on without it");
        return;
    }
    throw Rfc2217RefusedError(refusal);
}

bool Rfc2217Client::Settled() const {
    return mine_[BINARY] == State::On && theirs_[BINARY] == State::On && mine_[COM_PORT_OPTION] == State::On &&
           settingsAsked_ &&
           std::all_of(settings_.begin(), settings_.end(), [](const Setting& s) { return s.answered || !s.required; });
}

std::string Rfc2217Client::Awaited() const {
    if (mine_[BINARY] != State::On || theirs_[BINARY] != State::On) return "the server's agreement to binary transmission";
    if (!settingsAsked_) return "the server's agreement to the COM port option (is it an RFC 2217 port?)";
    for (const Setting& setting : settings_)
        if (!setting.answered && setting.required)
            return std::string("the server's answer to the ") + Topic(setting.command, setting.value) + " setting";
    return "nothing";
}

std::vector<std::string> Rfc2217Client::Unanswered() const {
    std::vector<std::string> topics;
    for (const Setting& setting : settings_)
        if (!setting.answered && !setting.required) topics.emplace_back(Topic(setting.command, setting.value));
    return topics;
}

std::vector<std::string> Rfc2217Client::TakeNotes() { return std::exchange(notes_, {}); }

}  // namespace vmtr
