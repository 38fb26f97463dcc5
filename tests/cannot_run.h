// A test that cannot run here says so: under CI=true it fails, elsewhere it
// shows as skipped, never as passed.
#ifndef LUMENAR_TESTS_CANNOT_RUN_H
#define LUMENAR_TESTS_CANNOT_RUN_H

#include <stdlib.h>
#include <string.h>

inline bool RunningInCi()
{
    const char *ci = getenv("CI");
    return ci && strcmp(ci, "true") == 0;
}

// Ends the current test; use it in the test's own body.
#define CANNOT_RUN(why)                                 \
    do {                                                \
        if (RunningInCi())                              \
            FAIL() << "cannot run under CI: " << why;   \
        GTEST_SKIP() << why;                            \
    } while (0)

#endif
