// CUpdate: export of the current burn job into an update package (.upd) and import of a package back
// into the configuration and the data folder's Update_Files. One object serves one export or one import.
//
// An import is all or nothing: the package is read and checked whole (header checksum, every entry's
// checksum, every count and region against the file's size, every name kept inside the extraction
// folder) and its files are extracted into a staging folder before anything is replaced; only then do
// the files move into Update_Files and the configuration take the package's settings and rows, and a
// failure at that point puts the earlier files and settings back.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

class CBurnConfig;

class CUpdate {
public:
    // Shows a failure text to the operator (the export's "cannot open file" message).
    using MessageSink = void (*)(const wchar_t* text);

    CUpdate();
    virtual ~CUpdate();
    CUpdate(const CUpdate&) = delete;
    CUpdate& operator=(const CUpdate&) = delete;

    // Writes the job of `config` into a new package at `packagePath`, ending with a trailer that holds
    // `checkString` (narrow bytes, at most 56 kept). 1 or 0. A failed export leaves no file at the path
    // (neither a partial package nor an earlier file it was to replace). Every text the package would carry
    // into a configuration is checked first: a bin name over 15 bytes, or a name that does not convert
    // whole into the system code page or would not read back from config.txt, refuses the export with a
    // message.
    int ExportPackage(const CBurnConfig& config, const wchar_t* packagePath, const std::string& checkString);

    // Imports the package that `module` (nullptr: the program) carries as resource "FileUpd" 181: copies
    // it to the data folder's vvv.upd, imports that copy, deletes it. On success the configuration is
    // written into `configFileName` (the selected configuration file, resolved in the data folder). 1 or 0.
    int ImportPackage(CBurnConfig& config, const wchar_t* configFileName, HMODULE module = nullptr);

    // The import of a package file at `packagePath` (kept; the caller deletes a copy).
    int ImportPackageFile(CBurnConfig& config, const std::wstring& packagePath, const wchar_t* configFileName);

    // Replaces the message box used by the export (tests record the text instead).
    void SetMessageSink(MessageSink sink) { m_messageSink = sink; }

    uint32_t DataOffset() const { return m_dataOffset; }
    const std::wstring& ExtractFolder() const { return m_extractFolder; }

private:
    uint32_t m_dataOffset;          // running data offset of the package
    std::wstring m_extractFolder;   // data folder\Update_Files\ during an import
    MessageSink m_messageSink;
};
