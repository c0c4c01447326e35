#include "package_resource.h"

#include "file_replace.h"

bool CopyPackageResource(HMODULE module, const wchar_t* type, WORD id, const std::wstring& path) {
    if (module == nullptr) module = GetModuleHandleW(nullptr);
    HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(id), type);
    if (info == nullptr) return false;
    DWORD size = SizeofResource(module, info);
    HGLOBAL loaded = LoadResource(module, info);
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (data == nullptr && size != 0) return false;
    // Resources of a module need no release: they stay mapped with the module.
    return ReplaceFileContents(path, data, size);
}
