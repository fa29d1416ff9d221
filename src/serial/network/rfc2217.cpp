#include "serial/network/rfc2217.h"

#include <algorithm>
#include <array>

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

// What the setting is called in "the server's answer to the ... setting".
// SET-CONTROL sets flow control (values 1 to 3), DTR (8, 9) and RTS (11, 12).
const char* Topic(uint8_t command, std::span<const uint8_t> value) {
    switch (command) {
        case SET_BAUDRATE: return "baud rate";
        case SET_DATASIZE: return "data size";
        case SET_PARITY: return "parity";
        case SET_STOPSIZE: return "stop bits";
        default: return value.empty() || value[0] <= 3 ? "flow control" : value[0] <= 9 ? "DTR" : "RTS";
    }
}

// A setting's value in words: "9600 baud", "no parity", "1.5 stop bits".
std::string Described(uint8_t command, std::span<const uint8_t> value) {
    if (command == SET_BAUDRATE) {
        if (value.size() != 4) return "an answer of " + std::to_string(value.size()) + " bytes";
        const uint32_t baud = uint32_t{value[0]} << 24 | uint32_t{value[1]} << 16 | uint32_t{value[2]} << 8 | value[3];
        return std::to_string(baud) + " baud";
    }
    if (value.size() != 1) return "an answer of " + std::to_string(value.size()) + " bytes";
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
                 false},
                {SET_DATASIZE, {8}, false},
                {SET_PARITY, {NoParity}, false},
                {SET_STOPSIZE, {OneStopBit}, false},
                {SET_CONTROL, {NoFlowControl}, false},
                {SET_CONTROL, {DtrOn}, false},
                {SET_CONTROL, {RtsOn}, false}} {}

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
    // A server answers the settings in the order they were asked, the
    // three of SET-CONTROL too.
    const auto setting = std::find_if(settings_.begin(), settings_.end(),
                                      [&](const Setting& s) { return s.command == command && !s.confirmed; });
    if (setting == settings_.end() || !settingsAsked_) return;  // not asked, or answered already
    if (!std::equal(value.begin(), value.end(), setting->value.begin(), setting->value.end()))
        throw Rfc2217RefusedError("the server refused " + Described(command, setting->value) + ": it answered " +
                              Described(command, value));
    setting->confirmed = true;
}

bool Rfc2217Client::Settled() const {
    return mine_[BINARY] == State::On && theirs_[BINARY] == State::On && mine_[COM_PORT_OPTION] == State::On &&
           settingsAsked_ && std::all_of(settings_.begin(), settings_.end(), [](const Setting& s) { return s.confirmed; });
}

std::string Rfc2217Client::Awaited() const {
    if (mine_[BINARY] != State::On || theirs_[BINARY] != State::On) return "the server's agreement to binary transmission";
    if (!settingsAsked_) return "the server's agreement to the COM port option (is it an RFC 2217 port?)";
    for (const Setting& setting : settings_)
        if (!setting.confirmed)
            return std::string("the server's answer to the ") + Topic(setting.command, setting.value) + " setting";
    return "nothing";
}

}  // namespace vmtr
