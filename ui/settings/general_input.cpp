/*
 * Holds two sets of input rules: filters that repair an edit's text after a change, and a final
 * check over all fields together. The filters touch no control; they return the new text with a
 * selection, or an unchanged result. FilterPrefix and FilterMac repair one character per call, so
 * a text with several wrong ones settles as each result is filtered again. Validate tests the
 * characters of MAC and serial fields itself and does not count on the filters having run.
 */
#include "general_input.h"

#include <cwctype>

#include "resource.h"
#include "lang.h"
#include "text_convert.h"

namespace general_input {

namespace {

bool IsHexDigit(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F'); }
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
bool IsUpperOrDigit(wchar_t c) { return IsDigit(c) || (c >= L'A' && c <= L'Z'); }
bool IsLowerLetter(wchar_t c) { return c >= L'a' && c <= L'z'; }

FilterResult Changed(CString text, int selStart, int selEnd) {
    FilterResult r;
    r.changed = true;
    r.text = std::move(text);
    r.selStart = selStart;
    r.selEnd = selEnd;
    return r;
}

// Removes a last character that fails the test.
FilterResult DropBadLast(FilterResult r, const CString& text, bool (*good)(wchar_t)) {
    // Continues from an earlier step's text if that step changed anything, and carries its message
    // over below. Just the last character is tested: as digits, "12G" becomes "12", but "1G2"
    // stays.
    const CString& now = r.changed ? r.text : text;
    if (now.empty() || good(now.back())) return r;
    CString cut = now.Left(now.GetLength() - 1);
    const int end = cut.GetLength();
    FilterResult out = Changed(std::move(cut), end, end);
    out.message = r.message;
    return out;
}

int Decimal(const CString& text) { return text::ParseDecimal(text); }

// An empty text passes, so callers that need content must check the length first, as Validate
// does.
bool AllOf(const CString& text, bool (*good)(wchar_t)) {
    for (wchar_t c : text)
        if (!good(c)) return false;
    return true;
}

bool IsAlnum(wchar_t c) { return IsUpperOrDigit(c) || IsLowerLetter(c); }

CString Upper(CString s) { return s.MakeUpper(); }

}  // namespace

FilterResult FilterHex(const CString& text, int maxChars, const wchar_t* tooLongMessage) {
    FilterResult r;
    // Both steps can act in one call: with maxChars 2, "1G5" is cut to "1G" and then to "1", with
    // the caret at 1 and the length message kept.
    if (text.GetLength() > maxChars) {
        r = Changed(text.Left(maxChars), maxChars, maxChars);
        if (tooLongMessage) r.message = tooLongMessage;
    }
    return DropBadLast(std::move(r), text, IsHexDigit);
}

FilterResult FilterLength(const CString& text, int maxChars) {
    if (text.GetLength() <= maxChars) return {};
    CString cut = text::Cut(text, size_t(maxChars));
    const int end = cut.GetLength();
    return Changed(std::move(cut), end, end);
}

FilterResult FilterDigits(const CString& text) { return DropBadLast({}, text, IsDigit); }

FilterResult FilterPrefix(const CString& text) {
    CString fixed = text;
    for (int i = 0; i < fixed.GetLength(); ++i) {
        wchar_t& c = fixed[size_t(i)];
        if (IsUpperOrDigit(c)) continue;
        // Returning at the first repair leaves one place to select. "aB-" becomes "AB-" with the
        // caret at 1; filtering that gives "AB0" with the 0 selected, so the next key typed
        // replaces it.
        if (IsLowerLetter(c)) {
            c = wchar_t(std::towupper(c));
            return Changed(std::move(fixed), i + 1, i + 1);
        }
        c = L'0';
        return Changed(std::move(fixed), i, i + 1);
    }
    return {};
}

FilterResult FilterMac(const CString& text, const wchar_t* formatMessage) {
    CString fixed = text;
    for (int i = 0; i < fixed.GetLength(); ++i) {
        wchar_t& c = fixed[size_t(i)];
        // Positions 2 and 5 belong to the colons. A wrong character there is overwritten, not
        // pushed right: "1234" becomes "12:4" with the caret at 3.
        if (i == 2 || i == 5) {
            if (c == L':') continue;
            c = L':';
            FilterResult r = Changed(std::move(fixed), i + 1, i + 1);
            if (formatMessage) r.message = formatMessage;
            return r;
        }
        if (IsDigit(c) || (c >= L'A' && c <= L'F')) continue;
        if (c >= L'a' && c <= L'f') {
            c = wchar_t(std::towupper(c));
            return Changed(std::move(fixed), i + 1, i + 1);
        }
        c = L'0';
        return Changed(std::move(fixed), i, i + 1);
    }
    return {};
}

bool IsMacText(const CString& text) {
    if (text.GetLength() != 8) return false;
    for (int i = 0; i < 8; ++i) {
        const wchar_t c = text[size_t(i)];
        if ((i == 2 || i == 5) ? c != L':' : !IsHexDigit(c)) return false;
    }
    return true;
}

unsigned ClampedCount(const CString& text) {
    const int n = Decimal(text);
    // A parsed 0 gives 1, while a negative number gives the upper limit: -1 and 12 both end as 8.
    if (n <= 0) return n == 0 ? 1 : 8;
    return n > 8 ? 8 : unsigned(n);
}

bool Validate(const Fields& f, const CLang& lang, Refusal& refusal) {
    auto refuse = [&](int control, CString message) {
        refusal.control = control;
        refusal.message = std::move(message);
        return false;
    };
    const int channels = Decimal(f.channels);
    if (channels < 0 || channels > 8)
        return refuse(IDC_GEN_CHANNELS, FormatString(L"device number is large than max device num [%d]", 8));
    // The COM count must lie within 1 and the channel count. Zero channels pass the check above,
    // but with COM open no count can then be accepted.
    if (f.comOpen) {
        const int com = Decimal(f.comCount);
        if (com < 0 || com > channels) return refuse(IDC_GEN_COM_COUNT, L"the com number is large than max device num");
        if (com == 0) return refuse(IDC_GEN_COM_COUNT, L"the com number is 0!!");
    }
    if (f.macOn) {
        // The entries refer to the caller's strings without copying them. Their order matters:
        // indexes 0 and 2 are the high halves used further down.
        const struct { const CString& text; int control; int shortText; } macs[] = {
            {f.macStartHigh, IDC_GEN_MAC_START_HIGH, 257}, {f.macStartLow, IDC_GEN_MAC_START_LOW, 258},
            {f.macEndHigh, IDC_GEN_MAC_END_HIGH, 259}, {f.macEndLow, IDC_GEN_MAC_END_LOW, 260}};
        // All lengths are checked before any format, so a short field is reported ahead of a
        // malformed one. The steps after these two loops index single characters and need both
        // checks passed.
        for (const auto& m : macs)
            if (m.text.GetLength() < 8) return refuse(m.control, lang.GetString(m.shortText));
        for (const auto& m : macs)
            if (!IsMacText(m.text)) return refuse(m.control, lang.GetString(256));
        // With equal high halves the range runs in the low three bytes alone, so the low halves
        // can be compared by themselves.
        if (Upper(f.macStartHigh) != Upper(f.macEndHigh)) return refuse(IDC_GEN_MAC_START_HIGH, lang.GetString(262));
        for (const auto& m : {macs[0], macs[2]}) {
            // The second digit holds the lowest bit of the first byte, which marks a group address
            // in Ethernet. "02" gives 2 and passes; "01" gives 1 and "0B" gives 11, both odd and
            // refused.
            const wchar_t second = m.text.GetAt(1);
            const int value = IsDigit(second) ? second - L'0' : (std::towupper(second) - L'A' + 10);
            if (value & 1) return refuse(m.control, lang.GetString(325));
            if (m.text.Left(2) == L"00" && m.text.Mid(3, 2) == L"00" && m.text.Mid(6, 2) == L"00")
                return refuse(m.control, lang.GetString(326));
        }
        // Text order equals number order here: both texts have eight characters, colons in the
        // same places and one letter case, and digits sort before A to F. Without Upper, "0a"
        // would sort after "0B".
        if (Upper(f.macStartLow) > Upper(f.macEndLow)) return refuse(IDC_GEN_MAC_START_LOW, lang.GetString(263));
    }
    if (f.serialOn) {
        const struct { const CString& text; int control; int length; int shortText; bool digits; } serials[] = {
            {f.serialStartHigh, IDC_GEN_SERIAL_START_HIGH, 10, 264, false},
            {f.serialStartLow, IDC_GEN_SERIAL_START_LOW, 6, 265, true},
            {f.serialEndHigh, IDC_GEN_SERIAL_END_HIGH, 10, 266, false},
            {f.serialEndLow, IDC_GEN_SERIAL_END_LOW, 6, 267, true}};
        for (const auto& s : serials)
            if (s.text.GetLength() < s.length) return refuse(s.control, lang.GetString(s.shortText));
        for (const auto& s : serials) {
            if (s.digits && !AllOf(s.text, IsDigit))
                return refuse(s.control, L"the serial number must hold digits 0~9 only");
            if (!s.digits && !AllOf(s.text, IsAlnum))
                return refuse(s.control, L"the serial prefix must hold letters A~Z and digits 0~9 only");
        }
        if (Upper(f.serialStartHigh) != Upper(f.serialEndHigh))
            return refuse(IDC_GEN_SERIAL_START_HIGH, lang.GetString(268));
        // Two texts of six digits sort as their numbers do, "000123" before "000200", so no
        // conversion is needed.
        if (f.serialStartLow > f.serialEndLow) return refuse(IDC_GEN_SERIAL_START_LOW, lang.GetString(269));
    }
    return true;
}

}  // namespace general_input
