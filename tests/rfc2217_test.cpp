// The Telnet and RFC 2217 side of a network line, as byte sequences: what
// the client says, what it makes of what a server sends, split anywhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/network/rfc2217.h"

using namespace vmtr;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// ser2net's first words on an RFC 2217 port: WILL SGA, DO SGA, WILL ECHO,
// DONT ECHO, DO BINARY, WILL BINARY, DO COM-PORT-OPTION.
const Bytes kSer2netGreeting = {0xFF, 0xFB, 0x03, 0xFF, 0xFD, 0x03, 0xFF, 0xFB, 0x01, 0xFF, 0xFE,
                                0x01, 0xFF, 0xFD, 0x00, 0xFF, 0xFB, 0x00, 0xFF, 0xFD, 0x2C};
// What the client answers to it: DO SGA, WILL SGA, DONT ECHO (declined),
// then the settings: 9600 baud, 8 data bits, no parity, 1 stop bit, no
// flow control, DTR on, RTS on.
const Bytes kAnswerToGreeting = {0xFF, 0xFD, 0x03, 0xFF, 0xFB, 0x03, 0xFF, 0xFE, 0x01};
const Bytes kSettings = {0xFF, 0xFA, 0x2C, 0x01, 0x00, 0x00, 0x25, 0x80, 0xFF, 0xF0,  // 9600 = 0x2580
                         0xFF, 0xFA, 0x2C, 0x02, 0x08, 0xFF, 0xF0,
                         0xFF, 0xFA, 0x2C, 0x03, 0x01, 0xFF, 0xF0,
                         0xFF, 0xFA, 0x2C, 0x04, 0x01, 0xFF, 0xF0,
                         0xFF, 0xFA, 0x2C, 0x05, 0x01, 0xFF, 0xF0,
                         0xFF, 0xFA, 0x2C, 0x05, 0x08, 0xFF, 0xF0,
                         0xFF, 0xFA, 0x2C, 0x05, 0x0B, 0xFF, 0xF0};
// The server's confirmation of each, as ser2net sends it.
const Bytes kConfirmations = {0xFF, 0xFA, 0x2C, 0x65, 0x00, 0x00, 0x25, 0x80, 0xFF, 0xF0,
                              0xFF, 0xFA, 0x2C, 0x66, 0x08, 0xFF, 0xF0,
                              0xFF, 0xFA, 0x2C, 0x67, 0x01, 0xFF, 0xF0,
                              0xFF, 0xFA, 0x2C, 0x68, 0x01, 0xFF, 0xF0,
                              0xFF, 0xFA, 0x2C, 0x69, 0x01, 0xFF, 0xF0,
                              0xFF, 0xFA, 0x2C, 0x69, 0x08, 0xFF, 0xF0,
                              0xFF, 0xFA, 0x2C, 0x69, 0x0B, 0xFF, 0xF0};

struct Heard {
    Bytes data, reply;
};

Heard Feed(Rfc2217Client& client, const Bytes& bytes) {
    Heard heard;
    client.Receive(bytes, heard.data, heard.reply);
    return heard;
}

// A client that has said its first words and heard ser2net's greeting and
// confirmations: the line is set up.
Rfc2217Client SettledClient() {
    Rfc2217Client client(9600);
    client.Start();
    Feed(client, Cat({kSer2netGreeting, kConfirmations}));
    return client;
}

// `bytes` whole, cut in two at every place, and byte by byte.
std::vector<std::vector<Bytes>> Splits(const Bytes& bytes) {
    std::vector<std::vector<Bytes>> splits = {{bytes}};
    for (size_t cut = 1; cut < bytes.size(); ++cut)
        splits.push_back({Bytes(bytes.begin(), bytes.begin() + static_cast<long>(cut)),
                          Bytes(bytes.begin() + static_cast<long>(cut), bytes.end())});
    std::vector<Bytes> single;
    for (const uint8_t b : bytes) single.push_back({b});
    splits.push_back(single);
    return splits;
}

