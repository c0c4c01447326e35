// The device the remote medium adapter reaches when no other was installed: dunvex's raw medium
// exports in the Windows build (remote_dunvex.cpp), none in the native build (remote_device_none.cpp).
#pragma once

#include "remote_medium.h"

const T_REMOTE_DEVICE* RemoteDevice_Default();
