// The emulated variant's seams: drives and volumes of the emulated world of this process, and the
// built-in job taken from the package file that HALVANE_EMU_PACKAGE names when it is set (the demo
// job of ./run and the end-to-end tests), else from the program's resources as in the shipped program.
#include <windows.h>

#include <string>

#include "data_folder.h"
#include "program_seams.h"
#include "removable_switch.h"
#include "update_package.h"
#include "world.h"

namespace {

class WorldVolumes : public VolumeOpener {
public:
    int Open(wchar_t letter) override {
        const emu::Handle handle = emu::World::Instance().OpenVolume(letter);
        return handle == emu::kNoHandle ? -1 : int(handle);
    }
    void Close(int handle) override { emu::World::Instance().Close(handle); }
};

class EmulatedSeams : public ProgramSeams {
public:
    unsigned ListRemovableDrives(char* letters, unsigned size) override {
        unsigned count = 0;
        for (wchar_t letter : emu::World::Instance().DriveLetters()) {
            if (count >= size) break;
            if (letter >= L'C' && letter <= L'Z') letters[count++] = char(letter);
        }
        return count;
    }

    bool DriveUsbIds(char letter, uint16_t* vid, uint16_t* pid) override {
        emu::World& world = emu::World::Instance();
        for (emu::DeviceId id : world.Devices()) {
            emu::DeviceInfo info;
            if (!world.Describe(id, info) || !info.present || info.drive_letter != wchar_t(letter)) continue;
            *vid = info.vid;
            *pid = info.pid;
            return true;
        }
        return false;
    }

    VolumeOpener& Volumes() override { return m_volumes; }

    int ImportBuiltInPackage(CBurnConfig& config, const wchar_t* configFile) override {
        wchar_t package[MAX_PATH] = {};
        const DWORD n = GetEnvironmentVariableW(L"HALVANE_EMU_PACKAGE", package, MAX_PATH);
        CUpdate update;
        if (n == 0 || n >= MAX_PATH) return update.ImportPackage(config, configFile, nullptr);
        // As with the resource: a temporary copy in the data folder is imported, then deleted.
        const std::wstring copy = CDataFolder::ResolveDataPath(L"vvv.upd");
        if (copy.empty() || !CopyFileW(package, copy.c_str(), FALSE)) return 0;
        const int result = update.ImportPackageFile(config, copy, configFile);
        DeleteFileW(copy.c_str());
        return result;
    }

private:
    WorldVolumes m_volumes;
};

}  // namespace

ProgramSeams& Seams() {
    static EmulatedSeams seams;
    return seams;
}
