// An in-memory stand-in for the platform's operating-system side: console,
// keys, files and the console break, for the tests of the programs.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace fake {

struct OpenFile {
    std::string name;
    uint32_t position = 0;
    bool writable = false;
};

struct Platform {
    std::string console;  // every byte printed
    std::string keys;     // what standard input holds
    size_t keysRead = 0;
    std::map<std::string, std::vector<uint8_t>> files;
    std::map<uint16_t, OpenFile> open;
    uint16_t nextHandle = 5;
    std::vector<char> tailArea;

    bool breakRequested = false;
    bool refuseCreate = false;
    bool failClose = false;
    // Writes that would make a file longer than this store what fits (a full disk).
    uint32_t diskCapacity = UINT32_MAX;
    // The write calls (counted from 1) that the operating system refuses outright.
    std::vector<unsigned> refusedWrites;
    unsigned writeCalls = 0;
    // The read calls (counted from 1) that the operating system refuses.
    std::vector<unsigned> refusedReads;
    unsigned readCalls = 0;
    // The seek calls (counted from 1) that the operating system refuses.
    std::vector<unsigned> refusedSeeks;
    unsigned seekCalls = 0;

    // Every write and seek, in order, as text: "seek 8704", "write 256".
    std::vector<std::string> fileLog;
};

Platform& state();
// A fresh platform whose command tail is `tail` followed by a carriage return.
void reset(const std::string& tail);
// The bytes of a file, empty when there is none.
const std::vector<uint8_t>& file(const std::string& name);

}  // namespace fake
