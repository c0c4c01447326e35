// The update package that a program carries among its resources.
#pragma once

#include <windows.h>

#include <string>

// Where the program's resource script puts its built-in package: type "FileUpd", id 181.
constexpr const wchar_t* kUpdatePackageResourceType = L"FileUpd";
constexpr WORD kUpdatePackageResourceId = 181;

// Copies the resource (`type`, `id`) of `module` (nullptr: the program) into a new file at `path`,
// replacing it. False, with no file left behind, when the resource is missing or the copy fails.
bool CopyPackageResource(HMODULE module, const wchar_t* type, WORD id, const std::wstring& path);
