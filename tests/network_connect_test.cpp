// How a network line's opening goes: within the time it is given, whatever
// step it is in; stopped at once from another thread; every address of a
// name tried, the next while the one before is still pending; link-local
// addresses by their zone. Servers on 127.0.0.1 and ::1; names and other
// addresses only inside a network namespace of the test's own.
#include <gtest/gtest.h>

#include <future>
#include <sstream>
#include <thread>

#include "netns_helpers.h"
#include "serial/open_line.h"
#include "test_servers.h"

using namespace vmtr;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// What became of one opening: its failure's message ("(opened)" when it
// opened), whether it was the interruption, and how long it took.
struct Opening {
    std::string said;
    bool interrupted = false;
    std::chrono::milliseconds took{};
    std::vector<std::string> notes;
};

// Opens `address` within `timeout`; cancels it after `cancelAfter`, if
// given, from another thread (a negative one: before it begins).
Opening Open(const std::string& address, std::chrono::milliseconds timeout,
             std::optional<std::chrono::milliseconds> cancelAfter = std::nullopt) {
    JobQueue queue;
    OpeningOptions options;
    options.connectTimeout = timeout;
    options.cancel = std::make_shared<OpeningCancel>();
    auto notes = std::make_shared<std::vector<std::string>>();
    auto notesMutex = std::make_shared<std::mutex>();
    options.trace = [notes, notesMutex](const std::string& note) {
        std::lock_guard lock(*notesMutex);
        notes->push_back(note);
    };
    std::future<void> canceller;
    if (cancelAfter && *cancelAfter < 0ms) options.cancel->Cancel();
    if (cancelAfter && *cancelAfter >= 0ms)
        canceller = std::async(std::launch::async, [cancel = options.cancel, after = *cancelAfter] {
            std::this_thread::sleep_for(after);
            cancel->Cancel();
        });
    Opening opening;
    const auto began = Clock::now();
    try {
        const auto line = OpenSerialLine(ResolvePort(address), 9600, queue, options);
        opening.said = "(opened)";
    } catch (const OpeningInterrupted& e) {
        opening.said = e.what();
        opening.interrupted = true;
    } catch (const SerialLineError& e) {
        opening.said = e.what();
    }
    opening.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
    if (canceller.valid()) canceller.wait();
    std::lock_guard lock(*notesMutex);
    opening.notes = *notes;
    return opening;
}

// Openings run in a namespace, written out for the test's process: a line
// per opening, "MILLISECONDS|INTERRUPTED|MESSAGE|NOTE|NOTE...".
std::string Written(const std::vector<Opening>& openings) {
    std::string text;
    for (const Opening& o : openings) {
        text += std::to_string(o.took.count()) + "|" + (o.interrupted ? "1" : "0") + "|" + o.said;
        for (const std::string& note : o.notes) text += "|" + note;
        text += "\n";
    }
    return text;
}

std::vector<Opening> Read(const std::string& text) {
    std::vector<Opening> openings;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        for (size_t at = 0;;) {
            const size_t bar = line.find('|', at);
            fields.push_back(line.substr(at, bar - at));
            if (bar == std::string::npos) break;
            at = bar + 1;
        }
        Opening o;
        o.took = std::chrono::milliseconds(std::stoll(fields.at(0)));
        o.interrupted = fields.at(1) == "1";
        o.said = fields.at(2);
        o.notes.assign(fields.begin() + 3, fields.end());
        openings.push_back(o);
    }
    return openings;
}

std::string At(const std::string& scheme, const std::string& host, uint16_t port) {
    return scheme + "://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// An opening ends within its time, and not much later: a bound for a hang
// or a wait that ignores the time, not a speed goal.
constexpr auto Late = 400ms;

}  // namespace

// Each step of an opening keeps to the time given: connecting to a host
// that does not answer, the server's RFC 2217 answers, the TLS handshake of
// a server that says nothing.
TEST(NetworkConnect, EachStepOfAnOpeningKeepsToItsTime) {
    BlackHole noAnswer;
    TestServer silent("127.0.0.1", SayNothing);
    const struct {
        std::string address, cause;
    } cases[] = {
        {At("socket", "127.0.0.1", noAnswer.Port()), "timed out"},
        {At("rfc2217", "127.0.0.1", silent.Port()), "timed out waiting for the server's agreement to binary transmission"},
        {At("socket+tls", "127.0.0.1", silent.Port()),
         "timed out waiting for the server's part of the TLS handshake (does it speak TLS on this port?)"},
        {At("rfc2217+tls", "127.0.0.1", silent.Port()),
         "timed out waiting for the server's part of the TLS handshake (does it speak TLS on this port?)"},
    };
    for (const auto& c : cases)
        // The time given is the time taken, each step's whatever it is.
        for (const auto timeout : {700ms, c.address.starts_with("rfc2217:") ? 1500ms : 700ms}) {
            const Opening o = Open(c.address, timeout);
            EXPECT_EQ(o.said, "Error opening port " + c.address + ": " + c.cause);
            EXPECT_FALSE(o.interrupted);
            EXPECT_GE(o.took, timeout - 10ms) << c.address;
            EXPECT_LT(o.took, timeout + Late) << c.address;
        }
}

