// FAT short and long names.
#include "fname.h"

#include "global.h"

namespace {

bool isEnd(char16_t c) { return c == 0 || c == u'/' || c == u'\\'; }
bool isLower(char16_t c) { return c >= u'a' && c <= u'z'; }
bool isUpper(char16_t c) { return c >= u'A' && c <= u'Z'; }

bool forbiddenLong(char16_t c)
{
    return c < 32 || c == u':' || c == u'*' || c == u'?' || c == u'\\' || c == u'"' || c == u'<' || c == u'>' ||
           c == u'|';
}

// A byte that FAT's checkers refuse anywhere in a short name (also as the trail byte of a
// double-byte character).
bool refusedByCheckers(uint8_t b)
{
    if (b < 0x20 || b == 0x7F) return true;
    switch (b) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
        return true;
    default:
        return false;
    }
}

// A single byte that may not stand in a short name.
bool illegalShortByte(uint8_t b)
{
    if (refusedByCheckers(b)) return true;
    switch (b) {
    case '"': case '*': case '+': case ',': case '.': case '/': case ':': case ';':
    case '<': case '=': case '>': case '?': case '[': case '\\': case ']': case '|':
        return true;
    default:
        return false;
    }
}

// Converts one character (or a surrogate pair) to local bytes. Returns the byte count (1 or 2),
// or 0 when it does not convert; `units` gets the UTF-16 units consumed.
uint32_t toLocal(const char16_t* s, uint32_t avail, uint8_t* bytes, uint32_t codePage, uint32_t* units)
{
    *units = 1;
    if (s[0] < 0x80) {
        bytes[0] = (uint8_t)s[0];
        return 1;
    }
    if (s[0] >= 0xD800 && s[0] < 0xDC00 && avail > 1 && s[1] >= 0xDC00 && s[1] < 0xE000) *units = 2;
    char out[8] = {};
    const int32_t n = g_FsLib.fUniToLocal(s, *units, out, sizeof out, codePage);
    // The host's default character '?' stands for a character the code page lacks (a surrogate
    // pair may come back as two of them); a double-byte character starts with a lead byte.
    if (n <= 0 || n > 2 || (n == 1 && out[0] == '?') || (n == 2 && (uint8_t)out[0] < 0x81)) return 0;
    // A double-byte character whose trail byte is '\\' or '|' cannot stand in a short name.
    if (n == 2 && refusedByCheckers((uint8_t)out[1])) return 0;
    bytes[0] = (uint8_t)out[0];
    bytes[1] = (uint8_t)out[1];
    return (uint32_t)n;
}

// Puts one character into the short name at *pos (below `limit`); false when a double-byte
// character does not fit.
bool putChar(uint8_t* out, uint32_t* pos, uint32_t limit, const uint8_t* bytes, uint32_t n)
{
    if (n == 2) {
        if (*pos + 2 > limit) return false;
        out[(*pos)++] = bytes[0];
        out[(*pos)++] = bytes[1];
        return true;
    }
    uint8_t b = bytes[0];
    if (b >= 'a' && b <= 'z') b = (uint8_t)(b - 32);
    else if (illegalShortByte(b)) b = '_';
    out[(*pos)++] = b;
    return true;
}

// Puts the characters of name[from, to) into out[*pos, limit), passing over dots and spaces; a
// character that cannot stand in a short name becomes '_' and sets *lossy. False when a
// double-byte character did not fit before the limit.
bool putPart(const char16_t* name, uint32_t from, uint32_t to, uint8_t* out, uint32_t* pos, uint32_t limit,
             uint32_t codePage, bool* lossy)
{
    for (uint32_t i = from; i < to && *pos < limit;) {
        if (name[i] == u'.' || name[i] == u' ') {
            ++i;
            continue;
        }
        uint8_t bytes[2];
        uint32_t units = 1;
        uint32_t n = toLocal(name + i, to - i, bytes, codePage, &units);
        if (n == 0) {
            bytes[0] = '_';
            n = 1;
            *lossy = true;
        }
        if (!putChar(out, pos, limit, bytes, n)) return false;
        i += units;
    }
    return true;
}

