// CPageHardware: the settings page "HardWare". It edits the chip family, the RAM set-up, the NAND chip
// enables, the LED pin, the medium, the mode flags and the action after the burn, and imports and exports
// RAM register files. The chip type, RAM type, medium, mode flags and after-burn choices are written into
// the configuration at once (the General and Format pages follow them); the dialog's Cancel puts them
// back. Import and Export work on the page's own RAM register list: a burn sees only the files on disk.
// GUI thread only.
#pragma once

#include <memory>

#include "fw_controls.h"
#include "fw_propsheet.h"
#include "fw_string.h"
#include "hardware_input.h"
#include "ram_reg_table.h"

class CBurnConfig;
class CLang;
class CPageFormat;
class CPageGeneral;

class CPageHardware : public CPropertyPage {
public:
    CPageHardware(CBurnConfig& config, const CLang& lang);

    void SetGeneralPage(CPageGeneral* page) { m_general = page; }
    void SetFormatPage(CPageFormat* page) { m_format = page; }

    void LoadConfig(CBurnConfig& config);
    // The checks of OK: the chip family, the DDR clock, the medium and the RAM settings. On a refusal the
    // message is shown, the focus goes to the control and the result is false.
    bool ValidateInput();
    // Writes every control into the configuration; 1.
    int SaveConfig(CBurnConfig& config);
    // Shows or hides the USB 2.0 and PLL boxes and the after-burn group by the platform kind (once created).
    void ApplyPlatformLayout(uint32_t platformKind);
    // Shows and hides the RAM and GPIO groups and moves the rows below them, by the chip family.
    void ApplyChipLayout(const CString& chipText);

    // True while the rows below the RAM and GPIO groups are moved up.
    bool RowsMovedUp() const;
    // The page's RAM register list (Import and Export).
    const RamRegList& RamList() const { return *m_ramList; }
    // The controller word the page's RAM controls give; false (nothing built) when a control matches no row.
    bool BuildRamWord(hardware_input::RamWord& word) const;
    void ApplyRamWord(uint32_t value);

protected:
    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;

private:
    void SetLangTexts();
    void OnChipChosen();
    void OnRamType(int ramType);
    void OnMedium(uint32_t mode, bool followsPlatform);
    void OnBurnedMode(uint32_t mode);
    void OnGpioUsed();
    void ApplyAfterBurnRule(bool powerOff);
    void ApplyGpioDetail();
    void OnImport();
    void OnExport();
    void Refuse(int control, const wchar_t* message);
    bool RamGroupShown() const;
    int CheckedRamType() const;  // -1 when no RAM radio is checked

    CBurnConfig& m_config;
    const CLang& m_lang;
    CPageGeneral* m_general = nullptr;
    CPageFormat* m_format = nullptr;
    CComboBox m_chip;     // 1033
    CComboBox m_chipSel;  // 1191
    UINT m_clock = 0;     // 1125, 100 to 400
    int m_medium = -1;    // the radio group of 1120
    bool m_created = false;
    bool m_imported = false;
    std::unique_ptr<RamRegList> m_ramList;
};
