// CPageGeneral: the settings page "General". It edits the project name, the channel count, the platform
// kind, the hidden COM settings, the boot file's command line, the MAC and serial ranges with their flags,
// the paths of the burn's first stages, the producer's run address, the re-attach wait and the USB ids.
// Its layout follows the platform kind: on RTOS the command-line and MAC rows disappear and the rows
// below them move up. OK checks every field before anything is saved. GUI thread only.
#pragma once

#include "fw_controls.h"
#include "fw_propsheet.h"
#include "fw_string.h"
#include "general_input.h"

class CBurnConfig;
class CConfigSnapshot;
class CLang;
class CPageHardware;

class CPageGeneral : public CPropertyPage {
public:
    // The page reads and writes config; its texts come from lang. Both outlive the page.
    CPageGeneral(CBurnConfig& config, const CLang& lang);

    // The sibling page whose platform layout follows this one (may stay unset).
    void SetHardwarePage(CPageHardware* page) { m_hardware = page; }
    // The dialog's copy of the configuration, told of what the reset buttons change at once (may stay unset).
    void SetSnapshot(CConfigSnapshot* snapshot) { m_snapshot = snapshot; }

    void LoadConfig(CBurnConfig& config);
    // The checks of OK on every field; on a refusal the message is shown, the focus goes to the field and
    // the result is false. Nothing is written.
    bool ValidateInput();
    // Checks, then writes every field into the configuration: 1, or 0 (refused, nothing written).
    int SaveConfig(CBurnConfig& config);
    // Shows, hides, moves and enables controls by the platform kind, "chip update" and "chip mode".
    void ApplyPlatformLayout();
    // The rows of "path nandboot new" and "path nand retry", by chip type and medium.
    void ShowChipBootRows();

    // True while the rows below the MAC group are moved up (the RTOS layout).
    bool RowsMovedUp() const;

protected:
    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;

private:
    void SetLangTexts();
    general_input::Fields ReadFields() const;
    void OnPlatformChosen();
    void OnComOpen();
    void OnMacFlag();
    void OnSerialFlag();
    void OnBrowse(int edit);
    void OnResetPool(bool mac);
    // Runs a filter on an edit's new text and puts the corrected text back.
    void Filter(int edit, general_input::FilterResult (*rule)(const CPageGeneral&, const CString&));
    void Refuse(const general_input::Refusal& refusal);

    CBurnConfig& m_config;
    const CLang& m_lang;
    CPageHardware* m_hardware = nullptr;
    CConfigSnapshot* m_snapshot = nullptr;
    CComboBox m_platform;
    bool m_loading = false;    // no filtering while the page fills its edits
    bool m_filtering = false;  // a filter's own change of its edit is not filtered again

    // Bound by data exchange, with their length limits.
    CString m_macStartHigh, m_macStartLow, m_macEndHigh, m_macEndLow;
    CString m_serialStartHigh, m_serialStartLow, m_serialEndHigh, m_serialEndLow;
};
