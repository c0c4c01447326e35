// The first-start password of the settings users: what both users' password is until password.cfg
// holds their own. It is a setting of the installation, not of the program: "First Password" in section
// [Settings] of settings.ini beside Halvane.exe (the build installs the file with its shipped value).
#pragma once

#include <string>

// settings.ini in the program's folder.
std::wstring SettingsIniPath();
// The setting from an ini file, at most 20 characters; empty when the file or the setting is missing
// (then nobody can log in until password.cfg holds the users' passwords).
std::wstring FirstStartPassword(const std::wstring& iniPath = SettingsIniPath());
