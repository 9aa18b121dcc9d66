#include "programs/command_line.h"

#include <algorithm>
#include <cstring>

namespace {

bool IsKnownShort(const std::vector<KnownOption>& known, char name) {
    return name >= ' ' &&
           std::any_of(known.begin(), known.end(),
                       [name](const KnownOption& option) { return option.shortName == name; });
}

const KnownOption* FindLong(const std::vector<KnownOption>& known, const char* name) {
    for (const KnownOption& option : known) {
        if (strcmp(option.longName, name) == 0)
            return &option;
    }
    return nullptr;
}

}  // namespace

bool CommandLine::Has(char option) const {
    return std::find(options.begin(), options.end(), option) != options.end();
}

CommandLine ParseCommandLine(int argc, char** argv, const std::vector<KnownOption>& known) {
    CommandLine line;
    bool optionsEnded = false;
    for (int i = 1; i < argc; i++) {
        const char* argument = argv[i];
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
            if (found != nullptr)
                line.options.push_back(found->shortName);
            else if (line.unknown.empty())
                line.unknown = argument;
            continue;
        }
        for (const char* name = argument + 1; *name; name++) {
            if (IsKnownShort(known, *name))
                line.options.push_back(*name);
            else if (line.unknown.empty())
                line.unknown = std::string("-") + *name;
        }
    }
    return line;
}
