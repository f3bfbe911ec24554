// zanthectl: the overlay registry at a shell.  Reads the shared table
// (status, list, show, caps) and drives it through the public calls (text,
// image, unhide, hide, move, rm, stream, init, deinit).
//
// Exit codes: 0 done, 1 the library (or the table) refused, 2 usage.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.hpp"
#include "tool_cli.h"
#include "zanthe.h"

namespace zanthectl {

namespace {

// The second member says whether the option takes a value: --json stands alone, while an entry
// such as {"channel", true} is followed by one. Both constants are shared by several commands
// below, so changing one changes every command that lists it.
constexpr OptionDef kJson{"json", false};
constexpr OptionDef kInPlace{"in-place", false};

// Options for putting an overlay somewhere, shared by text and image. image uses the list as it
// stands and text extends it, so an entry added here reaches both commands and belongs in both
// help texts. It must stay defined above kCommands: objects in one source file are initialised
// from top to bottom, and kCommands copies this list while it is being built.
const std::vector<OptionDef> kPlacement = {
    {"channel", true},     {"stream", true},  {"source", false}, {"at", true},
    {"normalised", false}, {"pixels", false}, {"anchor", true},  {"priority", true},
    {"visible", false},    {"handle", true}};

// Joins two option lists. Both come in by value, so the insert grows a private copy and kPlacement
// keeps its own entries for image, which uses it further down the same table.
std::vector<OptionDef> with(std::vector<OptionDef> definitions, std::vector<OptionDef> more) {
    definitions.insert(definitions.end(), more.begin(), more.end());
    return definitions;
}

// Shown by --help, by help without a command and by help with an unknown name. It is written by
// hand and not built from kCommands, so a command added or renamed there has to be changed here
// too.
const char kToolHelp[] =
    "The overlay registry of the camera at a shell: reads the shared table and\n"
    "drives it through the library's public calls.\n"
    "\n"
    "Reading (each takes --json):\n"
    "  status          table, versions, slots, handle arrays, stream tables, lock\n"
    "  list            every overlay, one a line\n"
    "  show HANDLE     every field of one overlay\n"
    "  caps            the platform's capabilities\n"
    "Driving:\n"
    "  text TEXT       place a text (prints its handle); --handle H changes one;\n"
    "                  --source --follow keeps a clock on the source picture ticking\n"
    "  image PATH      place a picture in streams (prints its handle); --handle H\n"
    "                  changes one\n"
    "  unhide HANDLE   make an overlay visible\n"
    "  hide HANDLE     hide an overlay\n"
    "  move HANDLE X,Y move an overlay\n"
    "  rm HANDLE       destroy an overlay\n"
    "  stream add|clear STREAM   make or remove a stream's table\n"
    "  init            set the library up: a fresh, empty table\n"
    "  deinit          remove every table\n"
    "\n"
    "Every command takes, before or after it:\n"
    "  -v, --verbose   also show the library's messages (from the system log) on\n"
    "                  standard error\n"
    "  -h, --help      show the command's help\n"
    "\"zanthectl COMMAND --help\" tells more about one command.\n"
    "Exit codes: 0 done, 1 refused (the library's code and meaning are printed,\n"
    "with what went wrong when the tool can tell), 2 usage.\n";

// Each entry holds the name, the synopsis without the program name, the help text, the options,
// the fewest and most operands, and the function to run. main() does the parsing and operand
// counting from these values, so a run function is entered only with a count inside its range.
// text and image accept 0 operands because --handle H may come without TEXT or PATH; their maximum
// of 1 means a text with spaces must reach the tool as one quoted argument. The options help and
// verbose are not listed, since main() adds them to each command.
const std::vector<Command> kCommands = {
    {"status",
     "[--json]",
     "The shared table: whether it exists, table_version, slots used of 100, the\n"
     "places filled in each channel's handle arrays, every stream table with its\n"
     "stream_version, and whether the table lock is held, and by which process.\n"
     "Exits with 1 when there is no table.\n"
     "  --json  as a JSON object\n",
     {kJson},
     0,
     0,
     run_status},
    {"list",
     "[--json]",
     "Every overlay in the table: handle, type, channel, stream (all: every stream\n"
     "of the channel), on the source picture, visible, priority, position (pixels,\n"
     "or percent of the picture), size, and its text or picture file.\n"
     "  --json  as a JSON array\n",
     {kJson},
     0,
     0,
     run_list},
    {"show",
     "HANDLE [--json]",
     "Every field of the overlay with this handle (1..100).\n"
     "  --json  as a JSON object\n",
     {kJson},
     1,
     1,
     run_show},
    {"caps",
     "[--json]",
     "The capabilities the library reports on this camera: slots, font size\n"
     "limits, picture limits, formats.\n"
     "  --json  as a JSON object\n",
     {kJson},
     0,
     0,
     run_caps},
    {"text", "[OPTIONS] TEXT, or --handle H [OPTIONS] [TEXT]",
     "Places a text and prints its handle.  % and # sequences (such as %H:%M:%S)\n"
     "are expanded when it is drawn.\n"
     "  --channel N      video channel 0..15 (default 0)\n"
     "  --stream N       stream number, or all (default all)\n"
     "  --source         on the channel's source picture (drawn at once)\n"
     "  --at X,Y         position in pixels (default 0,0)\n"
     "  --normalised     --at gives fractions 0..1 of the picture\n"
     "  --pixels         --at gives pixels (what a new text takes without\n"
     "                   --normalised; with --handle the text keeps its kind)\n"
     "  --anchor AX,AY   point of the text placed there, fractions of its size\n"
     "  --font-size N    font size in pixels (default 48; --size N also works)\n"
     "  --scaled         font size scaled to each stream's picture\n"
     "  --colors G,O,B   glyph, outline and box colour: 0..6 or black, white, red,\n"
     "                   none, shade, grey (default white,black,none)\n"
     "  --scroll SPEED   scroll sideways; needs a position in fractions (--normalised)\n"
     "  --priority P     higher first when places are short (default 0)\n"
     "  --visible        show it at once\n"
     "  --handle H       change text H instead: the options given replace its own,\n"
     "                   and without TEXT it keeps its words\n"
     "  --in-place       with --handle: move in place\n"
     "  --follow         with --source: stay and draw the text again whenever its\n"
     "                   time changes (each second for %S, each minute for %M, ...),\n"
     "                   until Ctrl-C\n"
     "The encoder expands a stream text's modifiers for every frame.  A text on\n"
     "the source picture is drawn once, by the call that makes it: its time stays\n"
     "as it was then unless a process draws it again, which --follow does (in\n"
     "place, only when the expansion changed).  Without --follow such a text gets\n"
     "a warning.\n",
     with(kPlacement, {{"font-size", true},
                       {"size", true},
                       {"scaled", false},
                       {"colors", true},
                       {"scroll", true},
                       {"follow", false},
                       kInPlace}),
     0, 1, run_text},
    {"image", "[OPTIONS] PATH, or --handle H [OPTIONS] [PATH]",
     "Places a picture (an overlay image file, see png2ovl) and prints its handle.\n"
     "Each stream draws it at its own size, so it goes into streams (--stream N,\n"
     "or all), never on the source picture.\n"
     "  --channel N, --stream N, --at X,Y, --normalised, --pixels, --anchor AX,AY,\n"
     "  --priority P, --visible   as for text\n"
     "  --handle H       change picture H instead (another file, or a new place;\n"
     "                   without PATH it keeps its file)\n",
     kPlacement, 0, 1, run_image},
    {"unhide",
     "HANDLE [--in-place]",
     "Makes an overlay visible.\n"
     "  --in-place  change no version: the encoder sees it with its next refresh\n",
     {kInPlace},
     1,
     1,
     run_unhide},
    {"hide",
     "HANDLE [--in-place]",
     "Hides an overlay.\n"
     "  --in-place  change no version: the encoder sees it with its next refresh\n",
     {kInPlace},
     1,
     1,
     run_hide},
    {"move",
     "HANDLE X,Y [--normalised|--pixels] [--anchor AX,AY] [--in-place]",
     "Moves a text, picture or raw overlay to X,Y, in the kind of position it has:\n"
     "fractions 0..1 of the picture for one placed in fractions, else pixels.\n"
     "  --normalised    X,Y are fractions 0..1 of the picture\n"
     "  --pixels        X,Y are pixels\n"
     "  --anchor AX,AY  point of the overlay placed there, fractions of its size\n"
     "  --in-place      texts: also queue the position in their position history\n",
     {{"normalised", false}, {"pixels", false}, {"anchor", true}, kInPlace},
     2,
     2,
     run_move},
    {"rm", "HANDLE", "Destroys an overlay, with its driver overlay.\n", {}, 1, 1, run_rm},
    {"stream",
     "add|clear STREAM",
     "add: makes the table of a stream that shows stream overlays (after init;\n"
     "refused when the stream has one).\n"
     "clear: removes it.\n",
     {},
     2,
     2,
     run_stream},
    {"init",
     "[--input CHANNELS]",
     "Sets the library up: destroys every overlay of the table there is, removes\n"
     "every table and makes a fresh, empty one.  Changes nothing while one of\n"
     "those overlays has a driver overlay and the camera device does not open.\n"
     "  --input CHANNELS  input channels, such as 0,2\n",
     {{"input", true}},
     0,
     0,
     run_init},
    {"deinit",
     "",
     "Destroys every overlay of the table and removes the main table and every\n"
     "stream table.  Changes nothing while one of those overlays has a driver\n"
     "overlay and the camera device does not open.\n",
     {},
     0,
     0,
     run_deinit},
};

const tool_cli kTool = {
    "zanthectl", "zanthectl [--help] [--version] [--verbose] COMMAND [ARGUMENTS]", kToolHelp};

// The command being run: its usage line goes with usage errors.
std::string current_synopsis = kTool.synopsis;

// The returned struct keeps bare pointers into `synopsis` and `command`, so it is usable only
// while both live and the string is not changed. That is why the caller passes in a named string:
// one built inside this function would be gone before the help was printed.
tool_cli command_tool(const Command &command, const std::string &synopsis) {
    return {"zanthectl", synopsis.c_str(), command.help};
}

// Builds the full usage line, for example "zanthectl rm HANDLE" for rm. The test for an empty
// synopsis keeps deinit, which takes nothing, from ending in a stray space.
std::string synopsis_of(const Command &command) {
    std::string synopsis = std::string("zanthectl ") + command.name;
    if (command.synopsis[0] != '\0') {
        synopsis += std::string(" ") + command.synopsis;
    }
    return synopsis;
}

}  // namespace

// Hands out the table itself, not a copy. Code in another source file should not call this while
// its own globals are being initialised, because the order between files is not fixed and the
// table may not be built yet.
const std::vector<Command> &commands() {
    return kCommands;
}

// The struct is made afresh on each call because current_synopsis is reassigned once a command is
// chosen, and a c_str() pointer kept from before would no longer be valid. The message goes
// through "%s" since it can quote what the user typed, where a sequence like %H would otherwise be
// read as a format.
int usage_error(const std::string &message) {
    const tool_cli tool = {kTool.name, current_synopsis.c_str(), ""};
    return tool_cli_usage_error(&tool, "%s", message.c_str());
}

// `call` names the library call that was refused and `code` is what it returned. The result is
// meant to be passed on as the command's return value, which becomes the exit code.
int refused(const std::string &call, int code) {
    return tool_cli_library_failure(&kTool, call.c_str(), code);
}

// For failures that have no library code to explain. As in usage_error(), "%s" keeps percent signs
// in the message literal.
int failed(const std::string &message) {
    return tool_cli_failure(&kTool, "%s", message.c_str());
}

// Settles the leading -v, then the words that are not commands (--help, --version, help), then
// looks the first word up in kCommands. Being inside the namespace, this is an ordinary function;
// the program's real entry point below forwards to it.
int main(int argc, char **argv) {
    // -v/--verbose may come before the command, as with every tool.
    int first_index = 1;
    // Only these two spellings are skipped. With "-v -v list" first_index ends at 3, the place of
    // "list"; another option in front, as in "--json list", stops the loop and is reported at the
    // end as unknown.
    while (first_index < argc && (std::strcmp(argv[first_index], "-v") == 0 ||
                                  std::strcmp(argv[first_index], "--verbose") == 0)) {
        tool_cli_verbose(&kTool);
        ++first_index;
    }
    // Also catches a line holding nothing but -v, and guards the read of argv[first_index] below.
    if (first_index >= argc) {
        return usage_error("a command is needed");
    }
    const std::string first = argv[first_index];
    const int rest = first_index + 1;
    if (first == "--help" || first == "-h") {
        tool_cli_print_help(&kTool);
        return kExitOk;
    }
    if (first == "--version") {
        tool_cli_print_version(&kTool);
        return kExitOk;
    }
    // Here argc - rest is the number of words after "help": 0 for the general help, 1 for one
    // command's. With two or more the branch is skipped, and as kCommands has no "help" entry the
    // line ends as an unknown command.
    if (first == "help" && argc - rest <= 1) {
        for (const Command &command : kCommands) {
            if (argc - rest == 1 && command.name == std::string(argv[rest])) {
                // Kept in a named variable because the struct on the next line points into it.
                const std::string synopsis = synopsis_of(command);
                const tool_cli tool = command_tool(command, synopsis);
                tool_cli_print_help(&tool);
                return kExitOk;
            }
        }
        // Reached by plain "help" and by "help" with an unmatched name. Both get the general help,
        // but the second also ends as a usage error. argv[rest] is read only in that second case,
        // where the word is known to exist.
        tool_cli_print_help(&kTool);
        return argc == rest ? kExitOk
                            : usage_error("no command \"" + std::string(argv[rest]) + "\"");
    }
    for (const Command &command : kCommands) {
        if (first != command.name) {
            continue;
        }
        // Set before parsing, so that errors from the parser, from the operand count and from the
        // command itself show this command's usage line instead of the tool's general one.
        current_synopsis = synopsis_of(command);
        // A copy, since the table is const and the two common options are added for this run only.
        std::vector<OptionDef> definitions = command.options;
        definitions.push_back({"help", false});
        definitions.push_back({"verbose", false});
        std::vector<std::string> args(argv + rest, argv + argc);
        // The definitions hold long names only, so the short forms are translated before parse()
        // sees them. Only whole words match; a joined form such as "-vh" is left alone.
        for (std::string &arg : args) {
            if (arg == "-h") {
                arg = "--help";
            } else if (arg == "-v") {
                arg = "--verbose";
            }
        }
        Arguments arguments;
        if (!arguments.parse(args, definitions)) {
            return usage_error(first + ": " + arguments.error());
        }
        // Done before the command runs, so that messages from its library calls are covered. With
        // "-v list -v" tool_cli_verbose() is called a second time, so it has to accept being
        // repeated.
        if (arguments.has("verbose")) {
            tool_cli_verbose(&kTool);
        }
        // Tested before the operand count, so "show --help" works without a HANDLE. A parse
        // failure still comes first.
        if (arguments.has("help")) {
            const tool_cli tool = command_tool(command, current_synopsis);
            tool_cli_print_help(&tool);
            return kExitOk;
        }
        // Both limits are inclusive. move has 2 and 2, so one operand is reported as missing and
        // three as too many; text has 0 and 1, so only a second operand is refused.
        const size_t count = arguments.operands().size();
        if (count < command.min_operands || count > command.max_operands) {
            return usage_error(
                first + ": " +
                (count < command.min_operands ? "missing operand" : "too many operands"));
        }
        // The command's return value becomes the exit code of the process.
        return command.run(arguments);
    }
    // Reached only when no command matched; the split just picks the fitting wording. An empty
    // first argument is fine here: compare() at position 0 of an empty string is allowed, finds no
    // dash, and the word is reported as an unknown command.
    if (first.compare(0, 1, "-") == 0) {
        return usage_error("unknown option '" + first + "'");
    }
    return usage_error("unknown command \"" + first + "\"");
}

}  // namespace zanthectl

int main(int argc, char **argv) {
    return zanthectl::main(argc, argv);
}
