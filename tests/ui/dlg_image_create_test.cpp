// The image creation dialog, driven through its controls as the operator would: refused inputs, made
// images, cancel during a copy, and what it leaves mounted. With HALVANE_IMAGE_OUT set (by
// image_tools_check.sh) the made images and their source trees go there, listed in manifest.txt, and the
// script reads them with fsck.fat and mtools.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "burn_config.h"
#include "dlg_image_create.h"
#include "fw_app.h"
#include "fw_prompts.h"
#include "fwl.h"
#include "image_creation_lock.h"
#include "image_dialog_res.h"
#include "lang.h"
#include "storage/mount/fs_mount.h"
#include "ui_test_driver.h"
#include "ui_test_folder.h"

namespace {

CWinApp theApp(L"Imgtest");

// SendMessage returns only after the dialog has handled the command, so a check on the next line
// already sees its effect. The control's handle goes in LPARAM, as it does when a real button
// notifies its parent.
void Click(CDialog& dlg, int id) { dlg.SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)dlg.GetDlgItem(id)); }

// The copy into a std::wstring is made before the temporary that GetDlgItemText returns is
// destroyed, so the result may be kept.
std::wstring Text(CDialog& dlg, int id) { return dlg.GetDlgItemText(id).c_str(); }

// Byte i is (i * 31 + seed) modulo 256, so seed 1 gives 1, 32, 63 and so on. Files with different
// seeds differ from the first byte, which makes mixed-up contents visible. The ASSERT leaves only
// this helper; the calling test goes on.
void WriteBytes(const std::wstring& path, size_t size, unsigned seed) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = char((i * 31 + seed) & 0xFF);
    DWORD put = 0;
    // Size 0 needs no write, because CREATE_ALWAYS has already left an empty file.
    if (size) WriteFile(f, bytes.data(), DWORD(size), &put, nullptr);
    CloseHandle(f);
}

// A file of `size` bytes that takes no room (its bytes are zeros).
void WriteSparse(const std::wstring& path, int64_t size) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    LARGE_INTEGER at;
    at.QuadPart = size;
    // Moving the pointer past the end does not change the size by itself; SetEndOfFile then makes
    // the file end there. The 64-bit offset is what allows sizes of 4 GiB and more.
    SetFilePointerEx(f, at, nullptr, FILE_BEGIN);
    SetEndOfFile(f);
    CloseHandle(f);
}

// True for folders as well as files.
bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Letters of the DriverIDs mounted now.
std::string MountedLetters() {
    // DriverID 0 becomes 'A' and 1 becomes 'B', in the order the enumeration gives them. The
    // string is empty when nothing is mounted.
    std::string letters;
    T_DRIVER_REC rec{};
    for (bool more = FS_GetFirstDriver(&rec); more; more = FS_GetNextDriver(&rec)) letters += char('A' + rec.DriverID);
    return letters;
}

std::wstring Wide(const char* s) {
    // With length -1 the count includes the terminating null: "ab" needs 3 characters. The buffer
    // must have room for it, and the last resize takes it off again so that paths can be appended
    // to the result.
    std::wstring w(size_t(MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), int(w.size()));
    w.resize(w.size() - 1);
    return w;
}

// What is typed into the six inputs, kept as text so that a case can enter nothing at all or
// something like "8MB". The sector comes before the page in the initializers.
struct Fields {
    std::wstring source, dest, name, capacity, sector, page;
};

