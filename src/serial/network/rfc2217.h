// Telnet with the COM-PORT-OPTION of RFC 2217, as the client of a serial
// server speaks it: the line's bytes go as Telnet data (every 0xFF doubled,
// both ways), the options are negotiated in the stream, and the serial
// settings are asked for and confirmed in subnegotiations. Pure logic: the
// bytes come from, and go to, whatever carries the connection.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace vmtr {

// The server refused something the line needs: an option (binary
// transmission, the COM port option) or a setting, which the message names
// ("the server set 19200 baud when asked for 9600").
class Rfc2217RefusedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace telnet {
inline constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
inline constexpr uint8_t BINARY = 0, ECHO = 1, SGA = 3, COM_PORT_OPTION = 44;
// COM-PORT-OPTION commands from the client; the server answers each with
// the same number plus ServerOffset.
inline constexpr uint8_t SET_BAUDRATE = 1, SET_DATASIZE = 2, SET_PARITY = 3, SET_STOPSIZE = 4, SET_CONTROL = 5;
inline constexpr uint8_t ServerOffset = 100;
}  // namespace telnet

class Rfc2217Client {
public:
    // The line the client asks for: `baudRate`, 8 data bits, no parity,
    // one stop bit, no flow control, and DTR and RTS on, as a local port
    // raises them when it opens (a device or a level converter may draw
    // its power from them). The first four must be confirmed; the server's
    // answers to the others are taken when they come, and a server that
    // never gives them (one in front of a line without modem lines) is
    // not waited for: the device's protocol uses no modem line.
    explicit Rfc2217Client(uint32_t baudRate);

    // What the client says first: it will send binary and wants the server
    // to, and it will use the COM port option.
    std::vector<uint8_t> Start();

    // The line's bytes as Telnet data, each 0xFF doubled, appended to `wire`.
    static void EncodeData(std::span<const uint8_t> bytes, std::vector<uint8_t>& wire);

    // Bytes from the server, split anywhere: the line's bytes are appended
    // to `data`; what the client must send in answer (to an option the
    // server offers or asks for; the settings, once the server takes the
    // COM port option) to `reply`. Options the line does not need are
    // declined and other commands passed over, without losing a data byte.
    // Raises Rfc2217RefusedError when the server refuses an option or a
    // setting the line needs, or sets flow control (XON/XOFF would take
    // bytes of the device's, hardware flow control could hold them back).
    void Receive(std::span<const uint8_t> bytes, std::vector<uint8_t>& data, std::vector<uint8_t>& reply);

    // The server takes every option the line needs and has confirmed every
    // setting that must be.
    bool Settled() const;
    // The server has taken the COM port option: the settings are asked for.
    bool SettingsAsked() const { return settingsAsked_; }
    // What the client still waits for, to say in a message: "the server's
    // answer to the baud rate setting".
    std::string Awaited() const;
    // The settings asked for that need no answer and have none yet: "DTR".
    std::vector<std::string> Unanswered() const;
    // What the server did that the line goes on without, for a trace ("the
    // server set DTR off when asked for DTR on"); each note once.
    std::vector<std::string> TakeNotes();

private:
    // An option's state on one side of the connection, after RFC 1143:
    // off, on, or asked for and not yet answered.
    enum class State : uint8_t { Off, On, Asked };
    struct Setting {
        uint8_t command;
        std::vector<uint8_t> value;
        bool required;  // the line cannot go on without it confirmed
        bool answered;
    };

    void Command(uint8_t verb, uint8_t option, std::vector<uint8_t>& reply);
    void Subnegotiation();
    void AskSettings(std::vector<uint8_t>& reply);
    // The server's answer to one setting.
    void Answer(uint8_t command, std::span<const uint8_t> value);

    enum class Parse : uint8_t { Data, Iac, Verb, Sb, SbIac };
    Parse parse_ = Parse::Data;
    uint8_t verb_ = 0;
    std::vector<uint8_t> sb_;  // the subnegotiation under way, IAC IAC undoubled
    bool sbTooLong_ = false;
    State mine_[256] = {};    // options this client performs (WILL / WONT)
    State theirs_[256] = {};  // options the server performs (DO / DONT)
    std::vector<Setting> settings_;
    bool settingsAsked_ = false;
    std::vector<std::string> notes_;
};

}  // namespace vmtr
