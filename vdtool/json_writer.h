// A small writer of one JSON document: commas and escapes taken care of.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vdtool {

class JsonWriter {
public:
    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }
    JsonWriter& key(std::string_view name);
    void value(std::string_view text);
    void value(const char* text) { value(std::string_view(text)); }
    void value(int64_t number);
    void value(bool truth);
    // A measurement, to one decimal place.
    void tenths(double number);
    void null();
    // The document, with a line feed after it.
    std::string text() const { return out_ + "\n"; }

private:
    void open(char bracket);
    void close(char bracket);
    void separate();
    void quoted(std::string_view text);

    std::string out_;
    std::vector<bool> hasMembers_;  // one per open object or array
    bool afterKey_ = false;
};

}  // namespace vdtool