// Cancelled from another thread, an opening ends at once whatever step it
// is in, and says that it was interrupted, not that it timed out; one
// cancelled before it begins does not begin.
TEST(NetworkConnect, ACancelledOpeningEndsAtOnceAndSaysSo) {
    BlackHole noAnswer, noAnswer6("::1");
    TestServer silent("127.0.0.1", SayNothing);
    const std::string addresses[] = {At("socket", "127.0.0.1", noAnswer.Port()), At("rfc2217", "127.0.0.1", silent.Port()),
                                     At("socket+tls", "127.0.0.1", silent.Port()), At("socket", "::1", noAnswer6.Port())};
    for (const std::string& address : addresses) {
        const Opening o = Open(address, 3s, 300ms);
        EXPECT_TRUE(o.interrupted) << address;
        EXPECT_EQ(o.said, "Error opening port " + address + ": interrupted");
        EXPECT_GE(o.took, 290ms) << address;
        EXPECT_LT(o.took, 300ms + Late) << address;
    }
    for (const std::string& address : {At("socket", "127.0.0.1", noAnswer.Port()), std::string("/dev/null")}) {
        const Opening o = Open(address, 3s, -1ms);
        EXPECT_TRUE(o.interrupted) << address;
        EXPECT_LT(o.took, Late) << address;
    }
}

// A name whose lookup does not come back (a name server that never
// answers) is waited for only as long as the opening's time, and not at
// all once the opening is cancelled: the lookup is left behind.
TEST(NetworkConnect, ANameLookupKeepsToTheOpeningsTimeAndIsLeftWhenCancelled) {
    const NamespaceRun run = InNetworkNamespace("", [] {
        return Written({Open("socket://vmtr-nowhere.test:7001", 1000ms), Open("socket://vmtr-nowhere.test:7001", 2000ms),
                        Open("rfc2217+tls://vmtr-nowhere.test:7001", 3000ms, 400ms)});
    });
    VMTR_NEEDS_NAMESPACE(run);
    const std::vector<Opening> openings = Read(run.result);
    ASSERT_EQ(openings.size(), 3u) << run.result;
    for (size_t i = 0; i < 2; ++i) {
        const auto timeout = std::chrono::milliseconds(1000 * (i + 1));
        EXPECT_EQ(openings[i].said, "Error opening port socket://vmtr-nowhere.test:7001: name lookup timed out");
        EXPECT_GE(openings[i].took, timeout - 10ms);
        EXPECT_LT(openings[i].took, timeout + Late);
    }
    EXPECT_TRUE(openings[2].interrupted);
    EXPECT_EQ(openings[2].said, "Error opening port rfc2217+tls://vmtr-nowhere.test:7001: interrupted");
    EXPECT_LT(openings[2].took, 400ms + Late);
}

// A name with two addresses, the first of which does not answer (a full
// queue on ::1) and the second a server's (127.0.0.1): the second is tried
// 250 ms after the first and takes the connection. When neither does,
// each is named with what it met.
TEST(NetworkConnect, EveryAddressOfANameIsTriedWithoutWaitingForTheFirst) {
    const NamespaceRun run = InNetworkNamespace("::1 twofam\n127.0.0.1 twofam\n", [] {
        std::vector<Opening> openings;
        BlackHole dead("::1");
        {
            TestServer working("127.0.0.1", SayNothing, dead.Port());
            openings.push_back(Open(At("socket", "twofam", dead.Port()), 3000ms));
        }
        openings.push_back(Open(At("socket", "twofam", dead.Port()), 1000ms));
        return Written(openings);
    });
    VMTR_NEEDS_NAMESPACE(run);
    const std::vector<Opening> openings = Read(run.result);
    ASSERT_EQ(openings.size(), 2u) << run.result;
    EXPECT_EQ(openings[0].said, "(opened)");
    // 250 ms for the first, then the second's connection and its watch
    // for a refusal (200 ms).
    EXPECT_GE(openings[0].took, 440ms);
    EXPECT_LT(openings[0].took, 1000ms);
    const std::string address = "socket://twofam:" + openings[0].notes.at(0).substr(16, 5);
    EXPECT_EQ(openings[0].notes,
              (std::vector<std::string>{address + ": connected to 127.0.0.1 (the 2nd of 2 addresses: ::1, 127.0.0.1)"}));
    EXPECT_EQ(openings[1].said, "Error opening port " + address + ": ::1: timed out; 127.0.0.1: connection refused");
    EXPECT_GE(openings[1].took, 990ms);
    EXPECT_LT(openings[1].took, 1000ms + Late);
}

// A link-local address opens with its zone ([fe80::1%lo], the address
// added to the loopback of the test's own namespace); without one it is
// refused before anything is tried.
TEST(NetworkConnect, ALinkLocalAddressOpensWithItsZone) {
    const NamespaceRun run = InNetworkNamespace(
        "",
        [] {
            TestServer server("fe80::1%lo", SayNothing);
            return Written({Open(At("socket", "fe80::1%lo", server.Port()), 3000ms)});
        },
        "ip -6 addr add fe80::1/64 dev lo nodad");
    VMTR_NEEDS_NAMESPACE(run);
    const std::vector<Opening> openings = Read(run.result);
    ASSERT_EQ(openings.size(), 1u) << run.result;
    EXPECT_EQ(openings[0].said, "(opened)");
    EXPECT_THROW(ResolvePort("socket://[fe80::1]:7001"), std::invalid_argument);
}
