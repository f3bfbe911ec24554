// Parameter store backed by a "KEY=VALUE" text file (see stowbank.h).
#include "stowbank.h"

#include <stdio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Runs when the unique_ptr holding the file goes out of scope; unique_ptr skips it for a null
// pointer, so a failed fopen closes nothing.
struct FileCloser {
    void operator()(FILE *file) const { std::fclose(file); }
};

const char *store_path() {
    const char *path = std::getenv(STOWBANK_PATH_VARIABLE);
    return (path != nullptr && path[0] != '\0') ? path : STOWBANK_DEFAULT_PATH;
}

// Strips the line end and trailing blanks.
void trim_end(char *text) {
    size_t length = std::strlen(text);
    // The length test comes first so that an entirely blank line does not read before its start.
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                          text[length - 1] == ' ' || text[length - 1] == '\t')) {
        text[--length] = '\0';
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) char *stowbank_get_single(const char *key,
                                                                            const char *reserved) {
    if (key == nullptr || key[0] == '\0' || reserved != nullptr) {
        return nullptr;
    }
    std::unique_ptr<FILE, FileCloser> file(std::fopen(store_path(), "re"));
    if (!file) {
        return nullptr;
    }
    const size_t key_length = std::strlen(key);
    char *line = nullptr;
    size_t capacity = 0;
    char *value = nullptr;
    while (getline(&line, &capacity, file.get()) >= 0) {
        // The '=' test makes the key match whole: AB does not match "ABC=1".
        if (line[0] != '#' && std::strncmp(line, key, key_length) == 0 && line[key_length] == '=') {
            // '=' is not trimmed, so "KEY=" followed by blanks yields an empty string, not null.
            trim_end(line);
            value = strdup(line + key_length + 1);
            break;
        }
    }
    // getline allocated this buffer; value is a separate strdup copy and outlives it.
    std::free(line);
    return value;
}
