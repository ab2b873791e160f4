// The tracks of the diskette model by (physical cylinder, head).
//
// Why not a std::map alone: the controller looks a track up for every
// command, and a map search each time cost a few per cent of a whole read.
// Beside the map it keeps each side's track by cylinder in a table; a map's
// nodes never move while they exist, and every change of the map comes
// through here, so that table never points at a track gone.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <map>
#include <utility>

#include "media/track.h"

namespace media {

// In cylinder, then head order, with the part of std::map's interface the
// codecs and tools use.
class TrackMap {
public:
    using Key = std::pair<uint8_t, uint8_t>;
    using Map = std::map<Key, Track>;
    using iterator = Map::iterator;
    using const_iterator = Map::const_iterator;

    TrackMap() = default;
    TrackMap(const TrackMap& other) : map_(other.map_) { reindex(); }
    // Moved nodes stay where they are: the table moves with them.
    TrackMap(TrackMap&& other) noexcept : map_(std::move(other.map_)), byPlace_(other.byPlace_) { other.emptied(); }
    TrackMap& operator=(const TrackMap& other) {
        if (this != &other) {
            map_ = other.map_;
            reindex();
        }
        return *this;
    }
    TrackMap& operator=(TrackMap&& other) noexcept {
        if (this != &other) {
            map_ = std::move(other.map_);
            byPlace_ = other.byPlace_;
            other.emptied();
        }
        return *this;
    }

    iterator begin() { return map_.begin(); }
    iterator end() { return map_.end(); }
    const_iterator begin() const { return map_.begin(); }
    const_iterator end() const { return map_.end(); }
    Map::reverse_iterator rbegin() { return map_.rbegin(); }
    Map::const_reverse_iterator rbegin() const { return map_.rbegin(); }
    size_t size() const { return map_.size(); }
    bool empty() const { return map_.empty(); }
    iterator find(const Key& key) { return map_.find(key); }
    const_iterator find(const Key& key) const { return map_.find(key); }

    Track& operator[](const Key& key) {
        Track& track = map_[key];
        note(key, &track);
        return track;
    }
    template <typename... Args>
    std::pair<iterator, bool> emplace(Args&&... args) {
        auto placed = map_.emplace(std::forward<Args>(args)...);
        if (placed.second) note(placed.first->first, &placed.first->second);
        return placed;
    }
    size_t erase(const Key& key) {
        note(key, nullptr);
        return map_.erase(key);
    }
    void clear() { emptied(); }

    // The track at (cylinder, head), or nullptr: a table look-up for heads 0 and 1.
    Track* lookup(uint8_t cylinder, uint8_t head) {
        if (head < SIDES) return byPlace_[slot(cylinder, head)];
        auto it = map_.find({cylinder, head});
        return it == map_.end() ? nullptr : &it->second;
    }

private:
    static constexpr size_t SIDES = 2;
    static constexpr size_t CYLINDERS = 256;
    static size_t slot(uint8_t cylinder, uint8_t head) { return size_t{cylinder} * SIDES + head; }
    void note(const Key& key, Track* track) {
        if (key.second < SIDES) byPlace_[slot(key.first, key.second)] = track;
    }
    void forget() { byPlace_.fill(nullptr); }
    // What a move leaves: nothing, in the map as in the table.
    void emptied() {
        map_.clear();
        forget();
    }
    void reindex() {
        forget();
        for (auto& [key, track] : map_) note(key, &track);
    }

    Map map_;
    std::array<Track*, CYLINDERS * SIDES> byPlace_{};
};

}  // namespace media
