// The diskette's tracks keep a table beside their map for the controller's
// look-ups: after every kind of change, copy and move, a look-up must find
// exactly what the map holds, never a track that is gone.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "media/diskette.h"

namespace {

using media::Track;
using media::TrackMap;

Track trackAt(uint8_t cylinder, uint8_t head) {
    Track track;
    track.cylinder = cylinder;
    track.head = head;
    return track;
}

// Every place a look-up can reach (both sides of every cylinder, and a few
// heads beyond the table) answers as the map's own find does.
void expectLookupsMatchTheMap(TrackMap& tracks) {
    for (unsigned cylinder = 0; cylinder < 256; ++cylinder) {
        for (uint8_t head : {0, 1, 2, 0xFF}) {
            const auto c = static_cast<uint8_t>(cylinder);
            const auto it = tracks.find({c, head});
            Track* const expected = it == tracks.end() ? nullptr : &it->second;
            ASSERT_EQ(tracks.lookup(c, head), expected) << "cylinder " << cylinder << " head " << int{head};
        }
    }
}

TEST(TrackMap, LookupsFollowEveryChange) {
    TrackMap tracks;
    tracks.emplace(std::make_pair(uint8_t{0}, uint8_t{0}), trackAt(0, 0));
    tracks.emplace(std::make_pair(uint8_t{0}, uint8_t{1}), trackAt(0, 1));
    tracks[{79, 1}] = trackAt(79, 1);
    tracks[{255, 0}] = trackAt(255, 0);
    tracks[{3, 7}] = trackAt(3, 7);  // a head the table does not hold
    expectLookupsMatchTheMap(tracks);
    EXPECT_EQ(tracks.lookup(79, 1)->cylinder, 79);

    // A second emplace at the same place keeps the first track.
    Track* const first = tracks.lookup(0, 0);
    EXPECT_FALSE(tracks.emplace(std::make_pair(uint8_t{0}, uint8_t{0}), trackAt(9, 9)).second);
    EXPECT_EQ(tracks.lookup(0, 0), first);

    EXPECT_EQ(tracks.erase({0, 1}), 1u);
    EXPECT_EQ(tracks.erase({0, 1}), 0u);
    EXPECT_EQ(tracks.erase({3, 7}), 1u);
    expectLookupsMatchTheMap(tracks);
    EXPECT_EQ(tracks.lookup(0, 1), nullptr);

    tracks.clear();
    EXPECT_TRUE(tracks.empty());
    expectLookupsMatchTheMap(tracks);
}

TEST(TrackMap, CopiesAndMovesLookUpTheirOwnTracks) {
    TrackMap source;
    for (uint8_t c = 0; c < 80; ++c) {
        source[{c, 0}] = trackAt(c, 0);
        source[{c, 1}] = trackAt(c, 1);
    }

    TrackMap copied(source);
    expectLookupsMatchTheMap(copied);
    EXPECT_NE(copied.lookup(5, 1), source.lookup(5, 1));  // its own track, not the source's

    TrackMap assigned;
    assigned[{200, 0}] = trackAt(200, 0);
    assigned = source;
    expectLookupsMatchTheMap(assigned);
    EXPECT_EQ(assigned.lookup(200, 0), nullptr);

    Track* const before = source.lookup(40, 1);
    TrackMap moved(std::move(source));
    EXPECT_EQ(moved.lookup(40, 1), before);  // nodes do not move with the map
    expectLookupsMatchTheMap(moved);
    expectLookupsMatchTheMap(source);  // what a move leaves answers truly too

    TrackMap moveAssigned;
    moveAssigned[{1, 1}] = trackAt(1, 1);
    moveAssigned = std::move(moved);
    EXPECT_EQ(moveAssigned.lookup(40, 1), before);
    expectLookupsMatchTheMap(moveAssigned);
    expectLookupsMatchTheMap(moved);
}

}  // namespace
