// CCheckExportDlg: exports the current burn job into an update package. The operator enters a short
// check string (carried in the package's trailer), then chooses the package file; the export runs on
// the GUI thread under a small wait window. The dialog closes with IDOK once the save dialog has been
// answered, whatever the outcome; Cancel closes it without doing anything.
#pragma once

#include "fw_dialog.h"
#include "fw_string.h"

class CBurnConfig;
class CLang;

class CCheckExportDlg : public CDialog {
public:
    static constexpr int kCheckStringMaxChars = 10;

    CCheckExportDlg(const CBurnConfig& config, const CLang& lang, CWnd* parent = nullptr);

    CString m_strCheck;  // the check string, empty when the dialog opens

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    void DoDataExchange(CDataExchange* dx) override;

private:
    // The export of the job into packagePath, with its messages to the operator.
    void ExportTo(const CString& packagePath);
    // The wait window shown during the export (nullptr when it could not be made).
    HWND ShowWaitWindow() const;

    const CBurnConfig& m_config;
    const CLang& m_lang;
};