// Each test gets a fresh fixture, but the mounted volumes and the prompt responder belong to the
// whole process. SetUp and TearDown therefore install, remove and check them around every test.
class ImageDialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Fwl_FsInit(); }

    void SetUp() override {
        // The tests compare the dialog's texts literally, so the built-in ones must have loaded.
        ASSERT_EQ(english.LoadDefaultTexts(), 1);
        config->chipMode = MEDIUM_SD;
        // The trailing backslash lets callers append a name directly. An empty toolsOut means that
        // no script is collecting the images, and Out and Record both test for that.
        if (const char* out = std::getenv("HALVANE_IMAGE_OUT")) toolsOut = Wide(out) + L"\\";
        FwPromptResponder responder;
        // Every message box is answered with OK at once and its text kept, so no box blocks a test
        // that runs without an operator.
        responder.messageBox = [this](const FwMessageBoxRequest& request) {
            messages.push_back(request.text.c_str());
            return IDOK;
        };
        FwSetPromptResponder(responder);
    }
    void TearDown() override {
        // The responder holds a pointer to this fixture, so it must be gone before the fixture is
        // destroyed.
        FwSetPromptResponder({});
        // A volume left behind would take a DriverID and change the letters that later tests see.
        EXPECT_EQ(MountedLetters(), "");
    }

    // Where made images and their trees go: the tools' folder when the script runs us, else our own.
    std::wstring Out() const { return toolsOut.empty() ? temp.path() : toolsOut; }

    void Record(const std::wstring& image, uint64_t bytes, const std::wstring& tree, const std::wstring& label) {
        if (toolsOut.empty()) return;
        // Append mode collects one line per image over successive calls. Binary mode keeps the
        // line ending a plain \n instead of turning it into \r\n.
        FILE* manifest = _wfopen((toolsOut + L"manifest.txt").c_str(), L"ab");
        ASSERT_NE(manifest, nullptr);
        std::fprintf(manifest, "%ls\t%llu\t%ls\t%ls\n", image.c_str(), (unsigned long long)bytes, tree.c_str(),
                     label.c_str());
        std::fclose(manifest);
    }

    // All six fields are written, empty ones too, so nothing stays from the case before. Setting
    // the page size as text sends no CBN_SELCHANGE, so the sector given here is not replaced by
    // the one that goes with the page.
    void Fill(CDialog& dlg, const Fields& f) {
        dlg.SetDlgItemText(IDC_IMAGE_SOURCE, f.source.c_str());
        dlg.SetDlgItemText(IDC_IMAGE_DEST, f.dest.c_str());
        dlg.SetDlgItemText(IDC_IMAGE_NAME, f.name.c_str());
        dlg.SetDlgItemText(IDC_IMAGE_CAPACITY, f.capacity.c_str());
        dlg.SetDlgItemText(IDC_IMAGE_SECTOR_SIZE, f.sector.c_str());
        dlg.SetDlgItemText(IDC_IMAGE_PAGE_SIZE, f.page.c_str());
    }

    // Runs the dialog: `during` is called once it is open, and must end it.
    INT_PTR Run(DlgImageCreate& dlg, std::function<void()> during) {
        // This has to be queued before DoModal, which does not return until the dialog ends. The
        // callback then runs inside the dialog's own message loop.
        RunLater(std::move(during));
        return dlg.DoModal();
    }

    // Pumps the dialog's messages until the worker ended (at most two minutes).
    static void WaitForWorker(DlgImageCreate& dlg) {
        // The unsigned subtraction below gives the right elapsed time even if the tick count wraps
        // to 0 during the wait.
        const DWORD start = GetTickCount();
        while (dlg.WorkerRunning() && GetTickCount() - start < 120000) {
            // The caller is itself running inside a callback of the dialog's loop, so nobody else
            // dispatches messages during this wait.
            PumpMessages();
            Sleep(5);
        }
        ASSERT_FALSE(dlg.WorkerRunning()) << "the worker never ended";
        // What the worker posted just before it ended may still be queued; handling it now lets
        // the caller check the final state of the controls.
        PumpMessages();
    }

    // A small tree: nested folders, files of a few sizes, an empty file and a long name.
    std::wstring MakeTree(const std::wstring& name) {
        const std::wstring root = Out() + name;
        CreateDirectoryW(root.c_str(), nullptr);
        CreateDirectoryW((root + L"\\sub").c_str(), nullptr);
        CreateDirectoryW((root + L"\\sub\\deeper").c_str(), nullptr);
        // The sizes fall off sector boundaries: 70000 is 136 sectors of 512 and 368 bytes more,
        // 4097 is one byte over a 4096-byte sector, and 12 fills only a small part of one.
        WriteBytes(root + L"\\top.bin", 70000, 1);
        WriteBytes(root + L"\\empty.txt", 0, 2);
        WriteBytes(root + L"\\sub\\a file with a long name.dat", 4097, 3);
        WriteBytes(root + L"\\sub\\deeper\\leaf.txt", 12, 4);
        return root;
    }

    TempFolder temp;
    std::wstring toolsOut;
    CLang english;
    std::unique_ptr<CBurnConfig> config = std::make_unique<CBurnConfig>();
    // Texts of the message boxes shown, oldest first; tests that make several attempts clear it
    // before each.
    std::vector<std::wstring> messages;
    // The answer RefusedInputsMakeNothing gives when the dialog asks whether a burn is running.
    bool burning = false;
};

