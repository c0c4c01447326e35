// Files of the Windows tests, tools and benchmarks: seeded pseudo-random contents, whole files written
// and read back, and fresh temporary folders removed with all they hold.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_files {

// `size` bytes of a xorshift stream: the same seed gives the same bytes, another seed other bytes.
std::vector<uint8_t> Pattern(uint32_t size, uint32_t seed);

// Writes the file whole (created or replaced); false when it cannot be written whole.
bool WriteBytes(const std::wstring& path, const std::vector<uint8_t>& bytes);
// Reads the file whole, sharing it with writers; false when it cannot be opened or read whole.
bool ReadBytes(const std::wstring& path, std::vector<uint8_t>* bytes);

// A new folder %TEMP%\<prefix><process id>_<n>, n counting the folders of the process.
std::wstring TempFolder(const std::wstring& prefix);
// Removes the folder and everything below it, read-only files too.
void RemoveTree(const std::wstring& folder);

}  // namespace test_files
