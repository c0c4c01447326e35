// CDlgConfig: the modal "Configuration" dialog. It hosts the settings pages in a tree property sheet
// (pages are created when first selected). OK checks every page that exists before any page saves, then
// hands the channel count to the burn; Cancel puts the whole configuration back as it was when the dialog
// opened, except what a page changes at once on purpose (the MAC and serial reset buttons, the Physical
// Format request). The dialog writes no file: the caller writes the configuration afterwards.
// GUI thread only.
#pragma once

#include <memory>

#include "config_snapshot.h"
#include "fw_dialog.h"
#include "fw_propsheet.h"
#include "page_chip_tables.h"
#include "page_download.h"
#include "page_format.h"
#include "page_general.h"
#include "page_hardware.h"

class CLang;
class ISettingsHost;

class CDlgConfig : public CDialog {
public:
    // config, lang and host outlive the dialog. While host says a burn runs the dialog ends at once with
    // IDCANCEL, showing nothing and changing nothing.
    CDlgConfig(CBurnConfig& config, const CLang& lang, ISettingsHost& host, CWnd* parent = nullptr);
    ~CDlgConfig() override;

    CTreePropSheet& Sheet() { return m_sheet; }
    CPageGeneral& General() { return m_general; }
    CPageFormat& Format() { return m_format; }
    CPageHardware& Hardware() { return m_hardware; }
    CPageDownload& Download() { return m_download; }
    CPageNandflash& Nandflash() { return m_nand; }
    CPageSpiNandflash& SpiNandflash() { return m_spiNand; }
    CPageSpiflash& Spiflash() { return m_spiNor; }

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

private:
    // The pages in the order of the tree (and of OK), by the restricted-user flag.
    std::vector<CPropertyPage*> Pages();
    bool ValidatePage(CPropertyPage* page);
    int SavePage(CPropertyPage* page);
    void FitSheet();

    CBurnConfig& m_config;
    const CLang& m_lang;
    ISettingsHost& m_host;
    std::unique_ptr<CConfigSnapshot> m_snapshot;
    HICON m_pageIcon = nullptr;
    // Constructed in this order, destroyed in the reverse order: the sheet first.
    CPageGeneral m_general;
    CPageFormat m_format;
    CPageHardware m_hardware;
    CPageDownload m_download;
    CPageNandflash m_nand;
    CPageSpiNandflash m_spiNand;
    CPageSpiflash m_spiNor;
    CTreePropSheet m_sheet;
};
