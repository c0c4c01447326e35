// The General page's input rules without windows: the filters its edits run on every change, and the
// checks its OK runs on every field. GUI thread only (the catalogue is read).
#pragma once

#include "fw_string.h"

class CLang;

namespace general_input {

// What a filter did to an edit's text: the text to put back (when changed), the selection to set after
// it, and a message to show (empty for none).
struct FilterResult {
    bool changed = false;
    CString text;
    int selStart = 0;
    int selEnd = 0;
    CString message;
};

// Hexadecimal, at most maxChars characters: a longer text is cut (with tooLongMessage when one is
// given); then a last character that is not a hexadecimal digit is removed.
FilterResult FilterHex(const CString& text, int maxChars, const wchar_t* tooLongMessage);
// At most maxChars characters.
FilterResult FilterLength(const CString& text, int maxChars);
// Decimal digits: a last character that is not 0-9 is removed.
FilterResult FilterDigits(const CString& text);
// Serial prefix: letters and digits; a lower-case letter becomes upper case, any other character
// becomes '0' and is left selected.
FilterResult FilterPrefix(const CString& text);
// MAC field "XX:XX:XX": checked from the first character up to the first wrong one. A wrong character
// where ':' belongs becomes ':' (with formatMessage); elsewhere it becomes '0' and is left selected; a
// lower-case a-f becomes upper case.
FilterResult FilterMac(const CString& text, const wchar_t* formatMessage);

// The page's fields as OK reads them.
struct Fields {
    CString channels;
    bool comOpen = false;
    CString comCount;
    bool macOn = false;
    CString macStartHigh, macStartLow, macEndHigh, macEndLow;
    bool serialOn = false;
    CString serialStartHigh, serialStartLow, serialEndHigh, serialEndLow;
};

// The first refused field: its control id and the message; control 0 when everything is accepted.
struct Refusal {
    int control = 0;
    CString message;
};

// The checks of OK, in order; false with the refusal when one fails.
bool Validate(const Fields& fields, const CLang& lang, Refusal& refusal);

// True for "XX:XX:XX" with hexadecimal digits (either case).
bool IsMacText(const CString& text);
// The channel count of a text (its leading decimal number, none gives 0), held within 1 to 8.
unsigned ClampedCount(const CString& text);

}  // namespace general_input
