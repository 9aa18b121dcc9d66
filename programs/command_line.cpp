/*
 * Sorts argv into options, their values and operands against a table of known options.
 * ParseCommandLine goes once from left to right and files long and short forms alike under the
 * short name, which is the key Has and Value search for. `options` and `values` grow together, so
 * one index serves both. The result keeps pointers into argv, which must outlive it.
 */
#include "programs/command_line.h"

#include <algorithm>
#include <cstring>

namespace {

bool IsKnownShort(const std::vector<KnownOption>& known, char name) {
    return name >= ' ' &&
           std::any_of(known.begin(), known.end(),
                       [name](const KnownOption& option) { return option.shortName == name; });
}

// The option named by `argument` (after its "--"), up to any '='.
const KnownOption* FindLong(const std::vector<KnownOption>& known, const char* argument) {
    const char* const equals = strchr(argument, '=');
    const size_t length =
        equals != nullptr ? static_cast<size_t>(equals - argument) : strlen(argument);
    for (const KnownOption& option : known) {
        // The length must match exactly, so an abbreviation such as --qui does not find quiet. A
        // '=' after an option that takes no value makes it unknown.
        if (strlen(option.longName) == length && strncmp(option.longName, argument, length) == 0 &&
            (equals == nullptr || option.takesValue))
            return &option;
    }
    return nullptr;
}

}  // namespace

bool CommandLine::Has(char option) const {
    return std::find(options.begin(), options.end(), option) != options.end();
}

const char* CommandLine::Value(char option) const {
    const char* value = nullptr;
    // Runs to the end without stopping, so the last of several values wins.
    for (size_t k = 0; k < options.size(); k++) {
        if (options[k] == option)
            value = values[k];
    }
    return value;
}

CommandLine ParseCommandLine(int argc, char** argv, const std::vector<KnownOption>& known) {
    CommandLine line;
    bool optionsEnded = false;
    for (int i = 1; i < argc; i++) {
        const char* argument = argv[i];
        // An empty argument is an operand too: its first character is not '-', so the second is
        // never read.
        if (optionsEnded || argument[0] != '-' || argument[1] == '\0') {
            line.operands.push_back(argument);
            continue;
        }
        if (strcmp(argument, "--") == 0) {
            optionsEnded = true;
            continue;
        }
        if (argument[1] == '-') {
            const KnownOption* found = FindLong(known, argument + 2);
            const char* value = nullptr;
            if (found != nullptr && found->takesValue) {
                const char* const equals = strchr(argument, '=');
                // --name= gives an empty value, not a missing one. Without '=', the next argument
                // is consumed even if it starts with '-'; null remains only at the end of argv.
                value = equals != nullptr ? equals + 1 : i + 1 < argc ? argv[++i] : nullptr;
                if (value == nullptr)
                    found = nullptr;
            }
            if (found != nullptr) {
                line.options.push_back(found->shortName);
                line.values.push_back(value);
            } else if (line.unknown.empty()) {
                line.unknown = argument;
            }
            continue;
        }
        for (const char* name = argument + 1; *name; name++) {
            if (IsKnownShort(known, *name)) {
                line.options.push_back(*name);
                // Short forms carry no value, but the null keeps both vectors the same length.
                line.values.push_back(nullptr);
            } else if (line.unknown.empty()) {
                // Only the offending letter is named: with x unknown, -qx records q and reports
                // -x.
                line.unknown = std::string("-") + *name;
            }
        }
    }
    return line;
}