uint32_t decimalDigits(uint32_t v)
{
    uint32_t n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

// Numeric tail after the first '~' of a base, or 0 when what follows is not digits then spaces.
uint32_t tailValue(const uint8_t* name, uint32_t tilde)
{
    uint32_t value = 0, digits = 0, i = tilde + 1;
    for (; i < 8 && name[i] >= '0' && name[i] <= '9'; ++i, ++digits) value = value * 10 + (name[i] - '0');
    for (; i < 8; ++i)
        if (name[i] != ' ') return 0;
    return digits ? value : 0;
}

uint32_t firstTilde(const uint8_t* name)
{
    for (uint32_t i = 0; i < 8; ++i)
        if (name[i] == '~') return i;
    return 8;
}

bool sameBytes(const uint8_t* a, const uint8_t* b, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

}  // namespace

uint32_t Fname_Length(const char16_t* name)
{
    uint32_t n = 0;
    while (name && !isEnd(name[n])) ++n;
    return n;
}

uint32_t Fname_Check(const char16_t* name)
{
    const uint32_t len = Fname_Length(name);
    for (uint32_t i = 0; i < len; ++i)
        if (forbiddenLong(name[i])) return 0;
    uint32_t trimmed = len;
    while (trimmed && (name[trimmed - 1] == u'.' || name[trimmed - 1] == u' ')) --trimmed;
    return trimmed;
}

uint8_t Fname_Class(const char16_t* name)
{
    uint32_t len = Fname_Length(name);
    while (len && (name[len - 1] == u'.' || name[len - 1] == u' ')) --len;
    if (len == 0) return FNAME_NONE;
    if (len > 13 || name[0] == u'.') return FNAME_LONG;
    uint32_t dot = len, dots = 0;
    for (uint32_t i = 0; i < len; ++i) {
        const char16_t c = name[i];
        if (c >= 127) return FNAME_LONG;   // DEL and beyond are kept in long entries only
        if (c == u' ' || c == u'+' || c == u'[' || c == u']' || c == u';' || c == u',' || c == u'=') return FNAME_LONG;
        if (c == u'.') {
            if (++dots > 1) return FNAME_LONG;
            dot = i;
        }
    }
    const uint32_t baseLen = dot;
    const uint32_t extLen = dot < len ? len - dot - 1 : 0;
    if (baseLen > 8 || extLen > 3) return FNAME_LONG;
    bool baseLower = false, baseUpper = false, extLower = false, extUpper = false;
    for (uint32_t i = 0; i < baseLen; ++i) {
        baseLower |= isLower(name[i]);
        baseUpper |= isUpper(name[i]);
    }
    for (uint32_t i = dot + 1; i < len; ++i) {
        extLower |= isLower(name[i]);
        extUpper |= isUpper(name[i]);
    }
    if ((baseLower && baseUpper) || (extLower && extUpper)) return FNAME_MIXED;
    if (baseLower && extLower) return FNAME_LOWER_BOTH;
    if (extLower) return FNAME_LOWER_EXT;
    if (baseLower) return FNAME_LOWER_BASE;
    return FNAME_FITS;
}

uint8_t Fname_CaseByte(uint8_t nameClass)
{
    switch (nameClass) {
    case FNAME_LOWER_BOTH: return 0x18;
    case FNAME_LOWER_EXT: return 0x10;
    case FNAME_LOWER_BASE: return 0x08;
    default: return 0;
    }
}

uint32_t Fname_LongToShort(const char16_t* name, uint8_t* out, uint32_t codePage)
{
    for (int i = 0; i < 11; ++i) out[i] = ' ';
    out[11] = 0;
    const uint32_t len = Fname_Length(name);
    const bool longName = Fname_Class(name) == FNAME_LONG;
    uint32_t start = 0;
    while (start < len && name[start] == u'.') ++start;
    uint32_t lastDot = len;
    for (uint32_t i = len; i-- > start;)
        if (name[i] == u'.') {
            lastDot = i;
            break;
        }
    bool lossy = false;
    // Base.
    uint32_t pos = 0;
    if (!putPart(name, start, lastDot, out, &pos, 8, codePage, &lossy) && (longName || lossy)) {
        out[6] = '~';
        out[7] = '1';
        pos = 8;
    }
    if (out[0] == 0xE5) out[0] = 0x05;
    // A long name, or one whose characters were replaced, gets the numeric tail ~1.
    if (longName || lossy) {
        const uint32_t extChars = lastDot < len ? len - lastDot - 1 : 0;
        if (pos >= 6 || extChars > 3) {
            out[6] = '~';
            out[7] = '1';
        } else {
            for (uint32_t i = pos; i < 6; ++i) out[i] = '~';
            out[6] = '~';
            out[7] = '1';
        }
    }
    // Extension (the tail is settled: a replaced character here changes nothing more).
    pos = 8;
    bool extLossy = false;
    if (lastDot < len) putPart(name, lastDot + 1, len, out, &pos, 11, codePage, &extLossy);
    return len;
}

bool Fname_ShortToLong(const uint8_t* shortName, uint8_t caseByte, char16_t* out, uint32_t codePage)
{
    out[0] = 0;
    if (shortName[0] == ' ') {
        FSLIB_PRINT("FSLib - Fname_ShortToLong():: Error: ShortName[0] = 0x20!\r\n");
        return false;
    }
    uint8_t name[11];
    for (int i = 0; i < 11; ++i) name[i] = shortName[i];
    if (name[0] == 0x05) name[0] = 0xE5;
    uint32_t o = 0;
    // Converts bytes [from, to) one character at a time; lower-cases A-Z when asked.
    auto convert = [&](uint32_t from, uint32_t to, bool lower, const char* warning) {
        for (uint32_t i = from; i < to;) {
            const uint32_t n = name[i] >= 0x81 ? 2 : 1;
            if (i + n > to) {
                FSLIB_PRINT(warning);
                return true;
            }
            char16_t wide[4];
            const int32_t got = n == 1 && name[i] < 0x80 ? (wide[0] = name[i], 1)
                                                         : g_FsLib.fLocalToUni((const char*)name + i, n, wide, 4, codePage);
            if (got != 1) {
                FSLIB_PRINT("FSLib - Fname_ShortToLong():: the conversion error!\r\n");
                return false;
            }
            char16_t c = wide[0];
            if (lower && c >= u'A' && c <= u'Z') c = (char16_t)(c + 32);
            out[o++] = c;
            i += n;
        }
        return true;
    };
    uint32_t baseEnd = 8;
    while (baseEnd && name[baseEnd - 1] == ' ') --baseEnd;
    uint32_t extEnd = 11;
    while (extEnd > 8 && name[extEnd - 1] == ' ') --extEnd;
    bool ok = convert(0, baseEnd, (caseByte & 0x08) != 0, "FSLib - Fname_ShortToLong():: Warning: FileName left only one byte!\r\n");
    if (ok && extEnd > 8) {
        out[o++] = u'.';
        ok = convert(8, extEnd, (caseByte & 0x10) != 0, "FSLib - Fname_ShortToLong():: Warning: ExtName left only one byte!\r\n");
    }
    out[o] = 0;
    return ok;
}

uint8_t Fname_Checksum(const uint8_t* shortName)
{
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = (uint8_t)(((sum & 1) << 7) + (sum >> 1) + shortName[i]);
    return sum;
}

bool Fname_Tail(const uint8_t* existing, uint8_t* candidate, T_FNAME_TAIL* state)
{
    const uint32_t tilde = firstTilde(candidate);
    bool collides = sameBytes(existing, candidate, 11);
    uint32_t seen = collides ? state->Num : 0;
    if (!collides && tilde < 8 && existing[tilde] == '~' && sameBytes(existing, candidate, tilde) &&
        sameBytes(existing + 8, candidate + 8, 3)) {
        // A name of the candidate's form: remember its tail; it collides when the numbers match.
        seen = tailValue(existing, tilde);
        collides = seen != 0 && seen == state->Num;
    }
    if (seen) {
        if (state->Min == 0 || seen < state->Min) state->Min = seen;
        if (seen > state->Max) state->Max = seen;
    }
    if (!collides) return false;
    state->Num = state->Min >= 2 ? state->Min - 1 : state->Max + 1;
    // Place '~' and the digits: at the first '~', or after the last base character (at most
    // position 6), moved left so the digits end by position 7; spaces fill the rest.
    const uint32_t digits = decimalDigits(state->Num);
    uint32_t at = tilde;
    if (at >= 8) {
        at = 8;
        while (at && candidate[at - 1] == ' ') --at;
        if (at > 6) at = 6;
    }
    if (at + 1 + digits > 8) at = 7 - digits;
    candidate[at] = '~';
    uint32_t v = state->Num;
    for (uint32_t i = digits; i > 0; --i) {
        candidate[at + i] = (uint8_t)('0' + v % 10);
        v /= 10;
    }
    for (uint32_t i = at + 1 + digits; i < 8; ++i) candidate[i] = ' ';
    return true;
}

int32_t Fname_CompareNoCase(const char16_t* name, const char16_t* stored, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        const char16_t a = isEnd(name[i]) ? 0 : name[i];
        const char16_t b = isEnd(stored[i]) ? 0 : stored[i];
        const char16_t ua = isLower(a) ? (char16_t)(a - 32) : a;
        const char16_t ub = isLower(b) ? (char16_t)(b - 32) : b;
        if (ua != ub) return ua < ub ? -1 : 1;
        if (a == 0) return 0;
    }
    return 0;
}
