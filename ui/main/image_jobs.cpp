/*
 * Sorts the partition letters before taking the lock, then stores them in one shared copy that
 * readers get by value, so a later sort cannot change what they hold.
 */
#include "image_jobs.h"

#include <mutex>

namespace {

std::mutex s_lettersLock;  // guards s_letters; a leaf
SortedPartitionLetters s_letters;

}  // namespace

SortedPartitionLetters SortLetters(const std::vector<T_PARTION_INFO>& rows) {
    SortedPartitionLetters sorted;
    // Rows past 259 are dropped, which keeps the last slot zero as terminator.
    const uint32_t count =
        rows.size() < SortedPartitionLetters::kMaxLetters ? uint32_t(rows.size()) : SortedPartitionLetters::kMaxLetters;
    for (uint32_t i = 0; i < count; ++i) sorted.letters[i] = wchar_t(rows[i].Disk_Name);
    sorted.count = count;
    // Insertion sort over the letters before the first empty one.
    for (uint32_t i = 1; i < count && sorted.letters[i] != 0; ++i) {
        const wchar_t letter = sorted.letters[i];
        uint32_t j = i;
        // With C, E, D and i = 2, E moves to slot 2 and D lands in slot 1.
        for (; j > 0 && sorted.letters[j - 1] > letter; --j) sorted.letters[j] = sorted.letters[j - 1];
        sorted.letters[j] = letter;
    }
    return sorted;
}

void SortPartitionLetters(const std::vector<T_PARTION_INFO>& rows) {
    const SortedPartitionLetters sorted = SortLetters(rows);
    std::lock_guard<std::mutex> lock(s_lettersLock);
    s_letters = sorted;
}

SortedPartitionLetters PartitionLetters() {
    std::lock_guard<std::mutex> lock(s_lettersLock);
    return s_letters;
}
