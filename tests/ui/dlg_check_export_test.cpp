// The update-package export dialog, answered through the framework as a person would: packages made
// through it are read back by the import, and every refusal shows its message and leaves no package.
#include <gtest/gtest.h>

#include <windows.h>
#include <commdlg.h>

#include <memory>
#include <string>
#include <vector>

#include "burn_config.h"
#include "data_folder.h"
#include "dlg_check_export.h"
#include "fw_app.h"
#include "fw_prompts.h"
#include "lang.h"
#include "resource.h"
#include "ui_test_driver.h"
#include "ui_test_folder.h"
#include "update_package.h"
#include "update_package_job.h"

using namespace burn_test::update_job;
using burn_test::Exists;
using burn_test::ReadBytes;
using burn_test::WriteBytes;

namespace {

CWinApp theApp(L"Exptest");

const std::wstring kOpenFailPrefix = L"\u6253\u5f00\u6587\u4ef6:";  // the export's "cannot open" text
const std::wstring kOpenFailSuffix = L"\u5931\u8d25";

void Click(CDialog& dlg, int id) { dlg.SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)dlg.GetDlgItem(id)); }

void Type(HWND edit, const std::wstring& text) {
    for (wchar_t c : text) SendMessageW(edit, WM_CHAR, WPARAM(c), 1);
}

std::wstring Caption(HWND hwnd) {
    wchar_t text[128] = {};
    GetWindowTextW(hwnd, text, 128);
    return text;
}

// What the operator saw: the save dialogs asked and the message boxes shown (with the wait window
// found on screen at the time of each message box).
struct Seen {
    std::vector<FwFileDialogRequest> saveDialogs;
    std::vector<std::wstring> messages;
    std::vector<HWND> waitWindowAtMessage;
    RECT waitRect{};
    HWND waitOwner = nullptr;
};

class CheckExportDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(english.LoadDefaultTexts(), 1);
        src = temp / L"src\\";
        data = temp / L"data\\";
        CreateDirectoryW(src.c_str(), nullptr);
        CreateDirectoryW(data.c_str(), nullptr);
        WriteSources(src);
        FillJob(*job, src, false);
        CDataFolder::SetDataFolderOverride(data.substr(0, data.size() - 1));
    }
    void TearDown() override {
        FwSetPromptResponder({});
        CDataFolder::SetDataFolderOverride(L"");
    }

    // Answers the save dialog with `answer` (empty: cancelled) and records every message box.
    void Answer(const std::wstring& answer) {
        FwPromptResponder responder;
        responder.fileDialog = [this, answer](const FwFileDialogRequest& request, CString& path) {
            seen.saveDialogs.push_back(request);
            if (answer.empty()) return false;
            path = answer.c_str();
            return true;
        };
        responder.messageBox = [this](const FwMessageBoxRequest& request) {
            seen.messages.push_back(request.text.c_str());
            HWND wait = FindWindowW(L"Button", english.GetString(312).c_str());
            seen.waitWindowAtMessage.push_back(wait);
            if (wait) {
                GetWindowRect(wait, &seen.waitRect);
                seen.waitOwner = GetWindow(wait, GW_OWNER);
            }
            return IDOK;
        };
        FwSetPromptResponder(responder);
    }

    // Runs the dialog: types `check` into the edit, then presses OK.
    INT_PTR ExportWith(const std::wstring& check) {
        CCheckExportDlg dlg(*job, english);
        RunLater([&] {
            Type(dlg.GetDlgItem(IDC_EXPORT_CHECK), check);
            Click(dlg, IDOK);
        });
        return dlg.DoModal();
    }

    TempFolder temp;
    std::wstring src, data;
    CLang english;
    std::unique_ptr<CBurnConfig> job = std::make_unique<CBurnConfig>();
    Seen seen;
};

