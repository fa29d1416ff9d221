// The .cfg reader on any bytes, in memory. Reading never fails; applying
// fails with the list-index error only; and whatever was applied, saved and
// read again, gives the same table.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cfgfile/config.h"
#include "fuzz_check.h"

using namespace vmtr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const ParamTable kStart = StartParams();  // built once
    // Reused from run to run: assigning keeps their lists' storage, so a run
    // allocates little, which is what AddressSanitizer makes dear.
    static ParamTable loaded, again;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    loaded = kStart;
    try {
        ApplyLineGroups(ReadLineGroups(bytes), loaded);
    } catch (const EListError&) {
        // a section short of value lines; what came before it stays applied
    }
    again = kStart;
    ApplyLineGroups(ReadLineGroups(ConfigText(loaded)), again);
    FUZZ_CHECK(again == loaded);
    return 0;
}
