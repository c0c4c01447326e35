// CPageFormat: the settings page "Format". It edits the partition list that the burn creates and
// formats on the device, the two reserve sizes of the medium, and offers "Physical Format", which asks
// the next burn to low-format the medium. GUI thread only.
#pragma once

#include "format_rows.h"
#include "fw_propsheet.h"
#include "list_ctrl_ex.h"

class CBurnConfig;
class CLang;
class ISettingsHost;

class CPageFormat : public CPropertyPage {
public:
    // host: told of a Physical Format request (may be null: the request then goes nowhere).
    CPageFormat(CBurnConfig& config, const CLang& lang, ISettingsHost* host);

    void LoadConfig(CBurnConfig& config);
    // The checks of OK on every row and on the reserve blocks; on a refusal the message is shown, the focus
    // goes to the row or edit and the result is false. Nothing is written.
    bool ValidateInput();
    // Checks, then replaces the partition list and the reserve sizes: 1, or 0 (refused, nothing written).
    int SaveConfig(CBurnConfig& config);
    // Shows the Physical Format button for NAND and SPI NAND (once the page is created).
    void ShowLowFormatButton();

    CListCtrlEx& List() { return m_list; }

protected:
    bool OnInitDialog() override;

private:
    std::vector<format_rows::Row> ReadRows() const;
    void OnLowFormat();

    CBurnConfig& m_config;
    const CLang& m_lang;
    ISettingsHost* m_host;
    CListCtrlEx m_list;  // 1056
    bool m_created = false;
};
