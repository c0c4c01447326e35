/*
 * Hands out the library's fixed version, 4.0.31, through three pointers.
 */
#include "dunvex.h"

DUNVEX_API void TV_GetVersion(unsigned int* major, unsigned int* minor, unsigned int* build) {
    if (major == nullptr || minor == nullptr || build == nullptr) return;
    *major = 4;
    *minor = 0;
    *build = 31;
}
