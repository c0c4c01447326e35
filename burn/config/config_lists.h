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

// After a file was read: rows as the file shows them, so that writing and reading again changes nothing.
// A partition row without a drive letter gets a blank one (the writer shows a 0 letter as a blank), and
// every volume label carries its partition's letter (as the label rows read give it).
void FinishReading(CBurnConfig& config);

// A value cut to a field of `room` characters (wide) or bytes (narrow, system code page), without the
// blanks a cut can leave at its end, nor (narrow) blanks that the conversion makes at either end:
// config.txt could not keep them (values are trimmed), so what a field holds always reads back as it is.
void CutInto(wchar_t* field, size_t room, const std::wstring& value);
void CutInto(char* field, size_t room, const std::wstring& value);

// True when a file name is one component that stays inside the folder it is joined to: not empty, no
// separator ('\\' or '/'), no ':' (drive letter or stream), no control character, not made only of dots
// and blanks (".", ".."), and no device name (CON, PRN, AUX, NUL, CLOCK$, CONIN$, CONOUT$, COM and LPT
// followed by 0-9 or a superscript 1-3, with or without an extension).
bool IsSafeFileName(const std::wstring& name);

// Where a text stands in its line: the value of a key or the last field of a row (the rest of the line),
// or a row field that other fields follow.
enum class TextPlace { LastField, Field };

// True when a text written at that place reads back exactly as it is: no control character (a line
// break would start another line), no blank at either end (values and fields are trimmed), and in a field
// that others follow no comma (it separates the fields).
bool TextReadsBack(const std::wstring& text, TextPlace place);

}  // namespace config_lists
