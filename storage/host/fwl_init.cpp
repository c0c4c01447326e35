// Fwl_FsInit and the medium service of the image writer.
#include <mutex>

#include "fsa.h"
#include "fwl.h"
#include "storage/mount/fs_mount.h"

namespace {

// The mount library is initialised by the first call; the image writer once, by the first call after
// it, so its table is never copied again while another channel writes an image.
std::once_flag s_mountOnce;
std::once_flag s_writerOnce;
bool s_writerReady = false;

}  // namespace

uint32_t Fwl_FsInit()
{
    bool mountedNow = false;
    std::call_once(s_mountOnce, [&] {
        const T_FS_CALLBACK callbacks = Fwl_FsCallbacks();
        mountedNow = FS_Init(&callbacks, 64);
    });
    if (mountedNow) return 0;
    std::call_once(s_writerOnce, [] {
        const T_FSA_CALLBACK callbacks = Fwl_FsaCallbacks();
        s_writerReady = fsa_Init(&callbacks) == 1;
    });
    return s_writerReady ? 1 : 0;
}

T_MEDIUM* Fwl_GetDriverMedium(DriverID id)
{
    T_DRIVER_REC rec{};
    return FS_GetDriver(&rec, id) ? rec.medium : nullptr;
}
