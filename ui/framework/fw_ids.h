// The framework's standard command, control and bar ids (defined with the resources).
#pragma once

#include "framework_ids.h"
