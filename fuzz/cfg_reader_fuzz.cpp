// The .cfg reader on any bytes, in memory. Reading and converting fail only
// with the file error; applying is all or nothing: it fails with the file
// error and leaves the table as it was, or applies the whole file; and
// whatever was applied, saved and read again as a file, gives the same
// table.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cfgfile/config.h"
#include "fuzz_check.h"

using namespace vmtr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const ParamTable kStart = StartParams();  // built once
    static const std::string kFile = "input.cfg";
    // Reused from run to run: assigning keeps their lists' storage, so a run
    // allocates little, which is what AddressSanitizer makes dear.
    static ParamTable loaded, again;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    loaded = kStart;
    try {
        ApplyLineGroups(ReadLineGroups(ConfigFileText(bytes, kFile)), loaded, kFile);
    } catch (const ConfigFileError&) {
        // not a configuration, a character cp1251 lacks, or a section short
        // of value lines: nothing is applied
        FUZZ_CHECK(loaded == kStart);
        return 0;
    }
    // Read back as a file is read: a saved file must never pass for UTF-8.
    again = kStart;
    ApplyLineGroups(ReadLineGroups(ConfigFileText(ConfigText(loaded), kFile)), again, kFile);
    FUZZ_CHECK(again == loaded);
    return 0;
}
