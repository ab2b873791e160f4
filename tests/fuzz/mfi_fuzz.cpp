// libFuzzer target for the MFI reader: no input may crash it, read outside
// the file or make the loop and the decoder fault; a refusal names a byte
// within the file.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "media/flux/mfi.h"
#include "tests/fuzz/flux_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly `size` bytes, so that a read past the end is caught.
    std::vector<uint8_t> input(data, data + size);
    media::flux::FluxError error;
    fuzzReader(media::flux::mfi::open(std::make_unique<media::flux::MemorySource>("fuzz", input.data(), size), error),
               error, size);
    return 0;
}
