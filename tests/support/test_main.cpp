// Test programs run only inside the isolation of tests/support/isolate.sh:
// they create and remove shared-memory objects and write the settings
// directory, which must never be the machine's own.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

int main(int argc, char **argv) {
    const char *isolated = std::getenv("ZANTHE_TEST_ISOLATED");
    if (isolated == nullptr || std::strcmp(isolated, "1") != 0) {
        std::fprintf(stderr,
                     "%s: refusing to run outside tests/support/isolate.sh "
                     "(use ctest, or: tests/support/isolate.sh %s)\n",
                     argv[0], argv[0]);
        return 2;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// glibc's tzset keeps its state under a lock of its own, which
// ThreadSanitizer does not see: texts expanded in several threads at once
// (the time modifiers) would be reported without this.
extern "C" const char *__tsan_default_suppressions() {
    return "race:tzset_internal\n";
}
