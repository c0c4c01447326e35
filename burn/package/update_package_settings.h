// The configuration words an update package carries in its header, as pairs of fields.
#pragma once

#include <cstdint>

#include "burn_config.h"
#include "update_package_format.h"

struct UpdateHeaderSetting {
    uint32_t CBurnConfig::*config;
    uint32_t T_UPDATE_HEADER::*header;
};

inline constexpr UpdateHeaderSetting kUpdateHeaderSettings[] = {
    {&CBurnConfig::chipUsb2, &T_UPDATE_HEADER::chip_usb2},
    {&CBurnConfig::fsNonfsReserveSize, &T_UPDATE_HEADER::fs_nonfs_reserve_size},
    {&CBurnConfig::fsReserverBlock, &T_UPDATE_HEADER::fs_reserver_block},
    {&CBurnConfig::chipUpdateSelf, &T_UPDATE_HEADER::chip_updateself},
    {&CBurnConfig::packageWord, &T_UPDATE_HEADER::package_word},
    {&CBurnConfig::chipMode, &T_UPDATE_HEADER::chip_mode},
};
