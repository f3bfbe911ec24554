// Options and operands of one zanthectl command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tool_cli.h"

namespace zanthectl {

// The tools' shared exit codes: done, refused (by the library or the table),
// usage.
enum ExitCode {
    kExitOk = TOOL_EXIT_OK,
    kExitRefused = TOOL_EXIT_FAILURE,
    kExitUsage = TOOL_EXIT_USAGE
};

struct OptionDef {
    const char *name;  // without the leading "--"
    bool takes_value;
};

class Arguments {
  public:
    // Splits `args` by `definitions`; false (with `error` set) on an unknown option
    // or a missing value.  "--" ends the options.
    bool parse(const std::vector<std::string> &args, const std::vector<OptionDef> &definitions);

    bool has(const std::string &name) const;
    std::optional<std::string> value(const std::string &name) const;
    const std::vector<std::string> &operands() const { return operands_; }
    const std::string &error() const { return error_; }

  private:
    std::vector<std::pair<std::string, std::string>> options_;
    std::vector<std::string> operands_;
    std::string error_;
};

// Whole decimal integer within [min, max], a minus sign allowed when min is
// negative.
bool parse_integer(const std::string &text, int64_t min, int64_t max, int64_t *out);
// Finite decimal number within [min, max].
bool parse_number(const std::string &text, double min, double max, double *out);
// "A,B" of two numbers within [min, max].
bool parse_pair(const std::string &text, double min, double max, double *a, double *b);

}  // namespace zanthectl