// A subnegotiation of the COM port option: IAC SB 44 `body` IAC SE.
Bytes Sb(std::initializer_list<uint8_t> body) {
    return Cat({{0xFF, 0xFA, 0x2C}, Bytes(body), {0xFF, 0xF0}});
}

// What a settled client makes of `bytes` fed whole, cut in two at every
// place, and byte by byte: each must hear the same.
void ExpectSameWhateverTheSplit(const Bytes& bytes, const Heard& expected, const std::string& what) {
    for (const auto& pieces : Splits(bytes)) {
        Rfc2217Client client = SettledClient();
        Heard heard;
        for (const Bytes& piece : pieces) client.Receive(piece, heard.data, heard.reply);
        EXPECT_EQ(heard.data, expected.data) << what << ", in " << pieces.size() << " pieces";
        EXPECT_EQ(heard.reply, expected.reply) << what << ", in " << pieces.size() << " pieces";
    }
}

}  // namespace

TEST(Rfc2217, TheClientOffersBinaryBothWaysAndTheComPortOption) {
    Rfc2217Client client(9600);
    EXPECT_EQ(client.Start(), (Bytes{0xFF, 0xFB, 0x00, 0xFF, 0xFD, 0x00, 0xFF, 0xFB, 0x2C}));
    EXPECT_FALSE(client.Settled());
    EXPECT_EQ(client.Awaited(), "the server's agreement to binary transmission");
}

TEST(Rfc2217, DataBytes0xFFAreDoubledOnTheWayOut) {
    const struct {
        Bytes line, wire;
    } cases[] = {
        {{}, {}},
        {{0x01, 0xFE}, {0x01, 0xFE}},
        {{0xFF}, {0xFF, 0xFF}},
        {{0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}},
        // A programming packet for blank memory: a run of 0xFF.
        {Cat({{0xEE, 0x82, 0x70, 0x08}, Bytes(8, 0xFF)}), Cat({{0xEE, 0x82, 0x70, 0x08}, Bytes(16, 0xFF)})},
        {{0x7F, 0xFF, 0x00, 0xFF, 0xFF, 0xF0}, {0x7F, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0}},
    };
    for (const auto& c : cases) {
        Bytes wire = {0x42};  // appended to what is there
        Rfc2217Client::EncodeData(c.line, wire);
        EXPECT_EQ(wire, Cat({{0x42}, c.wire}));
    }
}

// The whole set-up with ser2net's own bytes: its greeting is answered once
// (an option it asks for that the line does not need is declined), the
// settings go once it takes the COM port option, and each confirmation
// counts.
TEST(Rfc2217, ASer2netGreetingAndItsConfirmationsSettleTheLine) {
    Rfc2217Client client(9600);
    client.Start();
    Heard heard = Feed(client, kSer2netGreeting);
    EXPECT_TRUE(heard.data.empty());
    EXPECT_EQ(heard.reply, Cat({kAnswerToGreeting, kSettings}));
    EXPECT_TRUE(client.SettingsAsked());
    EXPECT_EQ(client.Awaited(), "the server's answer to the baud rate setting");

    // The four settings the line needs are waited for, one after another;
    // then the line is settled, the modem lines and flow control still
    // unanswered.
    const std::string awaited[] = {"data size", "parity", "stop bits"};
    size_t at = 0;
    const auto nextAnswer = [&] {
        const size_t end = std::find(kConfirmations.begin() + static_cast<long>(at), kConfirmations.end(), 0xF0) -
                           kConfirmations.begin() + 1;
        heard = Feed(client, Bytes(kConfirmations.begin() + static_cast<long>(at), kConfirmations.begin() + static_cast<long>(end)));
        at = end;
    };
    for (const std::string& topic : awaited) {
        nextAnswer();
        EXPECT_TRUE(heard.reply.empty() && heard.data.empty());
        EXPECT_EQ(client.Awaited(), "the server's answer to the " + topic + " setting");
        EXPECT_FALSE(client.Settled());
    }
    nextAnswer();
    EXPECT_TRUE(client.Settled());
    EXPECT_EQ(client.Unanswered(), (std::vector<std::string>{"flow control", "DTR", "RTS"}));
    heard = Feed(client, Bytes(kConfirmations.begin() + static_cast<long>(at), kConfirmations.end()));
    EXPECT_TRUE(client.Settled());
    EXPECT_TRUE(client.Unanswered().empty());
    EXPECT_TRUE(client.TakeNotes().empty());
    // The greeting again, the settings' answers again: what is on stays on
    // unanswered, and ECHO, asked for again, is declined again.
    heard = Feed(client, Cat({kSer2netGreeting, kConfirmations}));
    EXPECT_EQ(heard.reply, (Bytes{0xFF, 0xFE, 0x01}));
    EXPECT_TRUE(heard.data.empty());
}

