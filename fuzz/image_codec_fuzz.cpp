// The image decoder on any 512 bytes, then the encoder. Decoding stays
// inside the image, and one decode and encode round reaches a fixed point:
// the stream settings, kits and extra records come through unchanged (but
// that a last record cut by the end of the image is completed by the erased
// bytes that follow it in the new image), and decoding and encoding the new image
// gives it back byte for byte.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "image/image.h"

using namespace vmtr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const ParamTable kStart = StartParams();  // built once
    // Reused from run to run: assigning keeps their lists' storage, so a run
    // allocates little, which is what AddressSanitizer makes dear.
    static ParamTable first, second;
    DeviceImage image;
    image.Erase();  // a short input stands for a device whose later bytes are erased
    std::copy(data, data + std::min(size, image.bytes.size()), image.bytes.begin());

    first = kStart;
    ImageToParams(image, first);
    DeviceImage encoded;
    try {
        ParamsToImage(first, encoded);
    } catch (const EncodeError&) {
        return 0;  // more extra bytes than an image holds behind its kit blocks
    }

    second = kStart;
    ImageToParams(encoded, second);
    for (int position : StreamParams) FUZZ_CHECK(second[position] == first[position]);
    FUZZ_CHECK(second[KitsParam] == first[KitsParam]);
    const auto& records = first[ExtraParam].values.Items();
    const auto& recordsAgain = second[ExtraParam].values.Items();
    FUZZ_CHECK(recordsAgain.size() == records.size());
    for (size_t n = 0; n < records.size(); ++n)
        FUZZ_CHECK(n + 1 == records.size() ? recordsAgain[n].starts_with(records[n]) : recordsAgain[n] == records[n]);

    DeviceImage again;
    ParamsToImage(second, again);
    FUZZ_CHECK(again.bytes == encoded.bytes);
    return 0;
}
