// Wide string (type 4) and character helpers.
#include "string.h"

#include "global.h"

T_STRING* String_New(uint32_t n)
{
    // Capacity is 16 bits wide: n = 0xFFFE gives 0xFFFF, while one more would wrap to 0.
    if (n >= 0xFFFFu) return nullptr;
    T_STRING* s = (T_STRING*)FSLIB_ALLOC(sizeof(T_STRING) + (n + 1) * sizeof(char16_t));
    if (!s) return nullptr;
    s->ObjType = OBJ_STRING;
    s->Destroy = String_Free;
    s->Capacity = (uint16_t)(n + 1);
    s->Length = n + 1;
    // The characters share the record's block, so one free releases both. A bytewise copy of the
    // record would still point into the old block.
    s->Chars = (char16_t*)(s + 1);
    return s;
}

T_STRING* String_FromWide(const char16_t* chars, uint32_t n)
{
    T_STRING* s = String_New(n);
    // Copies exactly n characters without looking for a terminator; the zero-filled last character
    // supplies it. Null `chars` leaves the string blank with the same capacity.
    if (s && chars) g_FsLib.fMemCpy(s->Chars, chars, n * sizeof(char16_t));
    return s;
}

T_STRING* String_FromLocal(const char* text, uint32_t codePage)
{
    if (!text) return nullptr;
    uint32_t len = 0;
    while (text[len]) ++len;
    const int32_t need = g_FsLib.fLocalToUni(text, len, nullptr, 0, codePage);
    if (need < 0) return nullptr;
    T_STRING* s = String_New((uint32_t)need);
    if (!s) return nullptr;
    // The second call gets the measured size plus the terminator's place. A need of 0 skips it and
    // yields an empty string rather than a failure.
    const int32_t got = need ? g_FsLib.fLocalToUni(text, len, s->Chars, (uint32_t)need + 1, codePage) : 0;
    if (got < 0) {
        String_Free(s);
        return nullptr;
    }
    s->Chars[need] = 0;
    return s;
}

T_STRING* String_Grow(const T_STRING* s)
{
    if (!s) return nullptr;
    // Capacity counts the terminator and String_New adds it again, hence the minus 1: 11 becomes
    // 43. Capacities from 65504 up fail on the 16-bit limit. The source string stays with the
    // caller.
    T_STRING* grown = String_New(s->Capacity - 1u + 32u);
    if (!grown) return nullptr;
    g_FsLib.fMemCpy(grown->Chars, s->Chars, s->Capacity * sizeof(char16_t));
    grown->Length = s->Length;
    return grown;
}

T_STRING* String_JoinPath(const T_STRING* directory, const char16_t* name, uint32_t nameLen)
{
    const uint32_t dirLen = String_Length(directory);
    const char16_t* dir = directory ? directory->Chars : nullptr;
    if (dirLen == 1 && dir[0] == u'\\') return String_FromWide(name, nameLen);
    // An empty or null directory still gets a separator, so "B" becomes "\B". "\A" and "B" take 2
    // + 1 + 1 characters for "\A\B".
    const bool sep = dirLen == 0 || dir[dirLen - 1] != u'\\';
    T_STRING* s = String_New(dirLen + (sep ? 1 : 0) + nameLen);
    if (!s) return nullptr;
    if (dirLen) g_FsLib.fMemCpy(s->Chars, dir, dirLen * sizeof(char16_t));
    if (sep) s->Chars[dirLen] = u'\\';
    g_FsLib.fMemCpy(s->Chars + dirLen + (sep ? 1 : 0), name, nameLen * sizeof(char16_t));
    return s;
}

uint32_t String_Length(const T_STRING* s)
{
    if (!s) return 0;
    // Capacity bounds the scan, so a buffer filled without a terminator still ends it.
    uint32_t n = 0;
    while (n < s->Capacity && s->Chars[n]) ++n;
    return n;
}

char16_t* String_Chars(const T_STRING* s) { return s ? s->Chars : nullptr; }

void String_Trim(T_STRING* s)
{
    if (!s) return;
    // String_New sets Length to the whole buffer; this shrinks it to the text plus terminator
    // after a shorter write. The clamp below covers a buffer with no terminator.
    s->Length = String_Length(s) + 1;
    if (s->Length > s->Capacity) s->Length = s->Capacity;
}

void String_Free(void* s)
{
    if (s) FSLIB_FREE(s);
}

char16_t Wchar_ToUpperAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? (char16_t)(c - 32) : c; }

uint32_t Wchar_Find(const char16_t* s, uint32_t n, char16_t c)
{
    // A 0 character doesn't stop the search; only n does. A null string counts as not found.
    for (uint32_t i = 0; s && i < n; ++i)
        if (s[i] == c) return i;
    return STRING_NOT_FOUND;
}

uint32_t Char_Find(const char* s, uint32_t n, char c)
{
    for (uint32_t i = 0; s && i < n; ++i)
        if (s[i] == c) return i;
    return STRING_NOT_FOUND;
}

int32_t Wchar_Compare(const char16_t* a, const char16_t* b, uint32_t count)
{
    // Two null pointers compare equal, and a single null one sorts before any string.
    if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
    for (uint32_t i = 0; i < count; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        // Both characters are equal here, so a 0 ends both strings and whatever follows is
        // ignored.
        if (a[i] == 0) break;
    }
    return 0;
}

uint32_t Wchar_Length(const char16_t* s)
{
    uint32_t n = 0;
    while (s && s[n]) ++n;
    return n;
}
