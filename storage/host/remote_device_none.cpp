// Native build: no device link; tests install their own device.
#include "remote_device.h"

const T_REMOTE_DEVICE* RemoteDevice_Default() { return nullptr; }