TEST(Rfc2217, AServerThatAsksFirstIsAnsweredAndAsked) {
    // The server asks nothing; it only agrees, in another order.
    Rfc2217Client client(19200);
    client.Start();
    Heard heard = Feed(client, {0xFF, 0xFB, 0x00, 0xFF, 0xFD, 0x00});
    EXPECT_TRUE(heard.reply.empty());
    EXPECT_EQ(client.Awaited(), "the server's agreement to the COM port option (is it an RFC 2217 port?)");
    heard = Feed(client, {0xFF, 0xFD, 0x2C});
    ASSERT_GE(heard.reply.size(), 10u);
    EXPECT_EQ(Bytes(heard.reply.begin(), heard.reply.begin() + 10),
              (Bytes{0xFF, 0xFA, 0x2C, 0x01, 0x00, 0x00, 0x4B, 0x00, 0xFF, 0xF0}));  // 19200 = 0x4B00
}

// Each setting the server answers with another value is refused, named as
// asked and as answered; so is an option the line needs.
TEST(Rfc2217, ARefusalNamesTheSetting) {
    const struct {
        Bytes answer;
        std::string message;
    } cases[] = {
        {{0xFF, 0xFA, 0x2C, 0x65, 0x00, 0x00, 0x4B, 0x00, 0xFF, 0xF0}, "the server set 19200 baud when asked for 9600"},
        {{0xFF, 0xFA, 0x2C, 0x65, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0},  // 0xFF doubled inside
         "the server set 65535 baud when asked for 9600"},
        // An answer of 8 bytes (as sredird gives) whose first four are not the rate asked.
        {{0xFF, 0xFA, 0x2C, 0x65, 0x00, 0x00, 0x4B, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xF0},
         "the server set 19200 baud when asked for 9600"},
        {{0xFF, 0xFA, 0x2C, 0x65, 0x00, 0xFF, 0xF0}, "the server answered the baud rate setting with 00 (1 byte, not 4)"},
        {{0xFF, 0xFA, 0x2C, 0x65, 0xFF, 0xF0}, "the server answered the baud rate setting with nothing (0 bytes, not 4)"},
        {{0xFF, 0xFA, 0x2C, 0x66, 0x07, 0xFF, 0xF0}, "the server set 7 data bits when asked for 8"},
        {{0xFF, 0xFA, 0x2C, 0x67, 0x03, 0xFF, 0xF0}, "the server set even parity when asked for no parity"},
        {{0xFF, 0xFA, 0x2C, 0x67, 0x09, 0xFF, 0xF0}, "the server set parity 9 when asked for no parity"},
        {{0xFF, 0xFA, 0x2C, 0x68, 0x02, 0xFF, 0xF0}, "the server set 2 stop bits when asked for 1 stop bit"},
        {{0xFF, 0xFA, 0x2C, 0x68, 0x03, 0xFF, 0xF0}, "the server set 1.5 stop bits when asked for 1 stop bit"},
        // Flow control is refused too: XON/XOFF would take the device's
        // 0x11 and 0x13, hardware flow control could hold bytes back.
        {{0xFF, 0xFA, 0x2C, 0x69, 0x03, 0xFF, 0xF0},
         "the server set hardware flow control when asked for no flow control"},
        {{0xFF, 0xFA, 0x2C, 0x69, 0x02, 0xFF, 0xF0},
         "the server set XON/XOFF flow control when asked for no flow control"},
        // Whatever came first: DTR's and RTS's answers belong to theirs.
        {{0xFF, 0xFA, 0x2C, 0x69, 0x08, 0xFF, 0xF0, 0xFF, 0xFA, 0x2C, 0x69, 0x0B, 0xFF, 0xF0, 0xFF, 0xFA, 0x2C, 0x69,
          0x02, 0xFF, 0xF0},
         "the server set XON/XOFF flow control when asked for no flow control"},
        {{0xFF, 0xFE, 0x00}, "the server refused binary transmission"},
        {{0xFF, 0xFC, 0x00}, "the server refused binary transmission"},
        {{0xFF, 0xFE, 0x2C}, "the server refused the COM port option (RFC 2217): is it a plain Telnet port?"},
    };
    for (const auto& c : cases) {
        Rfc2217Client client(9600);
        client.Start();
        Bytes data, reply;
        // DO COM-PORT-OPTION first for the settings' answers; the options
        // themselves are refused right after the client's first words.
        const bool setting = c.answer[1] == 0xFA;
        if (setting) client.Receive(Bytes{0xFF, 0xFD, 0x2C}, data, reply);
        try {
            client.Receive(c.answer, data, reply);
            ADD_FAILURE() << "not refused: " << c.message;
        } catch (const Rfc2217RefusedError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
    // Turned off once on: refused too, and the turning off acknowledged.
    Rfc2217Client client = SettledClient();
    Bytes data, reply;
    EXPECT_THROW(client.Receive(Bytes{0xFF, 0xFC, 0x00}, data, reply), Rfc2217RefusedError);
    EXPECT_EQ(reply, (Bytes{0xFF, 0xFE, 0x00}));
}

// Once the line is set up, what the server sends is the device's bytes,
// with every 0xFF doubled, and Telnet's commands between them: each is
// read or passed over without losing a data byte, wherever the reads split
// the stream.
TEST(Rfc2217, DataPassesThroughChatterWhereverTheStreamSplits) {
    const struct {
        const char* what;
        Bytes from;
        Heard heard;
    } cases[] = {
        {"0xFF doubled", {0xFF, 0xFF}, {{0xFF}, {}}},
        {"blank memory: an answer of eight 0xFF",
         Bytes(16, 0xFF),
         {Bytes(8, 0xFF), {}}},
        {"0xFF 0xFF between other bytes", {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}, {{0x01, 0xFF, 0xFF, 0x02}, {}}},
        {"NOP and GA", {0x01, 0xFF, 0xF1, 0x02, 0xFF, 0xF9, 0x03}, {{0x01, 0x02, 0x03}, {}}},
        {"a modem state notification", {0x01, 0xFF, 0xFA, 0x2C, 0x6B, 0xB0, 0xFF, 0xF0, 0x02}, {{0x01, 0x02}, {}}},
        {"a line state notification holding 0xFF",
         {0x01, 0xFF, 0xFA, 0x2C, 0x6A, 0xFF, 0xFF, 0xFF, 0xF0, 0xFF, 0xFF},
         {{0x01, 0xFF}, {}}},
        {"a late confirmation", Cat({{0x10}, kConfirmations, {0x11}}), {{0x10, 0x11}, {}}},
        {"an option the line does not need, offered",
         {0x01, 0xFF, 0xFB, 0x18, 0x02},
         {{0x01, 0x02}, {0xFF, 0xFE, 0x18}}},
        {"an option the line does not need, asked for",
         {0x01, 0xFF, 0xFD, 0x1F, 0x02},
         {{0x01, 0x02}, {0xFF, 0xFC, 0x1F}}},
        {"an option declined already, declined again without an answer", {0xFF, 0xFC, 0x01, 0x05}, {{0x05}, {}}},
        {"a subnegotiation too long to read", Cat({{0xFF, 0xFA, 0x18}, Bytes(100, 0x41), {0xFF, 0xF0, 0x07}}),
         {{0x07}, {}}},
        {"a subnegotiation ended without SE", {0xFF, 0xFA, 0x2C, 0x6B, 0xFF, 0xF1, 0x09}, {{0x09}, {}}},
        {"another option's subnegotiation", {0xFF, 0xFA, 0x18, 0x01, 0xFF, 0xF0, 0x0A}, {{0x0A}, {}}},
    };
    for (const auto& c : cases) ExpectSameWhateverTheSplit(c.from, c.heard, c.what);
}

// Servers as they are: one in front of a line without modem lines never
// answers DTR and RTS (ser2net), sredird answers the baud rate with 8 bytes
// and DTR and RTS with 01, another skips an answer or answers out of order.
// The line needs only the four settings confirmed, wherever the server's
// bytes split; what it goes on without is said as a note.
TEST(Rfc2217, ServersThatSkipOrMisanswerTheModemLinesStillSettleTheLine) {
    const Bytes agree = {0xFF, 0xFB, 0x00, 0xFF, 0xFD, 0x00, 0xFF, 0xFD, 0x2C};  // WILL, DO BINARY; DO COM-PORT-OPTION
    const Bytes needed = Cat({Sb({0x65, 0x00, 0x00, 0x25, 0x80}), Sb({0x66, 0x08}), Sb({0x67, 0x01}), Sb({0x68, 0x01})});
    const std::string passedOver = "the server's answer 01 to the flow control setting answers nothing still asked; passed over";
    const struct {
        const char* what;
        Bytes from;
        std::vector<std::string> unanswered, notes;
    } cases[] = {
        {"no answer to DTR and RTS", Cat({agree, needed, Sb({0x69, 0x01})}), {"DTR", "RTS"}, {}},
        {"sredird: the baud rate in 8 bytes, DTR and RTS answered 01",
         Cat({agree, Sb({0x65, 0x00, 0x00, 0x25, 0x80, 0x00, 0x00, 0x00, 0x00}), Sb({0x66, 0x08}), Sb({0x67, 0x01}),
              Sb({0x68, 0x01}), Sb({0x69, 0x01}), Sb({0x69, 0x01}), Sb({0x69, 0x01})}),
         {"DTR", "RTS"},
         {passedOver, passedOver}},
        {"DTR's answer skipped: RTS's is RTS's", Cat({agree, needed, Sb({0x69, 0x01}), Sb({0x69, 0x0B})}), {"DTR"}, {}},
        {"DTR left off", Cat({agree, needed, Sb({0x69, 0x01}), Sb({0x69, 0x09}), Sb({0x69, 0x0B})}),
         {},
         {"the server set DTR off when asked for DTR on; the line goes on without it"}},
        {"every answer, in another order",
         Cat({agree, Sb({0x69, 0x0B}), Sb({0x68, 0x01}), Sb({0x69, 0x08}), Sb({0x67, 0x01}), Sb({0x66, 0x08}),
              Sb({0x69, 0x01}), Sb({0x65, 0x00, 0x00, 0x25, 0x80})}),
         {},
         {}},
        {"no flow control answer yet", Cat({agree, needed}), {"flow control", "DTR", "RTS"}, {}},
    };
    for (const auto& c : cases)
        for (const auto& pieces : Splits(c.from)) {
            Rfc2217Client client(9600);
            client.Start();
            std::vector<std::string> notes;
            for (const Bytes& piece : pieces) {
                ASSERT_NO_THROW(Feed(client, piece)) << c.what;
                for (std::string& note : client.TakeNotes()) notes.push_back(std::move(note));
            }
            EXPECT_TRUE(client.Settled()) << c.what << ", in " << pieces.size() << " pieces";
            EXPECT_EQ(client.Unanswered(), c.unanswered) << c.what;
            EXPECT_EQ(notes, c.notes) << c.what;
        }
}
