/*
 * libphrasemill: expansion of text modifiers (the time, the date, ...).
 *
 * Syntax: see phrasemill/MODIFIERS.md.  '%' conversions are those of
 * strftime for the given time; '#' modifiers are the camera's own.  A sequence
 * that is not known stays as written.
 */
#ifndef PHRASEMILL_H
#define PHRASEMILL_H

#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes of a template read at most (a text field may fill all 512). */
enum { PHRASEMILL_MAX_TEMPLATE = 512 };

typedef struct phrasemill_context {
    uint8_t reserved[112];
    /* 1: expand times in the local time zone (the default); 0: in UTC. */
    int32_t local_time;
    /* Private state of the library follows. */
} phrasemill_context;

/* `config` must be null.  Returns a context, or null when none can be made. */
phrasemill_context *phrasemill_init(const void *config);

/*
 * Writes the expansion of `text_template` (at most PHRASEMILL_MAX_TEMPLATE
 * bytes of it are read) for `time` (as gettimeofday fills it; null means
 * now) into `dest`: at most `size` bytes, always zero-terminated when `size`
 * is not 0; a cut never splits a UTF-8 sequence.  Returns the length written (without the
 * terminator), or -1 when an argument is null.
 */
int32_t formatstring(char *dest, size_t size, const char *text_template,
                     phrasemill_context *context, const struct timeval *time);

/* Releases a context; null does nothing. */
void phrasemill_exit(phrasemill_context *context);

#ifdef __cplusplus
}
#endif

#endif /* PHRASEMILL_H */
