// The shipped libraries load under Windows and export every function by its plain name.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// F is taken on trust: nothing compares it with the real signature of the export. A missing name
// gives null, which the caller must check before calling.
template <typename F>
F Function(HMODULE module, const char* name) {
    // The step through void* avoids a direct cast between unrelated function pointer types, which
    // some compilers warn about.
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The names are matched exactly, including case, so an unusual spelling in the list below is part
// of the interface and must not be tidied.
struct Library {
    const wchar_t* file;
    std::vector<std::string> exports;
};

// The check goes one way: a listed name that is missing fails, but an additional export goes
// unnoticed until it is listed here.
const Library kLibraries[] = {
    {L"USBDunvex.dll",
     {"TV_OpenUSB", "TV_CloseUSB", "TV_CommitDunvex", "TV_SendExSCSICommand", "TV_RegisterDevice", "TV_WriteData",
      "TV_ReadData", "TV_GetUSBLibVersion"}},
    {L"dunvex.dll", {"TV_GetVersion",
      // channels, device attachment, USB port locator
      "TV_Init", "TV_Start", "TV_AttachUSB", "TV_DetachUSB", "TV_WaitUSBAttach", "TV_SetDunvexParam",
      "TV_SetEventParam", "TV_DownloadImg_length", "TV_DriverName_IsCurrentFlag", "TV_GetUSB_Num",
      "TV_Get_AttachUSB_flag",
      // boot-ROM stage, producer commands, downloads
      "TV_SetRamParam", "TV_DownloadProducer", "TV_DownloadProducer_sub", "TV_Download_and_TestRam",
      "TV_Download_andTestRAM_sub", "TV_DownloadRam", "TV_SwitchUSBHighSpeed", "TV_SwitchUSBHighSpeedAsyn",
      "TV_DownloadDataToRam", "TV_GetRegValue", "TV_GetRamValue", "TV_TestConnection", "TV_SetMode",
      "TV_SetEraseMode", "TV_GetFlashID", "TV_GetFlash_HighID", "TV_SetNandParam", "TV_SetSPIParam",
      "TV_InitSecArea", "TV_Set_BinResvSize", "TV_SetResvAreaSize", "TV_CreatePartion",
      "TV_CreatePartion_SpiFlash", "TV_FormatDriver", "TV_MountDriver", "TV_SetGPIO", "TV_SetNandGpioCe",
      "TV_SetBurnedParam", "TV_WritePEXFile", "TV_ReadPEXFile", "TV_GetDiskInfo", "TV_GetMediumStruct",
      "TV_GetFsStartPos", "TV_Close", "TV_ResetDevice", "TV_DownloadBin", "TV_DownloadImg", "TV_DownloadFile",
      // boot download, read-back, raw medium access
      "TV_DownloadBoot", "TV_DownloadClientBoot", "TV_Get_nandretry_path", "TV_UploadBin", "TV_UploadBinForComp",
      "TV_UploadBoot", "TV_UploadBootForComp", "TV_Upload_SpiAlldata", "TV_UploadImgForComp", "TV_UploadSDPage",
      "TV_MediumWriteSector", "TV_MediumReadSector", "TV_MediumReadFlag", "TV_MediumEraseBlock",
      "TV_MediumSetBadBlock", "TV_MediumIsBadBlock", "TV_Medium_Get_BadBlockBuf", "TV_Medium_Read_FreeBlockBuf"}},
};

}  // namespace

TEST(Exports, EveryExportByPlainName) {
    for (const auto& library : kLibraries) {
        // A bare file name uses the system's search order, so both libraries must lie where it
        // looks, such as beside the test program.
        HMODULE module = LoadLibraryW(library.file);
        // Stops the test here, since looking up names in a null module would search the test
        // program itself.
        ASSERT_NE(module, nullptr) << "cannot load library, error " << GetLastError();
        // A missing name does not end the loop, so one run reports all of them.
        for (const auto& name : library.exports)
            EXPECT_NE(GetProcAddress(module, name.c_str()), nullptr) << name;
        FreeLibrary(module);
    }
}

TEST(Exports, Versions) {
    HMODULE usb = LoadLibraryW(L"USBDunvex.dll");
    HMODULE dunvex = LoadLibraryW(L"dunvex.dll");
    ASSERT_TRUE(usb && dunvex);
    auto usbVersion = Function<void (*)(unsigned*, unsigned*)>(usb, "TV_GetUSBLibVersion");
    auto version = Function<void (*)(unsigned*, unsigned*, unsigned*)>(dunvex, "TV_GetVersion");
    ASSERT_TRUE(usbVersion && version);

    // 7 differs from each expected version number, so a value that was never written cannot pass
    // for a right one.
    unsigned a = 7, b = 7, c = 7;
    usbVersion(&a, &b);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 11u);
    // Both are set back because the call above left 1 and 11 in them.
    a = b = 7;
    // One null pointer makes the whole call do nothing: the other variable keeps its 7 instead of
    // receiving its part of the version.
    usbVersion(&a, nullptr);
    usbVersion(nullptr, &b);
    EXPECT_EQ(a, 7u);
    EXPECT_EQ(b, 7u);

    version(&a, &b, &c);
    EXPECT_EQ(a, 4u);
    EXPECT_EQ(b, 0u);
    EXPECT_EQ(c, 31u);
    a = b = c = 7;
    version(&a, &b, nullptr);
    version(nullptr, &b, &c);
    version(&a, nullptr, &c);
    // Each of the three calls had one null pointer, so all variables still hold 7, and 3 * 7 = 21.
    EXPECT_EQ(a + b + c, 21u);
    // The function pointers point into these modules and are invalid once they are freed, so all
    // calls come first.
    FreeLibrary(dunvex);
    FreeLibrary(usb);
}
