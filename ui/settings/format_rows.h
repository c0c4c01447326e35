// The Format page's partition rows without windows: the checks OK runs on them and their storage in
// the configuration's partition, partition size and volume label rows.
#pragma once

#include <vector>

#include "fw_string.h"

class CBurnConfig;
class CLang;

namespace format_rows {

// Most partitions a job may have (an update package has room for no more), and most partitions that
// share one flash translation zone after the row that starts it.
constexpr size_t kMaxPartitions = 14;
constexpr int kMaxSharingRows = 4;

// One list row's cells (columns 1 to 6).
struct Row {
    CString letter, userDisk, infor, attribute, size, label;
};

// The first refused cell: row (-1 for the list as a whole), list column, and the message.
struct Refusal {
    int row = -1;
    int column = 0;
    CString message;
};

// Checks every row. floatSizes: LINUX with SPI NOR, where sizes are fractions of MB and may be 0.
bool Validate(const std::vector<Row>& rows, bool floatSizes, const CLang& lang, Refusal& refusal);
// Replaces the configuration's partition, size and label rows with the rows (checked before).
void Store(const std::vector<Row>& rows, bool floatSizes, CBurnConfig& config);
// The size cell of partition i as the list shows it.
CString SizeText(const CBurnConfig& config, size_t i);

}  // namespace format_rows
