// Win32 back end of the device I/O seam.
#include "device_io.h"
