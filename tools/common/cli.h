// The command-line conventions every tool follows, so that scripts can rely
// on them: --help on stdout with status 0 wherever it stands; --version on
// stdout with status 0 when nothing else is on the command line (zorwex-host
// also takes the options that choose the driver it reports); a usage error
// on stderr in one shape (the program, the problem, the pointer to --help)
// with status 2; a failure at run time (or a run that did nothing useful)
// with status 1 and a message saying why. Options take their value
// as the next argument or after '=' ("--equip 3" or "--equip=3").
#pragma once

#include "zorwex_version.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

namespace cli {

enum ExitCode {
    kExitOk = 0,
    kExitFailure = 1,
    kExitUsage = 2,
};

// Reports a usage error and gives the status for it.
inline int UsageError(const char* program, const std::string& message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program,
                 message.c_str(), program);
    return kExitUsage;
}

inline void PrintVersion(const char* program) {
    std::printf("%s (ZORWEX) %s\n", program, ZORWEX_VERSION);
}

// --version as the only argument prints the version; with anything beside
// it, it is a usage error.
inline int VersionAlone(const char* program, int argc) {
    if (argc != 2) return UsageError(program, "--version takes no other argument");
    PrintVersion(program);
    return kExitOk;
}

// Walks the arguments one option at a time.
class Arguments {
  public:
    Arguments(int argc, char** argv) : m_argc(argc), m_argv(argv) {}

    bool Done() const { return m_next >= m_argc; }

    // The next option's name ("--equip" for "--equip=3" too).
    std::string NextOption() {
        std::string arg = m_argv[m_next++];
        m_inline.clear();
        m_hasInline = false;
        const size_t eq = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            m_inline = arg.substr(eq + 1);
            m_hasInline = true;
            arg.erase(eq);
        }
        return arg;
    }

    // The value of the option just taken; false when there is none.
    bool Value(std::string& out) {
        if (m_hasInline) {
            out = m_inline;
            m_hasInline = false;
            return true;
        }
        if (m_next >= m_argc) return false;
        out = m_argv[m_next++];
        return true;
    }

    // True when the option just taken came with "=value" that it does not take.
    bool HasUnusedValue() const { return m_hasInline; }

  private:
    int m_argc;
    char** m_argv;
    int m_next = 1;
    std::string m_inline;
    bool m_hasInline = false;
};

// A whole decimal number within low..high: digits only (a '-' first when low
// is negative), no blanks, no other characters.
inline bool ParseNumber(const std::string& text, long long low, long long high, long long& out) {
    if (text.empty() || text.size() > 19) return false;
    size_t i = 0;
    if (text[0] == '-') {
        if (low >= 0) return false;
        i = 1;
    }
    if (i == text.size()) return false;
    for (size_t k = i; k < text.size(); ++k)
        if (text[k] < '0' || text[k] > '9') return false;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v < low || v > high) return false;
    out = v;
    return true;
}

// The same for a number that the program keeps as an int.
inline bool ParseInt(const std::string& text, int low, int high, int& out) {
    long long v = 0;
    if (!ParseNumber(text, low, high, v)) return false;
    out = static_cast<int>(v);
    return true;
}

// The usage error for a value that an option does not take: what the option
// needs (want) and the value as given.
inline int BadValue(const char* program, const std::string& option, const std::string& want,
                    const std::string& value) {
    return UsageError(program, option + " needs " + want + ", not \"" + value + "\"");
}

// What a tool tells the walk over its command line about its options.
struct OptionSet {
    OptionSet(const char* name, std::function<void()> printHelp)
        : program(name), help(std::move(printHelp)) {}
    // A help text that is printed as it stands.
    OptionSet(const char* name, const char* helpText)
        : program(name), help([helpText] { std::fputs(helpText, stdout); }) {}

    const char* program;
    // Prints the text of --help.
    std::function<void()> help;
    // The options that take no value (--version among them where the tool
    // reads it with other options), and the options that take one.
    std::function<bool(const std::string&)> isFlag = [](const std::string&) { return false; };
    std::function<bool(const std::string&)> isValued;
};

// Walks the command line by the conventions above. --help (or -h) wherever
// it stands prints the help and ends the run with status 0; --version, when
// it is not one of the tool's flags, ends it as VersionAlone says and
// refuses a value. A flag with "=value", an option the tool does not take
// and a valued option without its value are usage errors. take(option,
// value) gets every other option in turn (value null for a flag) and gives
// kExitOk to go on, or the status to stop with. done tells that the run
// ended here although the status is 0.
inline int
WalkOptions(int argc, char** argv, const OptionSet& set, bool& done,
            const std::function<int(const std::string& option, const std::string* value)>& take) {
    done = false;
    Arguments args(argc, argv);
    while (!args.Done()) {
        const std::string option = args.NextOption();
        if (option == "--help" || option == "-h") {
            set.help();
            done = true;
            return kExitOk;
        }
        int status = kExitOk;
        if (set.isFlag(option)) {
            if (args.HasUnusedValue()) return UsageError(set.program, option + " takes no value");
            status = take(option, nullptr);
        } else if (option == "--version") {
            done = true;
            return args.HasUnusedValue() ? UsageError(set.program, "--version takes no value")
                                         : VersionAlone(set.program, argc);
        } else {
            if (!set.isValued(option)) return UsageError(set.program, "unknown option " + option);
            std::string value;
            if (!args.Value(value)) return UsageError(set.program, "missing value after " + option);
            status = take(option, &value);
        }
        if (status != kExitOk) return status;
    }
    return kExitOk;
}

} // namespace cli
