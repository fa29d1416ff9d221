// Rfc2217Client::Receive on what a server sends once the line is set up.
// The input describes a stream: runs of the device's bytes, Telnet-escaped
// as a server sends them, between Telnet's own chatter (commands, options
// offered and asked for, notifications of the line's and the modem lines'
// state, subnegotiations of other options, long ones too), cut into reads
// at places the input chooses. Property: the device's bytes come out
// intact and in order, whatever the chatter and the cuts, and nothing is
// raised. With the first byte odd, the input is fed as it is instead, to a
// client still setting the line up: then only Rfc2217RefusedError may be
// raised.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_check.h"
#include "serial/network/rfc2217.h"

using namespace vmtr;
using namespace vmtr::telnet;

namespace {

using Bytes = std::vector<uint8_t>;

// The client of a server that has agreed to everything and confirmed
// every setting.
Rfc2217Client SettledClient() {
    Rfc2217Client client(9600);
    client.Start();
    const Bytes agreement = {IAC, WILL, BINARY, IAC, DO, BINARY, IAC, DO, COM_PORT_OPTION};
    const Bytes confirmations = {IAC, SB, COM_PORT_OPTION, 101, 0x00, 0x00, 0x25, 0x80, IAC, SE,
                                 IAC, SB, COM_PORT_OPTION, 102, 8, IAC, SE,
                                 IAC, SB, COM_PORT_OPTION, 103, 1, IAC, SE,
                                 IAC, SB, COM_PORT_OPTION, 104, 1, IAC, SE,
                                 IAC, SB, COM_PORT_OPTION, 105, 1, IAC, SE};
    Bytes data, reply;
    client.Receive(agreement, data, reply);
    client.Receive(confirmations, data, reply);
    FUZZ_CHECK(client.Settled() && data.empty());
    return client;
}

// Reads the input as it comes.
struct Input {
    std::span<const uint8_t> bytes;
    size_t at = 0;
    bool More() const { return at < bytes.size(); }
    uint8_t Next() { return More() ? bytes[at++] : 0; }
};

// One piece of chatter that leaves the line's state as it is.
void Chatter(Input& in, Bytes& wire) {
    const uint8_t kind = in.Next() % 6;
    // Options other than the two the line needs (binary, the COM port option).
    uint8_t option = in.Next();
    if (option == BINARY || option == COM_PORT_OPTION) option = SGA;
    switch (kind) {
        case 0:  // NOP, DM, BRK, IP, AO, AYT, EC, EL, GA
            wire.insert(wire.end(), {IAC, static_cast<uint8_t>(241 + in.Next() % 9)});
            break;
        case 1:
            wire.insert(wire.end(), {IAC, static_cast<uint8_t>(WILL + in.Next() % 4), option});
            break;
        case 2:  // what is on already, again
            wire.insert(wire.end(), {IAC, in.Next() % 2 ? WILL : DO, in.Next() % 2 ? BINARY : COM_PORT_OPTION});
            break;
        default: {  // a subnegotiation: the COM port option's notifications, another option's, any length
            const bool comPort = kind == 3;
            wire.insert(wire.end(), {IAC, SB, comPort ? COM_PORT_OPTION : option});
            if (!comPort && option == IAC) wire.push_back(IAC);  // inside a subnegotiation 0xFF is doubled
            if (comPort) wire.push_back(static_cast<uint8_t>(106 + in.Next() % 6));  // NOTIFY-LINESTATE ...
            const size_t length = in.Next() % (kind == 5 ? 200 : 8);
            for (size_t i = 0; i < length; ++i) {
                const uint8_t b = in.Next();
                wire.push_back(b);
                if (b == IAC) wire.push_back(IAC);
            }
            wire.insert(wire.end(), {IAC, SE});
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size == 0) return 0;
    if (bytes[0] % 2) {
        Rfc2217Client client(9600);
        client.Start();
        Bytes data, reply;
        try {
            client.Receive(std::span(bytes + 1, size - 1), data, reply);
        } catch (const Rfc2217RefusedError&) {
        }
        return 0;
    }
    Input in{std::span(bytes + 1, size - 1)};
    Bytes wire, expected;
    std::vector<size_t> cuts;
    while (in.More()) {
        const uint8_t what = in.Next();
        if (what % 3 == 0) {
            Chatter(in, wire);
        } else if (what % 3 == 1) {
            // The device's bytes: a run of them, 0xFF doubled.
            const size_t length = 1 + in.Next() % 16;
            Bytes run;
            for (size_t i = 0; i < length; ++i) run.push_back(in.Next());
            expected.insert(expected.end(), run.begin(), run.end());
            Rfc2217Client::EncodeData(run, wire);
        } else {
            cuts.push_back(wire.size() + in.Next() % 8);
        }
    }
    Rfc2217Client client = SettledClient();
    Bytes data, reply;
    size_t from = 0;
    cuts.push_back(wire.size());
    for (const size_t cut : cuts) {
        const size_t to = std::max(from, std::min(cut, wire.size()));
        client.Receive(std::span(wire).subspan(from, to - from), data, reply);
        from = to;
    }
    FUZZ_CHECK(data == expected);
    FUZZ_CHECK(client.Settled());
    return 0;
}
