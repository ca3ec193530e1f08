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
#include <string>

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

class Arguments;

// --help and --version end a run whatever comes beside them (--version
// refuses company). True when option is one of them, with the run's status.
inline bool HelpOrVersion(const std::string& option, const Arguments& args, const char* program,
                          const char* help, int argc, int& status);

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

inline bool HelpOrVersion(const std::string& option, const Arguments& args, const char* program,
                          const char* help, int argc, int& status) {
    if (option == "--help" || option == "-h") {
        std::fputs(help, stdout);
        status = kExitOk;
        return true;
    }
    if (option != "--version") return false;
    status = args.HasUnusedValue() ? UsageError(program, "--version takes no value")
                                   : VersionAlone(program, argc);
    return true;
}

} // namespace cli
