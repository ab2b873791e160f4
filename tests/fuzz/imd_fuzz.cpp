// libFuzzer target for the ImageDisk reader: no input may crash it or make it
// read outside the file, and whatever it accepts must save and load back to
// the same diskette and the same bytes.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "media/imd.h"

namespace {

bool encode(const media::Diskette& diskette, const media::ImdExtras& extras, std::vector<uint8_t>& file) {
    std::string error;
    return media::encodeImd(diskette, media::ImdSave{extras, 0, "fuzz"}, file, error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly `size` bytes, so that a read past the end is caught.
    std::vector<uint8_t> input(data, data + size);
    media::Diskette diskette;
    media::ImdExtras extras;
    media::CodecError error;
    if (!media::decodeImd(input.data(), input.size(), diskette, extras, error)) {
        if (error.what.empty() || error.offset > size) __builtin_trap();
        return 0;
    }
    std::vector<uint8_t> saved, savedAgain;
    if (!encode(diskette, extras, saved)) __builtin_trap();
    media::Diskette reloaded;
    media::ImdExtras reloadedExtras;
    if (!media::decodeImd(saved.data(), saved.size(), reloaded, reloadedExtras, error)) __builtin_trap();
    if (!encode(reloaded, reloadedExtras, savedAgain) || savedAgain != saved) __builtin_trap();
    if (reloaded.tracks.size() != diskette.tracks.size() || reloaded.tpi != diskette.tpi)
        __builtin_trap();
    return 0;
}
