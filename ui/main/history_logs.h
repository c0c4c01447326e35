// Old channel logs: the main window deletes, at its creation, the channel logs of the data folder's log
// folder that were last written more than six days ago by the day-number rule.
#pragma once

#include <windows.h>

class CLogFile;

// The day number of a date: its year times 365, plus its month times 30, plus its day.
int LogDayNumber(const SYSTEMTIME& date);

// A channel log's name: 'c' at position 0, 'h' at 1, 'l' at 6, 'o' at 7 and 'g' at 8.
bool IsChannelLogName(const wchar_t* name);

// Walks folder\*.txt; a channel log whose day number is more than 6 below today's is deleted. Each
// step is logged in `log`. The number of files deleted.
unsigned ClearOldChannelLogs(const wchar_t* folder, const SYSTEMTIME& today, CLogFile& log);
