// The programs' command lines in the usual GNU form: short options that may be grouped (-qv), long
// ones (--quiet), options anywhere among the operands, and "--" to end them, after which every
// argument is an operand even where it starts with '-'. A lone "-" is an operand.
#pragma once

#include <string>
#include <vector>

// A short name below ' ' stands for an option that has only its long name: it is never matched as
// a short one, and only keys the option in CommandLine::options.
struct KnownOption {
    char shortName;
    const char* longName;
};

struct CommandLine {
    std::vector<char> options;  // the short names of the options given, in order
    std::vector<const char*> operands;
    std::string unknown;  // the first argument that is no known option; empty when none
    bool Has(char option) const;
};

CommandLine ParseCommandLine(int argc, char** argv, const std::vector<KnownOption>& known);