TEST_F(ImageDialogTest, OpensWithItsTextsAndDefaultsAndThePageSizeSetsTheSector) {
    DlgImageCreate dlg(*config, english, [] { return false; });
    Run(dlg, [&] {
        wchar_t title[64] = {};
        GetWindowTextW(dlg.m_hWnd, title, 64);
        EXPECT_EQ(std::wstring(title), L"Image Create Box");
        EXPECT_EQ(Text(dlg, IDC_IMAGE_STATUS), L"Ready Image make...");
        EXPECT_EQ(Text(dlg, IDC_IMAGE_BEGIN), L"Begin");
        EXPECT_EQ(Text(dlg, IDCANCEL), L"End");
        EXPECT_EQ(Text(dlg, IDC_IMAGE_SOURCE), L"D:\\img");
        EXPECT_EQ(Text(dlg, IDC_IMAGE_DEST), L"D:\\img_output");
        EXPECT_EQ(Text(dlg, IDC_IMAGE_NAME), L"imgA");
        EXPECT_EQ(Text(dlg, IDC_IMAGE_CAPACITY), L"1024");
        EXPECT_EQ(Text(dlg, IDC_IMAGE_PAGE_SIZE), L"512");
        EXPECT_EQ(Text(dlg, IDC_IMAGE_SECTOR_SIZE), L"512");
        EXPECT_EQ(Text(dlg, IDC_IMAGE_ELAPSED), L"00:00:00");
        HWND pages = dlg.GetDlgItem(IDC_IMAGE_PAGE_SIZE);
        EXPECT_EQ(SendMessageW(pages, CB_GETCOUNT, 0, 0), 6);
        // The sector follows the page up to 4096 and stays there for larger pages. The order makes
        // every pick change the sector, 512 to 4096, 2048, 4096 and back to 512, so a selection
        // that was ignored would show.
        const struct {
            const wchar_t* page;
            const wchar_t* sector;
        } picks[] = {{L"8192", L"4096"}, {L"2048", L"2048"}, {L"16384", L"4096"}, {L"512", L"512"}};
        for (const auto& pick : picks) {
            const LRESULT index = SendMessageW(pages, CB_FINDSTRINGEXACT, WPARAM(-1), LPARAM(pick.page));
            ASSERT_GE(index, 0);
            SendMessageW(pages, CB_SETCURSEL, WPARAM(index), 0);
            // CB_SETCURSEL does not notify the parent, so the notification a user's pick would
            // cause is sent by hand.
            dlg.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_IMAGE_PAGE_SIZE, CBN_SELCHANGE), LPARAM(pages));
            EXPECT_EQ(Text(dlg, IDC_IMAGE_SECTOR_SIZE), pick.sector) << "page " << pick.page;
        }
        // The callback has to end the dialog, otherwise DoModal would not return.
        Click(dlg, IDCANCEL);
    });
    EXPECT_TRUE(messages.empty());
}

