/* Command-line conventions shared by the libzanthe tools.
 *
 * Every tool parses with getopt_long, takes -h/--help (help on standard
 * output, exit 0), --version and -v/--verbose (the library's messages, which
 * go to the system log, also reach standard error), and exits with
 *   TOOL_EXIT_OK (0)       success, also after help and version,
 *   TOOL_EXIT_FAILURE (1)  the work failed: the message names the cause, and
 *                          for a library call its result code and the words
 *                          of overlay_strerror(),
 *   TOOL_EXIT_USAGE (2)    bad command line: message, usage line and a hint
 *                          to --help on standard error.
 * Numbers and sizes are parsed strictly (no sign, no trailing text) against a
 * range, so an absurd value is refused with a message instead of wrapping.
 *
 * Typical loop:
 *
 *   static const tool_cli tool = {"camsnap", "camsnap [OPTION]... OUTPUT.png",
 *                                 "Writes ...\n  -c, --channel N  ...\n"};
 *   static const struct option options[] = {
 *       TOOL_CLI_COMMON_OPTIONS, TOOL_CLI_VERBOSE_OPTION,
 *       {"channel", required_argument, NULL, 'c'}, {0}};
 *   int option;
 *   while ((option = getopt_long(argc, argv, TOOL_CLI_SHORT "vc:", options, NULL)) != -1) {
 *       switch (option) {
 *           case 'v':
 *               tool_cli_verbose(&tool);
 *               break;
 *           case 'c':
 *               if (!tool_cli_uint_arg(&tool, "--channel", optarg, 0, 15, &channel))
 *                   return TOOL_EXIT_USAGE;
 *               break;
 *           default:
 *               return tool_cli_common_option(&tool, option, argv);
 *       }
 *   }
 *
 * The header compiles as C11 and as C++.
 */
#ifndef ZANTHE_TOOL_CLI_H
#define ZANTHE_TOOL_CLI_H

#include <getopt.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { TOOL_EXIT_OK = 0, TOOL_EXIT_FAILURE = 1, TOOL_EXIT_USAGE = 2 };

/* Value getopt_long returns for --version (outside the range of characters). */
#define TOOL_CLI_OPT_VERSION 0x1000
/* Start of every tool's short option string: ':' makes a missing value its
 * own case, "h" is -h. */
#define TOOL_CLI_SHORT ":h"
/* First entries of every tool's long option table. */
#define TOOL_CLI_COMMON_OPTIONS                            \
    {"help", no_argument, NULL, 'h'}, {                    \
        "version", no_argument, NULL, TOOL_CLI_OPT_VERSION \
    }

/* -v/--verbose: put after TOOL_CLI_COMMON_OPTIONS, add "v" to the short
 * options, and call tool_cli_verbose() for it. */
#define TOOL_CLI_VERBOSE_OPTION \
    { "verbose", no_argument, NULL, 'v' }

typedef struct tool_cli {
    const char *name;     /* the tool's name in every message */
    const char *synopsis; /* e.g. "camsnap [OPTION]... OUTPUT.png", no "usage: " */
    const char *help;     /* what it does and its options, after the synopsis */
} tool_cli;

/* Handles what getopt_long returned for the common options and for errors:
 * 'h' prints the help and gives TOOL_EXIT_OK, TOOL_CLI_OPT_VERSION prints
 * the version and gives TOOL_EXIT_OK, ':' (missing value), '?' (unknown
 * option) and anything else print a usage error and give TOOL_EXIT_USAGE.
 * argv is the one given to getopt_long (names the option in the message). */
int tool_cli_common_option(const tool_cli *tool, int option, char *const argv[]);

/* "usage: SYNOPSIS\nHELP" on standard output. */
void tool_cli_print_help(const tool_cli *tool);
/* "NAME (libzanthe) VERSION" on standard output, VERSION from
 * overlay_version_string(). */
void tool_cli_print_version(const tool_cli *tool);

/* Opens the system log with LOG_PERROR under the tool's name, so every
 * message the library logs (it never opens the log itself) also goes to
 * standard error, as "NAME: libzanthe: ...".  The library reads no
 * environment variable: this is the switch. */
void tool_cli_verbose(const tool_cli *tool);

/* "NAME: MESSAGE", the usage line and "Try 'NAME --help' ..." on standard
 * error; returns TOOL_EXIT_USAGE. */
int tool_cli_usage_error(const tool_cli *tool, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
/* "NAME: MESSAGE" on standard error; returns TOOL_EXIT_FAILURE. */
int tool_cli_failure(const tool_cli *tool, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
/* "NAME: WHAT failed: CODE (WORDS)" on standard error, WORDS from
 * overlay_strerror(code); returns TOOL_EXIT_FAILURE. */
int tool_cli_library_failure(const tool_cli *tool, const char *what, int code);

/* Decimal number min..max, digits only.  False for anything else. */
bool tool_cli_parse_uint(const char *text, uint32_t min, uint32_t max, uint32_t *out);
/* "WIDTHxHEIGHT", each side min..max. */
bool tool_cli_parse_size(const char *text, uint32_t min, uint32_t max, uint32_t *width,
                         uint32_t *height);
/* Decimal number (fractions allowed) min..max, finite. */
bool tool_cli_parse_number(const char *text, double min, double max, double *out);

/* The parsers above with a usage error naming OPTION and the range when the
 * value is refused; true when it was taken. */
bool tool_cli_uint_arg(const tool_cli *tool, const char *option, const char *text, uint32_t min,
                       uint32_t max, uint32_t *out);
bool tool_cli_size_arg(const tool_cli *tool, const char *option, const char *text, uint32_t min,
                       uint32_t max, uint32_t *width, uint32_t *height);
bool tool_cli_number_arg(const tool_cli *tool, const char *option, const char *text, double min,
                         double max, double *out);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZANTHE_TOOL_CLI_H */
