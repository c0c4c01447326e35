// Code-page services of the storage libraries (host table slots 4 and 5): UTF-16 to and from the
// narrow code page of a volume. Selector 2 is code page 950 (traditional Chinese); every other
// selector code page 936 (simplified Chinese). The code page is always named explicitly, never the
// thread's or the system's ANSI code page, so names come out the same whatever the locale.
#pragma once

#include <cstdint>

// Converts `len` UTF-16 units into at most `cap` bytes. Returns the bytes produced, or, with no
// output and capacity 0, the bytes needed; negative when the text does not convert or does not fit.
// With an output and a capacity, a negative result writes 0 into the first byte and a result below
// the capacity writes 0 after the text.
int32_t Fwl_UnicodeToLocal(const char16_t* uni, uint32_t len, char* out, uint32_t cap, uint32_t codePage);
// The same from `len` narrow bytes to at most `cap` UTF-16 units.
int32_t Fwl_LocalToUnicode(const char* local, uint32_t len, char16_t* out, uint32_t cap, uint32_t codePage);

// The Windows code page behind a selector (936 or 950).
uint32_t Fwl_CodePageOf(uint32_t selector);
