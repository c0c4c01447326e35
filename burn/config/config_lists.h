// The eight lists of config.txt (partitions, volume labels, three download lists, three chip tables):
// their count lines and row lines, written and read.
#pragma once

#include <string>

class CBurnConfig;

namespace config_lists {

// Appends every list, each as its count line, its rows and an empty line, in the file's order.
void WriteLists(const CBurnConfig& config, std::wstring& out);

// Reads one line whose key belongs to a list (count or row). False when the key is no list key.
bool ReadListLine(CBurnConfig& config, const std::wstring& key, const std::wstring& value);

}  // namespace config_lists
