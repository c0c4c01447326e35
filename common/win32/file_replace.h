// Whole-file replacement: the new contents go to a temporary file beside the target, which then takes
// the target's place, so a crash leaves either the old file or the new one, never half of either.
#pragma once

#include <cstddef>
#include <string>

// Clears the target's read-only, system and temporary attributes (keeping the others on the new file)
// and replaces it by `size` bytes of `data`. False, with the target untouched, when any step fails.
bool ReplaceFileContents(const std::wstring& path, const void* data, size_t size);
