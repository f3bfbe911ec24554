// The commands of zanthectl and what they share.
#pragma once

#include <string>
#include <vector>

#include "command_line.hpp"
#include "zanthe.h"

namespace zanthectl {

struct Command {
    const char *name;
    const char *synopsis;  // operands and options after the command's name
    const char *help;      // what it does, then its options, one per line
    std::vector<OptionDef> options;
    size_t min_operands;
    size_t max_operands;
    int (*run)(const Arguments &arguments);
};

const std::vector<Command> &commands();

// "zanthectl: <message>" on standard error; returns kExitUsage.
int usage_error(const std::string &message);
// "zanthectl: <call>: <code> (<meaning>)" on standard error; returns kExitRefused.
int refused(const std::string &call, int code);
// "zanthectl: <message>" on standard error; returns kExitRefused.
int failed(const std::string &message);

// Reading commands (reading.cpp).
int run_status(const Arguments &arguments);
int run_list(const Arguments &arguments);
int run_show(const Arguments &arguments);
int run_caps(const Arguments &arguments);

// Driving commands (driving.cpp).
int run_text(const Arguments &arguments);
int run_image(const Arguments &arguments);
int run_unhide(const Arguments &arguments);
int run_hide(const Arguments &arguments);
int run_move(const Arguments &arguments);
int run_rm(const Arguments &arguments);
int run_stream(const Arguments &arguments);
int run_init(const Arguments &arguments);
int run_deinit(const Arguments &arguments);

inline bool is_text(uint32_t type) {
    return type == OVERLAY_TYPE_TEXT || type == OVERLAY_TYPE_MODIFIABLE_TEXT;
}
inline bool is_image(uint32_t type) {
    return type == OVERLAY_TYPE_IMAGE || type == OVERLAY_TYPE_SCALABLE_IMAGE;
}

// A handle operand 1..100; false (after a usage message) otherwise.
bool handle_operand(const Arguments &arguments, int32_t *handle);

}  // namespace zanthectl
