/*
 * Splits a command line into options and operands, and turns text into range-checked numbers.
 * Arguments::parse collects both lists in the order given, or stops at the first bad option and
 * leaves a message in error_. The lookups has and value search what parse collected, so parse has
 * to run first. The number functions stand apart from the class, build on the tool_cli parsers and
 * report bad text by returning false.
 */
#include "command_line.hpp"

namespace zanthectl {

bool Arguments::parse(const std::vector<std::string> &args,
                      const std::vector<OptionDef> &definitions) {
    bool options_done = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // Words with a single dash, such as -5, count as operands, so negative numbers need no
        // escape.
        if (options_done || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            operands_.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        const size_t equals = arg.find('=');
        // Only the first = splits, so a value may contain more of them: --a=b=c gives name a and
        // value b=c.
        const std::string name = arg.substr(2, equals == std::string::npos ? arg.npos : equals - 2);
        const OptionDef *definition = nullptr;
        for (const OptionDef &candidate : definitions) {
            if (name == candidate.name) {
                definition = &candidate;
            }
        }
        if (definition == nullptr) {
            error_ = "unknown option '--" + name + "'";
            return false;
        }
        if (!definition->takes_value) {
            if (equals != std::string::npos) {
                error_ = "option '--" + name + "' takes no value";
                return false;
            }
            options_.emplace_back(name, "");
        } else if (equals != std::string::npos) {
            options_.emplace_back(name, arg.substr(equals + 1));
        } else if (i + 1 < args.size()) {
            // Takes the next word whatever it looks like, even one that starts with two dashes.
            options_.emplace_back(name, args[++i]);
        } else {
            error_ = "option '--" + name + "' needs a value";
            return false;
        }
    }
    return true;
}

bool Arguments::has(const std::string &name) const {
    for (const auto &[key, value] : options_) {
        if (key == name) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> Arguments::value(const std::string &name) const {
    std::optional<std::string> found;
    for (const auto &[key, value] : options_) {
        if (key == name) {
            found = value;  // the last one given counts
        }
    }
    return found;
}

bool parse_integer(const std::string &text, int64_t min, int64_t max, int64_t *out) {
    // The sign is taken off only when the range allows negative numbers. The digits are read as 32
    // bits and negated in 64, so -5 with min -10 gives magnitude 5 and then -5. No magnitude above
    // 4294967295 is accepted, even if max is larger.
    const bool negative = !text.empty() && text[0] == '-' && min < 0;
    uint32_t magnitude = 0;
    if (!tool_cli_parse_uint(text.c_str() + (negative ? 1 : 0), 0, UINT32_MAX, &magnitude)) {
        return false;
    }
    const int64_t value = negative ? -static_cast<int64_t>(magnitude) : magnitude;
    if (value < min || value > max) {
        return false;
    }
    *out = value;
    return true;
}

bool parse_number(const std::string &text, double min, double max, double *out) {
    return tool_cli_parse_number(text.c_str(), min, max, out);
}

// Both halves share one range. If the second half is bad, a may already have been written.
bool parse_pair(const std::string &text, double min, double max, double *a, double *b) {
    const size_t comma = text.find(',');
    return comma != std::string::npos && parse_number(text.substr(0, comma), min, max, a) &&
           parse_number(text.substr(comma + 1), min, max, b);
}

}  // namespace zanthectl
