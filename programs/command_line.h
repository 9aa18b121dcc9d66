// The programs' command lines in the usual GNU form: short options that may be grouped (-qv), long
// ones (--quiet), options anywhere among the operands, and "--" to end them, after which every
// argument is an operand even where it starts with '-'. A lone "-" is an operand.
#pragma once

#include <string>
#include <vector>

// A short name below ' ' stands for an option that has only its long name: it is never matched as
// a short one, and only keys the option in CommandLine::options.
// An option that takes a value takes it as --name=VALUE or as the argument after --name; one
// with no value after it is unknown.
struct KnownOption {
    char shortName;
    const char* longName;
    bool takesValue = false;
};

struct CommandLine {
    std::vector<char> options;        // the short names of the options given, in order
    std::vector<const char*> values;  // each option's value, or null, beside `options`
    std::vector<const char*> operands;
    std::string unknown;  // the first argument that is no known option; empty when none
    bool Has(char option) const;
    // The value the option was last given; null when it was not.
    const char* Value(char option) const;
};

CommandLine ParseCommandLine(int argc, char** argv, const std::vector<KnownOption>& known);
