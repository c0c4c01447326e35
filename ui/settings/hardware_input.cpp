/*
 * Translates between stored codes and the texts or indexes a page works with. Several chip types
 * share one family text, but a text leads back to a single type, so XB_FIR_B shown as "XB_FIR" is
 * saved as XB_FIR. Encoding and decoding a RAM word undo each other for fields within their bit
 * widths.
 */
#include "hardware_input.h"

#include "dunvex_types.h"

namespace hardware_input {

namespace {
const struct {
    const wchar_t* text;
    uint32_t type;
} kFamilies[] = {{L"XB_FIR", XB_FIR}, {L"XB_ASH", XB_ASH}, {L"XB_LIME", XB_LIME}, {L"XB_FIG", XB_FIG},
                 {L"XB_YEW", XB_YEW}, {L"XB_ELM", XB_ELM}, {L"XB_BAY", XB_BAY}};
}  // namespace

CString ChipFamilyText(uint32_t type) {
    switch (type) {
    case XB_LIME: return L"XB_LIME";
    case XB_FIG: return L"XB_FIG";
    case XB_BAY: case XB_BAY_A: case XB_BAY_B: case XB_BAYC: return L"XB_BAY";
    case XB_YEW: return L"XB_YEW";
    case XB_FIR: case XB_FIR_B: return L"XB_FIR";
    case XB_ELM: return L"XB_ELM";
    case XB_ASH: return L"XB_ASH";
    default: return L"";
    }
}

bool ChipTypeOfText(const CString& text, uint32_t* type) {
    for (const auto& f : kFamilies) {
        if (text.CompareNoCase(f.text) == 0) {
            *type = f.type;
            return true;
        }
    }
    return false;
}

uint32_t EncodeRamWord(const RamWord& w) {
    // Masking before shifting keeps an oversized field out of its neighbours. Kind 3, bankRow 1,
    // columnRow 2 and rowRow 1 give 3 + 512 + 2048 + 8192 = 10755.
    return uint32_t(w.kind & 7) | (uint32_t(w.bankRow & 1) << 9) | (uint32_t(w.columnRow & 7) << 10) |
           (uint32_t(w.rowRow & 7) << 13);
}

RamWord DecodeRamWord(uint32_t value) {
    RamWord w;
    w.kind = int(value & 7);
    w.bankRow = int((value >> 9) & 1);
    w.columnRow = int((value >> 10) & 7);
    w.rowRow = int((value >> 13) & 7);
    return w;
}

int WordKindOfRamType(int ramType) {
    for (int k = 0; k < 8; ++k)
        if (kWordRamTypes[k] == ramType) return k;
    return -1;
}

bool RamSizeValid(int megabytes) {
    return megabytes == 4 || megabytes == 8 || megabytes == 16 || megabytes == 32 || megabytes == 64;
}

}  // namespace hardware_input
