// exFAT volumes: boot sector of a mount and the format.
#pragma once

#include <cstdint>

#include "driver.h"

T_FSINFO* ExFat_Initial(T_DRIVER* volume, const uint8_t* boot);
bool ExFat_Format(T_DRIVER* volume);
