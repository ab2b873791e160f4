// libFuzzer target for the stream-file reader: no input may crash it, read
// outside the file or make the loop and the decoder fault; a refusal names
// a byte within the file.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "media/flux/kryoflux.h"
#include "tests/fuzz/flux_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> input(data, data + size);
    media::flux::MemorySource source("fuzz00.0.raw", input.data(), size);
    media::flux::FluxTrack track;
    media::flux::FluxError error;
    if (media::flux::kryoflux::decodeStream(source, track, error))
        fuzzDecode(track);
    else
        fuzzRefusal(error, size);
    return 0;
}
