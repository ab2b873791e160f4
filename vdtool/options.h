// GNU-style long options for vdtool's subcommands: `--name=value` or
// `--name value`, options and operands in any order, `--` ends the options.
// Operands are host paths, kept exactly as given.
#pragma once

#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace vdtool {

struct OptionSpec {
    const char* name;       // without the leading "--"
    const char* valueName;  // nullptr for a flag; else what the value is, for the help
    const char* help;
};

struct ParsedOptions {
    std::map<std::string, std::string> values;  // valued options given, each once
    std::set<std::string> flags;                // flags given
    std::vector<std::string> operands;
    bool help = false;  // --help: every subcommand takes it

    bool has(const std::string& name) const { return flags.count(name) || values.count(name); }
    // The option's value, or `fallback` when it was not given.
    std::string value(const std::string& name, const std::string& fallback = "") const;
};

// False with `error` (one line, no program name) for an unknown option, a
// flag given a value, a valued option given none, or an option given twice.
bool parseOptions(std::span<const std::string> words, std::span<const OptionSpec> specs,
                  ParsedOptions& parsed, std::string& error);

// The option list of a help text: one line per option, `--help` last.
std::string describeOptions(std::span<const OptionSpec> specs);

}  // namespace vdtool
