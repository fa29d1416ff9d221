// ParsePortSettings on any text. Either it raises PortSettingsError, or
// what it read holds only what a line may keep: COM numbers 1 to 99, each
// setting once, values without a control character or a blank at either
// end, fingerprints that are fingerprints. Property: the settings written
// out again as plain lines read back the same.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "fuzz_check.h"
#include "serial/names/port_settings.h"
#include "serial/names/port_address.h"

using namespace vmtr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    ComSettingsFile read;
    try {
        read = ParsePortSettings(text, "ports.conf");
    } catch (const PortSettingsError&) {
        return 0;
    }
    std::set<int> numbers;
    std::string again;
    for (const auto& [number, path] : read.mappings) {
        FUZZ_CHECK(number >= 1 && number <= MaxComNumber);
        FUZZ_CHECK(numbers.insert(number).second);
        FUZZ_CHECK(CanKeepPortPath(path));
        again += ComName(number) + "=" + path + "\n";
    }
    for (const auto& [number, tls] : read.tls) {
        FUZZ_CHECK(number >= 1 && number <= MaxComNumber);
        const std::pair<const char*, const std::string*> values[] = {
            {"tls-ca", &tls.caFile}, {"tls-fingerprint", &tls.fingerprint}, {"tls-cert", &tls.certFile},
            {"tls-key", &tls.keyFile}};
        for (const auto& [key, value] : values) {
            if (value->empty()) continue;
            FUZZ_CHECK(CanKeepPortPath(*value));
            again += ComName(number) + "." + key + "=" + *value + "\n";
        }
        if (!tls.fingerprint.empty()) (void)ParseFingerprint(tls.fingerprint);  // raises if it were none
    }
    const ComSettingsFile reread = ParsePortSettings(again, "again");
    FUZZ_CHECK(reread.mappings == read.mappings);
    FUZZ_CHECK(reread.tls == read.tls);
    return 0;
}
