#include "vdtool/options.h"

#include <algorithm>

namespace vdtool {
namespace {

constexpr const char* OPTION_PREFIX = "--";
constexpr size_t OPTION_PREFIX_LENGTH = 2;
constexpr char VALUE_SEPARATOR = '=';
constexpr size_t HELP_COLUMN = 24;

const OptionSpec HELP_OPTION{"help", nullptr, "show this help and exit"};

const OptionSpec* findSpec(std::span<const OptionSpec> specs, const std::string& name) {
    if (name == HELP_OPTION.name) return &HELP_OPTION;
    for (const OptionSpec& spec : specs)
        if (name == spec.name) return &spec;
    return nullptr;
}

bool isOption(const std::string& word) {
    return word.size() > 1 && word[0] == '-';
}

// A second value would silently win over the first, as a second flag says
// nothing new: both are refused, as the programs refuse theirs.
bool givenAgain(const std::string& name, std::string& error) {
    error = "option '--" + name + "' given already";
    return false;
}

// One `--name[=value]` word, with the next word as the value when it needs one.
bool takeOption(std::span<const std::string> words, size_t& i, std::span<const OptionSpec> specs,
                ParsedOptions& parsed, std::string& error) {
    const std::string& word = words[i];
    if (word.compare(0, OPTION_PREFIX_LENGTH, OPTION_PREFIX) != 0) {
        error = "unknown option '" + word + "' (options are spelled --name)";
        return false;
    }
    const size_t separator = word.find(VALUE_SEPARATOR);
    const bool inlineValue = separator != std::string::npos;
    const std::string name = word.substr(OPTION_PREFIX_LENGTH, inlineValue ? separator - OPTION_PREFIX_LENGTH
                                                                           : std::string::npos);
    const OptionSpec* spec = findSpec(specs, name);
    if (!spec) {
        error = "unknown option '--" + name + "'";
        return false;
    }
    if (!spec->valueName) {
        if (inlineValue) {
            error = "option '--" + name + "' takes no value";
            return false;
        }
        if (spec == &HELP_OPTION) parsed.help = true;
        else if (!parsed.flags.insert(name).second) return givenAgain(name, error);
        return true;
    }
    std::string value;
    if (inlineValue) value = word.substr(separator + 1);
    else if (i + 1 < words.size()) value = words[++i];
    if (value.empty()) {
        error = "option '--" + name + "' needs a value (" + spec->valueName + ")";
        return false;
    }
    if (!parsed.values.emplace(name, value).second) return givenAgain(name, error);
    return true;
}

}  // namespace

std::string ParsedOptions::value(const std::string& name, const std::string& fallback) const {
    auto it = values.find(name);
    return it == values.end() ? fallback : it->second;
}

bool parseOptions(std::span<const std::string> words, std::span<const OptionSpec> specs,
                  ParsedOptions& parsed, std::string& error) {
    bool optionsEnded = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (!optionsEnded && word == OPTION_PREFIX) {
            optionsEnded = true;
        } else if (!optionsEnded && isOption(word)) {
            if (!takeOption(words, i, specs, parsed, error)) return false;
        } else {
            parsed.operands.push_back(word);
        }
    }
    return true;
}

std::string describeOptions(std::span<const OptionSpec> specs) {
    std::string text;
    auto line = [&text](const OptionSpec& spec) {
        std::string left = std::string("  --") + spec.name;
        if (spec.valueName) left += std::string("=") + spec.valueName;
        left.resize(std::max(left.size() + 2, HELP_COLUMN), ' ');
        text += left + spec.help + "\n";
    };
    for (const OptionSpec& spec : specs) line(spec);
    line(HELP_OPTION);
    return text;
}

}  // namespace vdtool
