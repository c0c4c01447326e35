// Wide string (object type 4): UTF-16 characters stored inline after the record.
#pragma once

#include <cstdint>

#include "object.h"

struct T_STRING {
    uint32_t ObjType;         // 4
    T_fObjDestroy Destroy;    // String_Free
    uint16_t Capacity;        // characters, terminator included
    uint32_t Length;          // characters, terminator included
    char16_t* Chars;          // points at the inline characters
};

constexpr uint32_t STRING_NOT_FOUND = 0x80000000u;

// Capacity and length n + 1, characters zeroed.
T_STRING* String_New(uint32_t n);
T_STRING* String_FromWide(const char16_t* chars, uint32_t n);
// Converted with the host's fLocalToUni (length asked first).
T_STRING* String_FromLocal(const char* text, uint32_t codePage);
// A copy with room for 32 more characters.
T_STRING* String_Grow(const T_STRING* s);
// directory + "\" + name (no second backslash; the root path "\" alone gives the name).
T_STRING* String_JoinPath(const T_STRING* directory, const char16_t* name, uint32_t nameLen);
uint32_t String_Length(const T_STRING* s);
char16_t* String_Chars(const T_STRING* s);
void String_Trim(T_STRING* s);
void String_Free(void* s);

// Character routines.
char16_t Wchar_ToUpperAscii(char16_t c);
uint32_t Wchar_Find(const char16_t* s, uint32_t n, char16_t c);
uint32_t Char_Find(const char* s, uint32_t n, char c);
// Code-unit compare of up to count characters (stops after a 0); none sorts first.
int32_t Wchar_Compare(const char16_t* a, const char16_t* b, uint32_t count);
// Characters up to the terminator.
uint32_t Wchar_Length(const char16_t* s);
