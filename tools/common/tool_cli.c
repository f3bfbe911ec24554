/* Command-line conventions shared by the libzanthe tools. */
#include "tool_cli.h"

#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "zanthe.h"

void tool_cli_print_help(const tool_cli *tool) {
    /* The help text must end with its own newline, since none is added after it. */
    printf("usage: %s\n%s", tool->synopsis, tool->help);
}

void tool_cli_print_version(const tool_cli *tool) {
    printf("%s (libzanthe) %s\n", tool->name, overlay_version_string());
}

/* openlog keeps the pointer it is given instead of copying the string, so tool->name must stay
   valid as long as the process logs. */
void tool_cli_verbose(const tool_cli *tool) {
    /* Facility 0 keeps the default one, as the library expects. */
    openlog(tool->name, LOG_PERROR, 0);
}

/* Uses up args: the caller starts the list, ends it afterwards and must not read it again in
   between. */
static void vreport(const tool_cli *tool, const char *format, va_list args) {
    fprintf(stderr, "%s: ", tool->name);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
}

int tool_cli_usage_error(const tool_cli *tool, const char *format, ...) {
    va_list args;
    va_start(args, format);
    vreport(tool, format, args);
    va_end(args);
    fprintf(stderr, "usage: %s\nTry '%s --help' for more information.\n", tool->synopsis,
            tool->name);
    return TOOL_EXIT_USAGE;
}

int tool_cli_failure(const tool_cli *tool, const char *format, ...) {
    va_list args;
    va_start(args, format);
    vreport(tool, format, args);
    va_end(args);
    return TOOL_EXIT_FAILURE;
}

/* Of tool, only the name is read on this path, which is why the demo's Client can pass an empty
   synopsis and help. */
int tool_cli_library_failure(const tool_cli *tool, const char *what, int code) {
    return tool_cli_failure(tool, "%s failed: %d (%s)", what, code, overlay_strerror(code));
}

int tool_cli_common_option(const tool_cli *tool, int option, char *const argv[]) {
    /* getopt_long leaves optind after the element it refused. */
    const char *given = (optind > 0 && argv[optind - 1] != NULL) ? argv[optind - 1] : "";
    switch (option) {
        case 'h':
            tool_cli_print_help(tool);
            return TOOL_EXIT_OK;
        case TOOL_CLI_OPT_VERSION:
            tool_cli_print_version(tool);
            return TOOL_EXIT_OK;
        case ':':
            /* optopt holds the option's value for long options too. */
            if (optopt != 0 && strncmp(given, "--", 2) != 0) {
                return tool_cli_usage_error(tool, "option '-%c' needs a value", optopt);
            }
            return tool_cli_usage_error(tool, "option '%.64s' needs a value", given);
        case '?':
            /* An unknown long option leaves optopt at 0, so the element itself is quoted instead
               of a character. */
            if (optopt != 0) {
                return tool_cli_usage_error(tool, "unknown option '-%c'", optopt);
            }
            return tool_cli_usage_error(tool, "unknown option '%.64s'", given);
        default:
            return tool_cli_usage_error(tool, "unexpected option '%.64s'", given);
    }
}

/* strtoul takes leading blanks and a minus sign; a number here is digits. */
static bool parse_digits(const char *text, const char **end, uint32_t min, uint32_t max,
                         uint32_t *out) {
    /* Requiring a digit first also refuses an empty string, and ensures strtoull converts
       something. The cast is needed because isdigit is undefined for negative char values. */
    if (text == NULL || !isdigit((unsigned char)text[0])) {
        return false;
    }
    char *stop = NULL;
    errno = 0;
    const unsigned long long value = strtoull(text, &stop, 10);
    /* errno, cleared above, reveals a number too big for strtoull. The range is checked before
       narrowing, so 4294967296 is refused instead of becoming 0. */
    if (errno != 0 || value < min || value > max) {
        return false;
    }
    *end = stop;
    *out = (uint32_t)value;
    return true;
}

bool tool_cli_parse_uint(const char *text, uint32_t min, uint32_t max, uint32_t *out) {
    const char *end = NULL;
    uint32_t value = 0;
    /* The order matters: end is still NULL when parse_digits fails. "12a" stops at 'a' and is
       refused, leaving *out untouched. */
    if (!parse_digits(text, &end, min, max, &value) || *end != '\0') {
        return false;
    }
    *out = value;
    return true;
}

bool tool_cli_parse_size(const char *text, uint32_t min, uint32_t max, uint32_t *width,
                         uint32_t *height) {
    const char *end = NULL;
    uint32_t w = 0, h = 0;
    if (!parse_digits(text, &end, min, max, &w) || *end != 'x') {
        return false;
    }
    /* For "1920x1080" end points at the 'x', so the height starts one further. "1920x" leaves an
       empty string here and is refused. Neither output is written until both sides pass. */
    if (!parse_digits(end + 1, &end, min, max, &h) || *end != '\0') {
        return false;
    }
    *width = w;
    *height = h;
    return true;
}

bool tool_cli_parse_number(const char *text, double min, double max, double *out) {
    /* The first character rules out signs, blanks, "inf" and "nan", which strtod would accept. */
    if (text == NULL || !(isdigit((unsigned char)text[0]) || text[0] == '.')) {
        return false;
    }
    char *end = NULL;
    errno = 0;
    const double value = strtod(text, &end);
    /* A lone "." converts nothing, so end stays on it and the value is refused; "1e999" is caught
       through errno. */
    if (errno != 0 || *end != '\0' || !isfinite(value) || value < min || value > max) {
        return false;
    }
    *out = value;
    return true;
}

bool tool_cli_uint_arg(const tool_cli *tool, const char *option, const char *text, uint32_t min,
                       uint32_t max, uint32_t *out) {
    if (tool_cli_parse_uint(text, min, max, out)) {
        return true;
    }
    /* The exit code is dropped here: the caller sees false and must return TOOL_EXIT_USAGE itself. */
    tool_cli_usage_error(tool, "bad value for %s: '%.64s' (a whole number %u..%u)", option, text,
                         min, max);
    return false;
}

bool tool_cli_size_arg(const tool_cli *tool, const char *option, const char *text, uint32_t min,
                       uint32_t max, uint32_t *width, uint32_t *height) {
    if (tool_cli_parse_size(text, min, max, width, height)) {
        return true;
    }
    tool_cli_usage_error(tool, "bad value for %s: '%.64s' (WIDTHxHEIGHT, each %u..%u)", option,
                         text, min, max);
    return false;
}

bool tool_cli_number_arg(const tool_cli *tool, const char *option, const char *text, double min,
                         double max, double *out) {
    if (tool_cli_parse_number(text, min, max, out)) {
        return true;
    }
    /* %g shows six significant digits, so a limit of 1234567 would print as 1.23457e+06. */
    tool_cli_usage_error(tool, "bad value for %s: '%.64s' (a number %g..%g)", option, text, min,
                         max);
    return false;
}
