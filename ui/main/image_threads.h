// The online image threads: during a burn whose file systems are built on the PC, one thread per run
// makes an image file Image\burn<letter>.img in the data folder for each image job of the image-making
// channel, sets its volume label, copies the job's U-disk files and folders into it, and reports event
// 53 (made) or 54 (failed) for that channel. ImageCreateThreadRtos is the variant for the RTOS chips
// whose device is low-formatted from the PC (the jobs go with the partition rows).
//
// The thread holds the process-wide image creation lock (ImageCreationLock) while it builds, reads the
// configuration's lists (nothing changes them while a burn runs), and leaves nothing mounted on any
// path. On success it recomputes the online-image byte total of the progress display: the images it
// made plus the configured images. The main window's working image list is not touched.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "burn_coordinator.h"

class CBurnConfig;

// What the thread reports to the main window (called on the image thread).
struct ImageThreadHost {
    std::function<void()> resetOnlineBytes;
    std::function<void(uint64_t bytes)> addOnlineBytes;
    std::function<void(unsigned channel, unsigned code)> post;  // IMAGE_CREATE_SUCCESS or IMAGE_CREATE_FAIL
};

struct OnlineImageRequest {
    unsigned channel = 0;        // the image-making channel
    std::vector<ImageJob> jobs;  // its image jobs; the thread sets their files-added and marked flags
    ImageThreadHost host;
};

// The thread procedures' bodies: 0 after posting 53, -1 after posting 54.
int ImageCreateThread(OnlineImageRequest& request, const CBurnConfig& config);
int ImageCreateThreadRtos(OnlineImageRequest& request, const CBurnConfig& config);

// Starts the thread (the RTOS variant when rtos) over the process-wide configuration; the thread owns
// the request. False when no thread could be started (nothing was posted then).
bool StartOnlineImageThread(OnlineImageRequest request, bool rtos);
