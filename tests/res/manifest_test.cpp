// The application manifest inside the built Halvane.exe: the program opens removable volumes for reading
// and writing and sends SCSI pass-through requests, which need an administrator token, so the manifest
// must ask for one. Read two ways: as the raw resource text, and as the loader reads it (an activation
// context made from the executable, asked for its run level).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::wstring HalvanePath() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path = self;
    path.erase(path.find_last_of(L'\\') + 1);
    return path + L"Halvane.exe";
}

// Counts the RT_MANIFEST resources of a module.
BOOL CALLBACK CountName(HMODULE, LPCWSTR, LPWSTR, LONG_PTR count) {
    ++*reinterpret_cast<int*>(count);
    return TRUE;
}

TEST(Manifest, AsksForAnAdministratorToken) {
    const std::wstring exe = HalvanePath();
    HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << GetLastError();

    // Exactly one manifest, the one the loader reads for a process (id 1).
    int manifests = 0;
    EnumResourceNamesW(module, RT_MANIFEST, CountName, reinterpret_cast<LONG_PTR>(&manifests));
    EXPECT_EQ(manifests, 1);
    HRSRC found = FindResourceW(module, CREATEPROCESS_MANIFEST_RESOURCE_ID, RT_MANIFEST);
    ASSERT_NE(found, nullptr) << "Halvane.exe carries no process manifest";
    const char* bytes = static_cast<const char*>(LockResource(LoadResource(module, found)));
    ASSERT_NE(bytes, nullptr);
    const std::string text(bytes, SizeofResource(module, found));
    EXPECT_NE(text.find("<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\""),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("urn:schemas-microsoft-com:asm.v3"), std::string::npos) << text;
    FreeLibrary(module);

    // The loader's own reading: an activation context from the executable's manifest, and its run level.
    ACTCTXW context = {};
    context.cbSize = sizeof context;
    context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    context.lpSource = exe.c_str();
    context.lpResourceName = CREATEPROCESS_MANIFEST_RESOURCE_ID;
    HANDLE activation = CreateActCtxW(&context);
    ASSERT_NE(activation, INVALID_HANDLE_VALUE) << "the manifest does not parse: " << GetLastError();
    ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION level = {};
    SIZE_T written = 0;
    ASSERT_TRUE(QueryActCtxW(0, activation, nullptr, RunlevelInformationInActivationContext, &level, sizeof level,
                             &written))
        << GetLastError();
    EXPECT_EQ(level.RunLevel, ACTCTX_RUN_LEVEL_REQUIRE_ADMIN);
    EXPECT_EQ(level.UiAccess, 0u);
    ReleaseActCtx(activation);
}

}  // namespace
