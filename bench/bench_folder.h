// The folder a Windows benchmark runs in. The libraries it measures write their logs (USBdunvex.txt) into
// the current folder, so a benchmark first moves into a folder of its own beside its program,
// <program folder>\<program name>.run\, and leaves nothing in the folder it was started from.
#pragma once

namespace bench {

// Makes the benchmark's own folder (when missing) the current folder; false when it cannot.
bool EnterOwnFolder();

}  // namespace bench
