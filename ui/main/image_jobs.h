// The partition letters of the job in ascending order, as online image making on the PC needs them.
//
// SortPartitionLetters runs on the image-making channel's worker thread before it posts the event that
// starts the image thread; the letters are read afterwards. The one process-wide copy is guarded by a
// lock of its own (a leaf).
#pragma once

#include <cstdint>
#include <vector>

#include "producer_records.h"

struct SortedPartitionLetters {
    static constexpr uint32_t kMaxLetters = 259;
    wchar_t letters[kMaxLetters + 1] = {};  // the letters, then a zero
    uint32_t count = 0;                     // the partition count (at most kMaxLetters)
};

// The partition rows' drive letters, sorted ascending (insertion sort over the leading nonzero
// letters), with the partition count.
SortedPartitionLetters SortLetters(const std::vector<T_PARTION_INFO>& rows);

// Sorts the rows' letters into the process-wide copy, and reads that copy.
void SortPartitionLetters(const std::vector<T_PARTION_INFO>& rows);
SortedPartitionLetters PartitionLetters();