// Every refused input stops Begin with its text, makes no image file, starts no worker and mounts nothing.
TEST_F(ImageDialogTest, RefusedInputsMakeNothing) {
    const std::wstring src = temp / L"src", dest = temp / L"out";
    CreateDirectoryW(src.c_str(), nullptr);
    WriteBytes(src + L"\\five.bin", 5 * 1048576, 7);
    const std::wstring big = temp / L"big";
    CreateDirectoryW(big.c_str(), nullptr);
    // 4 GiB is 2^32 bytes, which a 32-bit total would count as 0. The case gives it 8192 MB, so
    // room is not what it lacks: a single FAT file holds at most 4 GiB less one byte.
    WriteSparse(big + L"\\four.gib", int64_t(4) << 30);
    const std::wstring missing = temp / L"no such folder";

    // Where a refusal is shown: in the dialog's status line or in a message box.
    enum Where { kStatus, kMessage };
    // Two capacities sit exactly on a 32-bit limit. 2097152 MB at 2048 sectors of 512 per MB is
    // 2^32 sectors. 4194304 MB is 2^32 KB, although with 4096-byte sectors it is only 2^30
    // sectors, so a check of the sector count alone would let it through.
    const struct Case {
        const char* what;
        Fields fields;
        Where where;
        const wchar_t* text;
        bool burning = false;
        bool lockHeld = false;
    } cases[] = {
        {"no source", {L"", dest, L"x", L"8", L"512", L"512"}, kStatus, L"source folder empty!"},
        {"no destination", {src, L"", L"x", L"8", L"512", L"512"}, kStatus, L"Destination folder empty!"},
        {"no name", {src, dest, L"", L"8", L"512", L"512"}, kStatus, L"image name empty!"},
        {"no capacity", {src, dest, L"x", L"", L"512", L"512"}, kStatus, L"capacity empty!"},
        {"no sector", {src, dest, L"x", L"8", L"", L"512"}, kStatus, L"sector empty!"},
        {"no page", {src, dest, L"x", L"8", L"512", L""}, kStatus, L"page size empty!"},
        {"sector 0", {src, dest, L"x", L"8", L"0", L"512"}, kMessage, L"param error!!"},
        {"sector 1536", {src, dest, L"x", L"8", L"1536", L"2048"}, kMessage, L"param error!!"},
        {"page 1536", {src, dest, L"x", L"8", L"512", L"1536"}, kMessage, L"param error!!"},
        {"page 1000", {src, dest, L"x", L"8", L"512", L"1000"}, kMessage, L"param error!!"},
        {"page below the sector", {src, dest, L"x", L"8", L"1024", L"512"}, kMessage, L"param error!!"},
        {"capacity -1", {src, dest, L"x", L"-1", L"512", L"512"}, kMessage, L"param error!!"},
        {"capacity 0", {src, dest, L"x", L"0", L"512", L"512"}, kMessage, L"param error!!"},
        {"capacity not a number", {src, dest, L"x", L"8MB", L"512", L"512"}, kMessage, L"param error!!"},
        {"2^32 sectors of 512", {src, dest, L"x", L"2097152", L"512", L"512"}, kMessage, L"param error!!"},
        {"capacity in KB past 32 bits", {src, dest, L"x", L"4194304", L"4096", L"4096"}, kMessage, L"param error!!"},
        {"5 MB into 4 MB", {src, dest, L"x", L"4", L"512", L"512"}, kMessage, L"capacity size is no enough!!"},
        {"a 4 GiB source", {big, dest, L"x", L"8192", L"512", L"512"}, kMessage, L"capacity size is no enough!!"},
        {"a missing source", {missing, dest, L"x", L"8", L"512", L"512"}, kMessage, L"get folder info fail!!"},
        {"a burn runs", {src, dest, L"x", L"8", L"512", L"512"}, kStatus, L"Image make fail!!", true},
        {"another image is being made", {src, dest, L"x", L"8", L"512", L"512"}, kStatus, L"Image make fail!!", false,
         true},
    };
    // One dialog takes every case in turn: a refusal leaves it open and idle.
    DlgImageCreate dlg(*config, english, [this] { return burning; });
    Run(dlg, [&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            messages.clear();
            burning = c.burning;
            // The lock is taken only for the case that asks for it, and stays held while Begin is
            // pressed, as if another creation were under way.
            if (c.lockHeld && !ImageCreationLock::TryAcquire()) {
                ADD_FAILURE() << "the image creation lock is held";
                continue;
            }
            // Cleared so that the text of an earlier case cannot pass for this one's.
            dlg.SetDlgItemText(IDC_IMAGE_STATUS, L"");
            Fill(dlg, c.fields);
            Click(dlg, IDC_IMAGE_BEGIN);
            // Read before the lock is given back, so it tells what Begin did while the lock was
            // held.
            const bool started = dlg.WorkerRunning();
            if (c.lockHeld) ImageCreationLock::Release();
            EXPECT_FALSE(started);
            EXPECT_TRUE(IsWindowEnabled(dlg.GetDlgItem(IDC_IMAGE_BEGIN)));
            if (c.where == kStatus) {
                EXPECT_EQ(Text(dlg, IDC_IMAGE_STATUS), c.text);
                EXPECT_TRUE(messages.empty());
            } else {
                // Exactly one box is expected; a second one would fail the comparison too.
                EXPECT_EQ(messages, std::vector<std::wstring>{c.text});
            }
            EXPECT_FALSE(Exists(dest + L"\\x.img"));
            EXPECT_EQ(MountedLetters(), "");
        }
        Click(dlg, IDCANCEL);
    });
    // Nothing refused kept the lock.
    ASSERT_TRUE(ImageCreationLock::TryAcquire());
    // Given back so that later tests in this process can make images.
    ImageCreationLock::Release();
}

