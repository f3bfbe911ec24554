/*
 * libstowbank: the camera's hardware-parameter store.
 *
 * This build keeps the parameters in a text file of "KEY=VALUE" lines
 * (blank lines and lines starting with '#' are skipped; the first line of a
 * key wins).  The file is "/etc/stowbank/parameters", or the path named by the
 * environment variable STOWBANK_PARAMETERS when that is set and not empty.
 */
#ifndef STOWBANK_H
#define STOWBANK_H

#ifdef __cplusplus
extern "C" {
#endif

/* Default location of the parameter file. */
#define STOWBANK_DEFAULT_PATH "/etc/stowbank/parameters"
/* Environment variable that names another parameter file. */
#define STOWBANK_PATH_VARIABLE "STOWBANK_PARAMETERS"

/*
 * Returns the value of `key` as a zero-terminated heap string that the caller
 * releases with free(), or null when the key is unknown or the store cannot
 * be read.  `reserved` must be null.
 */
char *stowbank_get_single(const char *key, const char *reserved);

#ifdef __cplusplus
}
#endif

#endif /* STOWBANK_H */
