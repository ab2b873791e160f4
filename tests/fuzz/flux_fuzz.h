// What every flux reader's fuzzer checks of a capture it opened: every
// track read or refused with a reason inside the file, and every track
// read decoded without fault into revolutions the drive can play: no more
// than the capture has, each sector with data holding as many bytes as its
// size code says.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "media/flux/capture.h"
#include "media/flux/flux.h"
#include "media/flux/flux_decoder.h"

inline void fuzzRefusal(const media::flux::FluxError& error, size_t size) {
    if (error.what.empty() || error.offset > size) __builtin_trap();
}

inline void fuzzDecode(const media::flux::FluxTrack& track) {
    for (size_t i = 1; i < track.indexTimes.size(); ++i)
        if (track.indexTimes[i] <= track.indexTimes[i - 1]) __builtin_trap();
    media::flux::DecodedFluxTrack decoded;
    if (!media::flux::decodeFluxTrack(track, decoded)) return;
    if (decoded.revolutions.size() > track.revolutionCount()) __builtin_trap();
    media::Track model;
    if (!media::flux::modelTrackOf(decoded, model)) return;
    if (model.revolutionCount() != decoded.revolutions.size()) __builtin_trap();
    for (size_t r = 0; r < model.revolutionCount(); ++r)
        for (const media::Sector& s : model.revolution(r))
            if (s.hasData() && s.data.size() != media::sectorDataSize(s.n)) __builtin_trap();
}

inline void fuzzReader(std::unique_ptr<media::flux::FluxReader> reader, const media::flux::FluxError& opening,
                       size_t size) {
    if (!reader) return fuzzRefusal(opening, size);
    for (size_t i = 0; i < reader->tracks().size(); ++i) {
        media::flux::FluxTrack track;
        media::flux::FluxError error;
        if (reader->readTrack(i, track, error))
            fuzzDecode(track);
        else
            fuzzRefusal(error, size);
    }
}
