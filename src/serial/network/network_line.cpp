#include "serial/network/network_line.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <optional>

#include "serial/network/network_socket.h"
#include "serial/network/rfc2217.h"
#include "text/cp1251.h"

namespace vmtr {

namespace {

using Clock = NetSocket::Clock;

// A server may refuse a connection at once, after taking it: ser2net says
// "Port already in use" to a second client of a port, and closes. A raw
// connection is watched for that long enough before it counts as open: a
// few times as long as making it took (a round trip), and no less than
// this. (With RFC 2217 the server's answers to the settings say it.)
constexpr std::chrono::milliseconds ShortestWatch{200};
constexpr int WatchRoundTrips = 4;
// What a server said before it closed the connection, kept for the message.
constexpr size_t LongestWords = 200;

// What a server sent as text, for a message: its lines joined by single
// blanks, blanks around it dropped, and shown safely (control characters
// and bytes of no UTF-8 character escaped).
std::string ServerText(const std::vector<uint8_t>& words) {
    std::string text;
    for (const uint8_t b : words) {
        const char c = b == '\r' || b == '\n' || b == '\t' ? ' ' : static_cast<char>(b);
        if (c != ' ' || (!text.empty() && text.back() != ' ')) text += c;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return Printable(text);
}

// ser2net's answer to a second client of a port it serves.
bool SaysInUse(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text.find("already in use") != std::string::npos;
}

void Keep(std::vector<uint8_t>& words, const std::vector<uint8_t>& more) {
    const size_t room = LongestWords - std::min(LongestWords, words.size());
    words.insert(words.end(), more.begin(), more.begin() + static_cast<std::ptrdiff_t>(std::min(room, more.size())));
}

// A server's first bytes that are TLS's (a record of an alert or of the
// handshake, TLS 1.0 to 1.3): it speaks TLS where it was spoken to plainly.
bool LooksLikeTls(const std::vector<uint8_t>& words) {
    return words.size() >= 3 && (words[0] == 0x15 || words[0] == 0x16) && words[1] == 0x03 && words[2] <= 0x04;
}

class NetworkBackend final : public LineBackend {
public:
    NetworkBackend(const PortAddress& address, int baudRate, const OpeningOptions& options)
        : name_(address.name),
          where_(address.name == address.path ? "" : address.path + ": "),
          host_(address.host),
          tcpPort_(address.tcpPort),
          tls_(address.tls.has_value()),
          clientCertificate_(address.tls && !address.tls->certFile.empty()),
          rfc2217_(address.kind == PortKind::Rfc2217),
          trace_(options.trace),
          cancel_(options.cancel) {
        if (rfc2217_) telnet_.emplace(static_cast<uint32_t>(baudRate));
        deadline_ = Clock::now() + options.connectTimeout;
        const auto deadline = deadline_;
        try {
            const LineTrace note = [this](const std::string& text) { Note(text); };
            ConnectRequest request{host_, tcpPort_, address.tls ? &*address.tls : nullptr, deadline, cancel_.get(),
                                   trace_ ? &note : nullptr};
            socket_ = NetSocket::Connect(request);
        } catch (const SocketError& e) {
            if (Cancelled()) throw OpeningInterrupted(name_);
            throw Error(Opening(), e);
        }
        // The waits below end when the opening is cancelled.
        std::optional<OpeningCancel::Subscription> cancelled;
        if (cancel_) cancelled.emplace(cancel_->OnCancel([socket = socket_.get()] { socket->Interrupt(); }));
        if (telnet_)
            Negotiate(deadline);
        else
            Watch(socket_->RoundTrip(), deadline);
        if (Cancelled()) throw OpeningInterrupted(name_);
    }

    bool Receive(std::vector<uint8_t>& batch, const std::atomic<uint64_t>& epoch, uint64_t& taken) override {
        for (;;) {
            {
                std::lock_guard lock(readMutex_);
                if (ended_) throw SerialLineError(Reading() + ": " + where_ + "closed by the server", 0, LineErrorKind::Gone);
            }
            bool readable = false;
            try {
                readable = socket_->WaitReadable();
            } catch (const SocketError& e) {
                throw Error(Reading(), e);
            }
            if (!readable) return false;
            std::vector<uint8_t> reply;
            {
                std::lock_guard lock(readMutex_);
                // Bytes that came before a DiscardInput were dropped by it,
                // or are taken now, under the old epoch.
                taken = epoch;
                TakeLocked(batch, reply);
            }
            Answer(reply);
            if (!batch.empty()) return true;
        }
    }

    size_t SendSome(std::span<const uint8_t> bytes) override {
        try {
            if (!telnet_) {
                socket_->Send(bytes);
            } else {
                std::vector<uint8_t> wire;
                Rfc2217Client::EncodeData(bytes, wire);
                socket_->Send(wire);
            }
        } catch (const SocketError& e) {
            throw Error(Writing(), e);
        }
        return bytes.size();  // the socket takes everything, and sends it as it can
    }

    bool WaitSendable() override { return !interrupted_; }

    std::optional<Clock::time_point> WaitSent() override {
        try {
            return socket_->WaitSent();
        } catch (const SocketError& e) {
            throw Error(Writing(), e);
        }
    }

    void Drain() override {
        try {
            socket_->Drain();
        } catch (const SocketError& e) {
            throw Error(Writing(), e);
        }
    }

    void DiscardReceived() override {
        std::vector<uint8_t> dropped, reply;
        {
            std::lock_guard lock(readMutex_);
            TakeLocked(dropped, reply);
        }
        Answer(reply);
    }

    void Interrupt() override {
        interrupted_ = true;
        socket_->Interrupt();
    }

private:
    std::string Opening() const { return "Error opening port " + name_; }
    std::string Setting() const { return "Error setting port " + name_ + " state"; }
    std::string Reading() const { return "Error reading port " + name_; }
    std::string Writing() const { return "Error writing port " + name_; }

    SerialLineError Error(const std::string& what, const SocketError& e) const {
        return SerialLineError(what + ": " + where_ + e.what(), e.errorCode, e.kind);
    }

    bool Cancelled() const { return cancel_ && cancel_->Cancelled(); }

    // A note for the trace, naming the port.
    void Note(const std::string& note) const {
        if (trace_) trace_(name_ + ": " + where_ + note);
    }
    void NoteTelnet() {
        for (const std::string& note : telnet_->TakeNotes()) Note(note);
    }

    // RFC 2217: the options, then the settings, those the line needs
    // confirmed by the server, all by `deadline`. Data that comes meanwhile
    // was on its way before the line was set up, and is dropped, as a local
    // port purges what it finds.
    void Negotiate(Clock::time_point deadline) {
        std::vector<uint8_t> raw, data, reply = telnet_->Start(), words;
        while (!telnet_->Settled()) {
            bool open = true;
            try {
                if (!reply.empty()) socket_->Send(reply);
                if (!socket_->WaitReadable(deadline)) {
                    if (Cancelled()) throw OpeningInterrupted(name_);
                    const std::string what = telnet_->SettingsAsked() ? Setting() : Opening();
                    throw SerialLineError(what + ": " + where_ + "timed out waiting for " + telnet_->Awaited());
                }
                raw.clear();
                open = socket_->TakeSome(raw);
            } catch (const SocketError& e) {
                throw Refusal(e, words);
            }
            data.clear();
            reply.clear();
            try {
                telnet_->Receive(raw, data, reply);
            } catch (const Rfc2217RefusedError& e) {
                NoteTelnet();
                throw SerialLineError(Setting() + ": " + where_ + e.what());
            }
            Keep(words, data);
            if (!open) throw ClosedOpening(words);
        }
        if (!reply.empty()) Answer(reply);
        NoteTelnet();
        for (const std::string& topic : telnet_->Unanswered())
            Note("the server has not answered the " + topic + " setting yet; the line does not wait for it");
    }

    // A raw connection: open once the server has let it stand for a while
    // (a few round trips, `connecting` the time the connection took), as
    // long as the opening's time lasts. What it sent meanwhile (a
    // banner) is dropped, as a local port purges what it finds.
    void Watch(Clock::duration connecting, Clock::time_point deadline) {
        const auto watch = std::clamp<Clock::duration>(WatchRoundTrips * connecting, ShortestWatch, NetworkTimeout);
        const auto until = std::min(Clock::now() + watch, deadline);
        std::vector<uint8_t> words, raw;
        try {
            while (socket_->WaitReadable(until)) {
                raw.clear();
                const bool open = socket_->TakeSome(raw);
                Keep(words, raw);
                if (!open) throw ClosedOpening(words);
            }
        } catch (const SocketError& e) {
            throw Refusal(e, words);
        }
        if (LooksLikeTls(words)) throw SpeaksTls();
    }

    SerialLineError SpeaksTls() const {
        return SerialLineError(Opening() + ": " + where_ + "the server speaks TLS here: use " +
                               (rfc2217_ ? Rfc2217TlsScheme : RawTcpTlsScheme));
    }

    // A connection reset while the line is set up: the server closed it
    // with bytes of ours unread, which resets it, having said `words`.
    SerialLineError Refusal(const SocketError& e, const std::vector<uint8_t>& words) const {
        return e.kind == LineErrorKind::Gone ? ClosedOpening(words) : Error(Opening(), e);
    }

    // The server ended the connection while the line was set up. A Telnet
    // server that said not a word (where one greets at once) may be a TLS
    // server, which a TLS handshake's first words show (within the
    // opening's time). A raw server's silence is no sign, and what it is
    // sent may reach the device: it is not asked.
    SerialLineError ClosedOpening(const std::vector<uint8_t>& words) const {
        if (words.empty() && !tls_ && rfc2217_ && !Cancelled() && Clock::now() < deadline_) {
            try {
                if (NetSocket::SpeaksTls({host_, tcpPort_, nullptr, deadline_, cancel_.get(), nullptr}))
                    return SpeaksTls();
            } catch (const SocketError&) {
                // No second connection: the first one's end says what is known.
            }
        }
        return Closed(words);
    }

    // The server ended the connection before the line was set up, having
    // said `words`.
    SerialLineError Closed(const std::vector<uint8_t>& words) const {
        if (!tls_ && LooksLikeTls(words)) return SpeaksTls();
        // TLS knows why a server that asked for a client certificate ends
        // the connection before it says a word, where the system tells
        // that it asked (Wine does not); else it may be why.
        if (const std::string cause = socket_ ? socket_->EarlyEndCause() : ""; words.empty() && !cause.empty())
            return SerialLineError(Opening() + ": " + where_ + cause, 0, LineErrorKind::Permission);
        if (words.empty() && tls_ && !clientCertificate_)
            return SerialLineError(Opening() + ": " + where_ +
                                   "closed by the server after the TLS handshake, before a word (does it ask for a "
                                   "client certificate? give --tls-cert and --tls-key)");
        const std::string text = ServerText(words);
        if (SaysInUse(text))
            return SerialLineError(Opening() + ": " + where_ + "in use (the server said \"" + text + "\")", 0,
                                 LineErrorKind::Busy);
        return SerialLineError(Opening() + ": " + where_ + "closed by the server" + (text.empty() ? "" : ": " + text));
    }

    // Takes what has come: the line's bytes into `data`, what Telnet must
    // answer into `reply`. Holds readMutex_. Raises SerialLineError.
    void TakeLocked(std::vector<uint8_t>& data, std::vector<uint8_t>& reply) {
        raw_.clear();
        try {
            ended_ = !socket_->TakeSome(raw_) || ended_;
        } catch (const SocketError& e) {
            throw Error(Reading(), e);
        }
        if (!telnet_) {
            data.insert(data.end(), raw_.begin(), raw_.end());
            return;
        }
        try {
            telnet_->Receive(raw_, data, reply);
        } catch (const Rfc2217RefusedError& e) {
            NoteTelnet();
            throw SerialLineError(Reading() + ": " + where_ + e.what(), 0, LineErrorKind::Gone);
        }
        NoteTelnet();
    }

    // Telnet's answers to the server, from the thread that read what they
    // answer. Raises SerialLineError.
    void Answer(const std::vector<uint8_t>& reply) {
        if (reply.empty()) return;
        try {
            socket_->Send(reply);
        } catch (const SocketError& e) {
            throw Error(Writing(), e);
        }
    }

    const std::string name_;
    const std::string where_;  // "ADDRESS: " when a COM name stands for it, else ""
    const std::string host_;
    const uint16_t tcpPort_;
    Clock::time_point deadline_;  // the opening's
    const bool tls_;              // the connection speaks TLS
    const bool clientCertificate_;  // and shows a client certificate
    const bool rfc2217_;
    const LineTrace trace_;
    const std::shared_ptr<OpeningCancel> cancel_;
    std::unique_ptr<NetSocket> socket_;
    std::atomic<bool> interrupted_{false};
    std::mutex readMutex_;  // the receiving side, for the receiving thread and DiscardReceived
    std::optional<Rfc2217Client> telnet_;  // RFC 2217; none for a raw connection
    std::vector<uint8_t> raw_;            // what the socket gave, before Telnet reads it
    bool ended_ = false;                  // the server has ended the connection
};

}  // namespace

std::unique_ptr<LineBackend> OpenNetworkBackend(const PortAddress& address, int baudRate, const OpeningOptions& options) {
    return std::make_unique<NetworkBackend>(address, baudRate, options);
}

NetworkLine::NetworkLine(const PortAddress& address, int baudRate, MainThreadQueue& mainThread,
                         const OpeningOptions& options)
    : LineCore(address.name, OpenNetworkBackend(address, baudRate, options), mainThread,
               address.name == address.path ? "" : address.path) {}

}  // namespace vmtr