TEST_F(CheckExportDialogTest, OpensEmptyWithTheCatalogueTextsAndTakesAtMostTenCharacters) {
    Answer(L"");
    CCheckExportDlg dlg(*job, english);
    RunLater([&] {
        EXPECT_EQ(Caption(dlg.m_hWnd), L"Input verify string");
        EXPECT_EQ(dlg.GetDlgItemText(IDOK), L"OK");
        EXPECT_EQ(dlg.GetDlgItemText(IDCANCEL), L"Cancel");
        EXPECT_EQ(dlg.GetDlgItemText(IDC_EXPORT_CHECK), L"");
        Type(dlg.GetDlgItem(IDC_EXPORT_CHECK), L"12345678901");  // the 11th character does not go in
        EXPECT_EQ(dlg.GetDlgItemText(IDC_EXPORT_CHECK), L"1234567890");
        Click(dlg, IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_TRUE(seen.saveDialogs.empty());  // Cancel asks nothing and exports nothing
    EXPECT_TRUE(seen.messages.empty());
}

// A package made through the dialog is one the import takes back: the job's files and the check string.
TEST_F(CheckExportDialogTest, ExportedPackageImportsBack) {
    struct Case { const wchar_t* check; bool overExisting; } cases[] = {
        {L"lot-42", false},
        {L"", false},            // an empty check string is accepted
        {L"0123456789", true},   // ten characters, over an earlier package
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "check \"" << std::string(c.check, c.check + wcslen(c.check)) << "\"");
        seen = {};
        const std::wstring package = temp / L"job.upd";
        DeleteFileW(package.c_str());
        if (c.overExisting) WriteBytes(package, "an earlier package");
        Answer(package);
        EXPECT_EQ(ExportWith(c.check), IDOK);

        ASSERT_EQ(seen.saveDialogs.size(), 1u);
        const FwFileDialogRequest& ask = seen.saveDialogs[0];
        EXPECT_FALSE(ask.open);
        EXPECT_EQ(ask.filter, L"Update Files(*.upd)|*.upd|All Files (*.*)|*.*||");
        EXPECT_EQ(ask.defaultExt, L".upd");
        EXPECT_EQ(ask.initialName, L"");
        EXPECT_EQ(ask.flags, DWORD(OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT));  // replacing a file is asked first
        EXPECT_NE(ask.owner, nullptr);
        ASSERT_EQ(seen.messages, std::vector<std::wstring>{L"Export file success!"});
        EXPECT_EQ(seen.waitWindowAtMessage[0], nullptr);  // the wait window is gone before the message

        auto imported = std::make_unique<CBurnConfig>();
        imported->platformKind = PLATFORM_RTOS;
        CUpdate update;
        ASSERT_EQ(update.ImportPackageFile(*imported, package, L"config.txt"), 1);
        std::string check(c.check, c.check + wcslen(c.check));
        EXPECT_EQ(std::string(imported->packageCheck.begin(), imported->packageCheck.end()),
                  check + std::string(56 - check.size(), '\0'));
        const std::wstring files = data + L"Update_Files\\";
        EXPECT_EQ(std::wstring(imported->pathProducer), files + L"producer.bin");
        EXPECT_EQ(ReadBytes(files + L"producer.bin"), Content(600, 1));
        EXPECT_EQ(ReadBytes(files + L"BOOT.bin"), Content(100, 2));
        ASSERT_EQ(imported->downloadToNand.size(), 2u);
        EXPECT_EQ(ReadBytes(files + L"PROG.bin"), Content(700, 3));
        EXPECT_EQ(ReadBytes(files + L"data\\sub\\b.txt"), Content(5, 5));
    }
}

TEST_F(CheckExportDialogTest, CancelledSaveDialogClosesWithoutExporting) {
    Answer(L"");
    EXPECT_EQ(ExportWith(L"abc"), IDOK);
    EXPECT_EQ(seen.saveDialogs.size(), 1u);
    EXPECT_TRUE(seen.messages.empty());
    EXPECT_FALSE(Exists(temp / L"job.upd"));
    EXPECT_FALSE(Exists(temp / L"job"));
}

// A check string over ten characters (set past the edit's limit) is refused and the dialog stays open.
TEST_F(CheckExportDialogTest, OverlongCheckStringIsRefused) {
    Answer(temp / L"job.upd");
    CCheckExportDlg dlg(*job, english);
    bool stillOpen = false;
    RunLater([&] {
        SetWindowTextW(dlg.GetDlgItem(IDC_EXPORT_CHECK), L"12345678901");
        Click(dlg, IDOK);
        stillOpen = IsWindow(dlg.m_hWnd) && dlg.IsModalRunning();
        Click(dlg, IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(seen.saveDialogs.empty());
    EXPECT_EQ(seen.messages, std::vector<std::wstring>{L"Enter no more than 10 characters."});
    EXPECT_FALSE(Exists(temp / L"job.upd"));
}

// A failed export shows its messages, closes the dialog and leaves no file at the chosen path, also
// where an earlier package stood (its replacement was confirmed in the save dialog).
TEST_F(CheckExportDialogTest, FailedExportLeavesNoPackage) {
    struct Case {
        const char* what;
        bool overExisting;
        bool missingProducer;
        bool emptyFirstFolder;
    } cases[] = {
        {"missing producer", false, true, false},
        {"missing producer over an earlier package", true, true, false},
        {"first device-disk row gives no file, over an earlier package", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seen = {};
        FillJob(*job, src, false);
        const std::wstring missing = src + L"missing.bin";
        if (c.missingProducer) SetText(job->pathProducer, 261, missing);
        if (c.emptyFirstFolder) {
            CreateDirectoryW((src + L"emptydir").c_str(), nullptr);
            job->downloadToUdisk[0] = Udisk(0, src + L"emptydir", L"/x");
        }
        const std::wstring package = temp / L"job.upd";
        DeleteFileW(package.c_str());
        if (c.overExisting) WriteBytes(package, "an earlier package");
        Answer(package);
        EXPECT_EQ(ExportWith(L"abc"), IDOK);

        std::vector<std::wstring> expected;
        if (c.missingProducer) expected.push_back(kOpenFailPrefix + missing + kOpenFailSuffix);
        expected.push_back(L"Export file fail!");
        EXPECT_EQ(seen.messages, expected);
        EXPECT_FALSE(Exists(package));
        if (c.missingProducer) {
            // The export's own message comes while the wait window stands: owned by the dialog,
            // 200 pixels wide, its corner at the screen's centre less 100 and 50.
            HWND wait = seen.waitWindowAtMessage[0];
            ASSERT_NE(wait, nullptr);
            EXPECT_EQ(seen.waitOwner, seen.saveDialogs[0].owner);
            EXPECT_EQ(seen.waitRect.right - seen.waitRect.left, 200);
            EXPECT_EQ(seen.waitRect.left, GetSystemMetrics(SM_CXSCREEN) / 2 - 100);
            EXPECT_EQ(seen.waitRect.top, GetSystemMetrics(SM_CYSCREEN) / 2 - 50);
            EXPECT_FALSE(IsWindow(wait));  // closed again
        }
        EXPECT_EQ(seen.waitWindowAtMessage.back(), nullptr);
    }
}

}  // namespace
