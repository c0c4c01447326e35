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

// Where a text stands in its line: the value of a key or the last field of a row (the rest of the line),
// or a row field that other fields follow.
enum class TextPlace { LastField, Field };

// True when a text written at that place reads back exactly as it is: no control character (a line
// break would start another line), no blank at either end (values and fields are trimmed), and in a field
// that others follow no comma (it separates the fields).
bool TextReadsBack(const std::wstring& text, TextPlace place);

}  // namespace config_lists
