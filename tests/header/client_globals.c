/* A client's own globals named as the library's exports.  Deliberately
 * written without zanthe.h, as a program that never heard of the library's
 * names would be. */
#include "client_globals.h"

#include <stdbool.h>
#include <string.h>

int32_t fds[16];
uint8_t channel_is_input[16];
uint32_t static_palette[16];

static int settings_calls;

/* The client's own settings reader: a library that reached it would take
 * no settings file (false) and would count here. */
bool is_file_parsable(const char *path) {
    (void)path;
    ++settings_calls;
    return false;
}

bool parse_json(const char *path, void *settings, const char *hwid) {
    (void)path;
    (void)settings;
    (void)hwid;
    ++settings_calls;
    return false;
}

void client_globals_fill(void) {
    memset(fds, 0, sizeof fds);
    memset(channel_is_input, 1, sizeof channel_is_input);
    memset(static_palette, 0, sizeof static_palette);
    settings_calls = 0;
}

int client_globals_untouched(void) {
    for (int i = 0; i < 16; ++i) {
        if (fds[i] != 0 || channel_is_input[i] != 1 || static_palette[i] != 0) {
            return 0;
        }
    }
    return 1;
}

int client_settings_calls(void) {
    return settings_calls;
}