// Images of a folder tree and of an empty folder, in both medium kinds the builder knows; the tools
// check them afterwards. The image is mounted under the first free DriverID and only that is unmounted.
TEST_F(ImageDialogTest, MakesImagesOfFoldersForTheTools) {
    const std::wstring tree = MakeTree(L"tree"), empty = Out() + L"empty";
    CreateDirectoryW(empty.c_str(), nullptr);
    // Somebody else's volume on A: stays mounted throughout.
    CImageCreate other;
    // This takes DriverID 0, so the first free one for the dialog is 1, letter B.
    ASSERT_EQ(other.Create((temp / L"other.img").c_str(), 4096, 512, 512, MEDIUM_SD, 'A'), 1u);

    const struct Case {
        const char* what;
        uint32_t medium;
        std::wstring source, treeName, name;
        const wchar_t* capacityMb;
        const wchar_t* sector;
        const wchar_t* page;
    } cases[] = {
        {"SD, 512-byte sectors", MEDIUM_SD, tree, L"tree", L"sd512", L"64", L"512", L"512"},
        {"NAND, 2048-byte pages", MEDIUM_NAND, tree, L"tree", L"nand2k", L"32", L"512", L"2048"},
        {"4096-byte sectors", MEDIUM_SD, tree, L"tree", L"sd4096", L"128", L"4096", L"4096"},
        {"an empty folder", MEDIUM_SD, empty, L"empty", L"empty", L"16", L"512", L"512"},
    };
    // One dialog makes the images one after the other: Begin comes back after each.
    DlgImageCreate dlg(*config, english, [] { return false; });
    Run(dlg, [&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            messages.clear();
            // The dialog stays open over all cases, so the medium has to be in the config before
            // Begin is pressed.
            config->chipMode = c.medium;
            // The test does not create the images folder itself, so making the image includes
            // making its folder.
            Fill(dlg, {c.source, Out() + L"images", c.name, c.capacityMb, c.sector, c.page});
            Click(dlg, IDC_IMAGE_BEGIN);
            EXPECT_FALSE(IsWindowEnabled(dlg.GetDlgItem(IDC_IMAGE_BEGIN)));
            WaitForWorker(dlg);
            EXPECT_EQ(Text(dlg, IDC_IMAGE_STATUS), L"Image make success!!");
            EXPECT_EQ(Text(dlg, IDC_IMAGE_PERCENT), L"100%");
            EXPECT_EQ(SendMessageW(dlg.GetDlgItem(IDC_IMAGE_PROGRESS), PBM_GETPOS, 0, 0), 100);
            EXPECT_TRUE(IsWindowEnabled(dlg.GetDlgItem(IDC_IMAGE_BEGIN)));
            EXPECT_TRUE(messages.empty());
            // B again for every case: each image must have been unmounted before the next one
            // looks for a free DriverID.
            EXPECT_EQ(dlg.MountLetter(), 'B');
            EXPECT_EQ(MountedLetters(), "A");
            const std::wstring image = L"images\\" + c.name + L".img";
            EXPECT_TRUE(Exists(Out() + image));
            // The manifest gets paths relative to the tools' folder and the full capacity in
            // bytes, 64 MB being 67108864. Widening before the multiplication keeps larger
            // capacities from overflowing an int.
            Record(image, uint64_t(_wtoi(c.capacityMb)) * 1048576, c.treeName, L"-");
        }
        Click(dlg, IDCANCEL);
    });
    // The volume goes first and the image behind it is closed after that; TearDown then finds
    // nothing mounted.
    ASSERT_TRUE(FS_UnMountMemDev(0));
    other.CloseAll();
}

