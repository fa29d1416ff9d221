/*
 * Converts between cp1251 bytes and QString through a table filled from Qt's own codec on first
 * use. Both directions read that one table, which does not change once built.
 */
#include "ui/cp1251.h"

#include <QHash>
#include <QStringDecoder>
#include <array>
#include <stdexcept>

namespace vmtr {

namespace {

// Qt's windows-1251 codec, taken once as a table both ways.
struct Table {
    std::array<char16_t, 256> toUnicode{};
    QHash<char16_t, char> fromUnicode;

    // Throws when Qt offers no such codec; the static in Codec then stays unbuilt, and the next
    // call tries again.
    Table() {
        QStringDecoder decoder("windows-1251");
        if (!decoder.isValid()) throw std::runtime_error("no windows-1251 codec");
        for (int b = 0; b < 256; ++b) {
            const char byte = static_cast<char>(b);
            const QString decoded = decoder.decode(QByteArrayView(&byte, 1));
            // The '?' fills a slot whose byte decodes to nothing, so FromCp1251 yields exactly one
            // QChar per byte.
            toUnicode[static_cast<size_t>(b)] = decoded.isEmpty() ? u'?' : decoded.at(0).unicode();
            fromUnicode.insert(toUnicode[static_cast<size_t>(b)], byte);
        }
    }
};

const Table& Codec() {
    static const Table table;
    return table;
}

}  // namespace

QString FromCp1251(const std::string& bytes) {
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    // Without the cast, bytes from 0x80 up would be negative indexes where char is signed.
    for (char b : bytes) text.append(QChar(Codec().toUnicode[static_cast<unsigned char>(b)]));
    return text;
}

std::string ToCp1251(const QString& text) {
    std::string bytes;
    bytes.reserve(static_cast<size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Steps over the low half; the high half in `c` finds no byte, so the pair gives a single
        // '?'.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ++i;  // one character
        bytes += Codec().fromUnicode.value(c.unicode(), '?');
    }
    return bytes;
}

}  // namespace vmtr
