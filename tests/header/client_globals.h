/* Globals of a client program that happen to carry the names of the
 * library's exported data and settings helpers.  They are the client's own:
 * the library neither reads nor writes them, nor calls these functions. */
#ifndef CLIENT_GLOBALS_H
#define CLIENT_GLOBALS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Fills the client's globals with values the library must never take for
 * its own: descriptor 0 (standard input) everywhere, every channel an
 * input, a palette of zeros. */
void client_globals_fill(void);
/* True while every global still holds what client_globals_fill wrote. */
int client_globals_untouched(void);
/* Calls of the client's parse_json and is_file_parsable since the fill. */
int client_settings_calls(void);

#ifdef __cplusplus
}
#endif

#endif
