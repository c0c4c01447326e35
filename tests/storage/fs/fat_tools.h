// Independent FAT checkers for tests: fsck.fat and mtools, run as programs (host build only).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace fattools {

struct Result {
    int Exit = -1;
    std::string Output;
};

inline Result Run(const std::string& command)
{
    Result r;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.Output.append(buffer, n);
    const int status = pclose(p);
    r.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// A path in the temporary folder that no other test process uses (test runs of several work
// trees share the folder).
inline std::string TempPath(const std::string& name)
{
    return std::string(::testing::TempDir()) + "halvane_" + std::to_string(getpid()) + "_" + name;
}

inline bool Have(const char* path) { return path && path[0] && Run(std::string("test -x ") + path).Exit == 0; }

// Free clusters as fsck.fat reports them ("x files, used/total clusters"), or -1.
inline long FsckFree(const std::string& output)
{
    const size_t at = output.rfind(" clusters");
    if (at == std::string::npos) return -1;
    const size_t slash = output.rfind('/', at);
    const size_t comma = output.rfind(", ", slash);
    if (slash == std::string::npos || comma == std::string::npos) return -1;
    const long used = std::atol(output.substr(comma + 2, slash - comma - 2).c_str());
    const long total = std::atol(output.substr(slash + 1, at - slash - 1).c_str());
    return total - used;
}

inline Result Fsck(const std::string& image) { return Run(std::string(HALVANE_FSCK_FAT) + " -n -v '" + image + "'"); }

inline Result Minfo(const std::string& image)
{
    return Run(std::string("MTOOLS_SKIP_CHECK=1 ") + HALVANE_MINFO + " -i '" + image + "' ::");
}

#define FATTOOLS_REQUIRE()                                                                       \
    do {                                                                                         \
        if (!fattools::Have(HALVANE_FSCK_FAT) || !fattools::Have(HALVANE_MINFO) ||               \
            !fattools::Have(HALVANE_MKFS_FAT) || !fattools::Have(HALVANE_MCOPY))                 \
            GTEST_SKIP() << "fsck.fat, mkfs.fat or mtools missing";                              \
    } while (0)

}  // namespace fattools