// A full disk: tools/wine-run-file-limit runs us with every file limited to 1 MiB
// (HALVANE_FILE_LIMIT_KB). The copies go into the image's write-back cache and fail only when the image
// is closed: the dialog shows the failure, and nothing stays mounted.
TEST_F(ImageDialogTest, AnImageThatCannotBeWrittenIsAFailure) {
    if (!std::getenv("HALVANE_FILE_LIMIT_KB")) GTEST_SKIP() << "run by tools/wine-run-file-limit";
    const std::wstring src = temp / L"files";
    CreateDirectoryW(src.c_str(), nullptr);
    // Each source file is well under the 1 MiB limit and can be written, but together they are
    // 2000000 bytes, more than the image file may grow to.
    for (unsigned i = 0; i < 40; ++i) WriteBytes(src + L"\\f" + std::to_wstring(i) + L".bin", 50000, i);
    DlgImageCreate dlg(*config, english, [] { return false; });
    Run(dlg, [&] {
        Fill(dlg, {src, temp / L"out", L"full", L"8", L"512", L"512"});
        Click(dlg, IDC_IMAGE_BEGIN);
        WaitForWorker(dlg);
        EXPECT_EQ(Text(dlg, IDC_IMAGE_STATUS), L"Image make fail!!");
        EXPECT_TRUE(IsWindowEnabled(dlg.GetDlgItem(IDC_IMAGE_BEGIN)));
        Click(dlg, IDCANCEL);
    });
    // This failure is reported in the status line only, without a message box.
    EXPECT_TRUE(messages.empty());
}

// End during a long copy: the copy stops, the dialog closes with no failure shown, nothing stays mounted
// and the next image creation may start.
TEST_F(ImageDialogTest, EndDuringALargeCopyClosesQuietly) {
    const std::wstring src = temp / L"large";
    CreateDirectoryW(src.c_str(), nullptr);
    const uint64_t size = uint64_t(64) << 20;
    WriteSparse(src + L"\\large.bin", int64_t(size));
    DlgImageCreate dlg(*config, english, [] { return false; });
    std::wstring statusAtClose;
    uint64_t copiedAtEnd = 0;
    const INT_PTR result = Run(dlg, [&] {
        Fill(dlg, {src, temp / L"out", L"large", L"256", L"512", L"512"});
        Click(dlg, IDC_IMAGE_BEGIN);
        const DWORD start = GetTickCount();
        // Wait for the first copied bytes, so that End arrives in the middle of the copy and not
        // before it. The loop also stops if the worker ends early or after a minute.
        while (dlg.WorkerRunning() && dlg.BytesCopied() == 0 && GetTickCount() - start < 60000) {
            PumpMessages();
            Sleep(1);
        }
        EXPECT_TRUE(dlg.WorkerRunning()) << "the copy ended before End was pressed";
        Click(dlg, IDCANCEL);
        // End must have stopped the worker by the time the click returns, so no later wait is
        // needed here.
        EXPECT_FALSE(dlg.WorkerRunning());
        // Read inside the callback, while the dialog's controls still exist; after DoModal they
        // are gone.
        statusAtClose = Text(dlg, IDC_IMAGE_STATUS);
        copiedAtEnd = dlg.BytesCopied();
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(statusAtClose, L"Image making...");
    EXPECT_GT(copiedAtEnd, 0u);
    // Fewer bytes than the source holds shows that the copy was cut short and did not run to its
    // end.
    EXPECT_LT(copiedAtEnd, size);
    EXPECT_TRUE(messages.empty());
    ASSERT_TRUE(ImageCreationLock::TryAcquire());
    ImageCreationLock::Release();
}

// Names that start with a dot are skipped, and a skipped folder takes its contents with it: only
// a.bin and sub\b.bin remain, 2 files and 100 + 2000 = 2100 bytes.
TEST(ImageDialogFolderInfo, CountsWhatTheImageTakes) {
    TempFolder temp;
    const std::wstring root = temp / L"root";
    CreateDirectoryW(root.c_str(), nullptr);
    CreateDirectoryW((root + L"\\sub").c_str(), nullptr);
    CreateDirectoryW((root + L"\\.git").c_str(), nullptr);
    WriteBytes(root + L"\\a.bin", 100, 1);
    WriteBytes(root + L"\\sub\\b.bin", 2000, 2);
    WriteBytes(root + L"\\.hidden", 30, 3);         // left out of images, so not counted
    WriteBytes(root + L"\\.git\\object", 40, 4);
    uint32_t files = 0;
    uint64_t bytes = 0;
    EXPECT_EQ(DlgImageCreate::GetFileInfoInDir(root, &files, &bytes), 1);
    EXPECT_EQ(files, 2u);
    EXPECT_EQ(bytes, 2100u);
    files = 0, bytes = 0;
    // A folder that cannot be found gives 0 instead of 1, which tells it apart from an empty one;
    // the counts are not checked then.
    EXPECT_EQ(DlgImageCreate::GetFileInfoInDir(temp / L"missing", &files, &bytes), 0);
}

}  // namespace
