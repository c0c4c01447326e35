// Folders changed in every way between lookups (files grown, rewritten in the middle, truncated,
// deleted and created again, folders filled past many clusters and emptied, more folders in use
// than the library keeps indexes for), checked after each phase by tools that did not write the
// volume: fsck.fat finds no error and no duplicate short name, and mtools copies out exactly the
// files and contents the test expects.
#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "fat_tools.h"
#include "fs_api_helpers.h"
#include "fs_fixture.h"
#include "storage/fs/attr.h"

using testhost::MediumOptions;
using namespace fsapi;

namespace {

std::vector<uint8_t> HostFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Relative paths of the files under a host folder.
void HostFiles(const std::string& root, const std::string& rel, std::vector<std::string>* out)
{
    DIR* d = opendir((root + "/" + rel).c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = rel.empty() ? name : rel + "/" + name;
        struct stat st {};
        stat((root + "/" + path).c_str(), &st);
        if (S_ISDIR(st.st_mode)) HostFiles(root, path, out);
        else out->push_back(path);
    }
    closedir(d);
}

std::string Mtools(const char* tool, const std::string& args) { return std::string("MTOOLS_SKIP_CHECK=1 ") + tool + " " + args; }

// A volume on an image file and what its files must hold (paths relative to the root, as mtools
// names them).
class Volume {
public:
    Volume(const std::string& image, uint32_t type) : image_(image)
    {
        medium_ = testhost::NewFileMedium(image, MediumOptions{type == FORMAT_FAT32 ? 140000u : 60000u, 9, 0, MEDIUM_KIND_MEMDEV, false}, true);
        if (medium_) volume_ = FormatAndMount(medium_, type);
    }
    ~Volume()
    {
        if (volume_) Global_UnMountDriver(volume_);
        if (medium_) medium_->Destroy(medium_);
        std::remove(image_.c_str());
    }
    bool Ready() const { return volume_ != nullptr; }

    void Write(const std::string& path, std::vector<uint8_t> data)
    {
        EXPECT_TRUE(WriteFile(U("C:/" + path), data, 700)) << path;
        files_[path] = std::move(data);
    }
    void Delete(const std::string& path)
    {
        T_FILE* f = File_Open(nullptr, U("C:/" + path).c_str(), FILE_MODE_RW);
        ASSERT_NE(f, nullptr) << path;
        EXPECT_TRUE(File_DeleteHandle(f)) << path;
        File_Close(f);
        files_.erase(path);
    }
    void Append(const std::string& path, const std::vector<uint8_t>& data)
    {
        T_FILE* f = File_Open(nullptr, U("C:/" + path).c_str(), FILE_MODE_APPEND);
        ASSERT_NE(f, nullptr) << path;
        EXPECT_EQ(File_Write(f, data.data(), (uint32_t)data.size()), data.size()) << path;
        File_Close(f);
        files_[path].insert(files_[path].end(), data.begin(), data.end());
    }
    // Grows a file at its end, seeks back into it and writes there, in one handle.
    void GrowThenRewriteInside(const std::string& path, const std::vector<uint8_t>& more, uint32_t at, const std::vector<uint8_t>& patch)
    {
        T_FILE* f = File_Open(nullptr, U("C:/" + path).c_str(), FILE_MODE_RW);
        ASSERT_NE(f, nullptr) << path;
        growAndRewrite(f, files_[path], more, at, patch);
        File_Close(f);
    }
    // Truncates a file, then grows it and rewrites inside it through the same handle.
    void TruncateThenGrow(const std::string& path, uint32_t length, const std::vector<uint8_t>& more, uint32_t at,
                          const std::vector<uint8_t>& patch)
    {
        T_FILE* f = File_Open(nullptr, U("C:/" + path).c_str(), FILE_MODE_RW);
        ASSERT_NE(f, nullptr) << path;
        EXPECT_TRUE(File_Truncate(f, length, 0)) << path;
        files_[path].resize(length);
        growAndRewrite(f, files_[path], more, at, patch);
        File_Close(f);
    }
    void ReadBack(const std::string& path)
    {
        std::vector<uint8_t> back;
        EXPECT_TRUE(ReadFile(U("C:/" + path), &back)) << path;
        EXPECT_EQ(back, files_[path]) << path;
    }
    void MakeFolder(const std::string& path) { ASSERT_TRUE(File_Mkdirs(U("C:/" + path).c_str())) << path; }
    void DeleteFolder(const std::string& path)
    {
        T_FILE* f = File_Open(nullptr, U("C:/" + path).c_str(), FILE_MODE_READ);
        ASSERT_NE(f, nullptr) << path;
        EXPECT_TRUE(File_DeleteHandle(f)) << path;
        File_Close(f);
    }
    const std::map<std::string, std::vector<uint8_t>>& Files() const { return files_; }
    T_DRIVER* Driver() const { return volume_; }

    // Unmounts, has the tools judge the image, mounts again. `order` gives folders whose names
    // mtools must list in just that order (the order of their entries in the folder).
    void Check(const std::string& phase, const std::map<std::string, std::vector<std::string>>& order = {})
    {
        SCOPED_TRACE(phase);
        Global_UnMountDriver(volume_);
        volume_ = nullptr;
        const fattools::Result fsck = fattools::Fsck(image_);
        EXPECT_EQ(fsck.Exit, 0) << fsck.Output;
        EXPECT_EQ(fsck.Output.find("Duplicate"), std::string::npos) << fsck.Output;
        const std::string out = image_ + "_out";
        fattools::Run("rm -rf '" + out + "' && mkdir -p '" + out + "'");
        const fattools::Result copy = fattools::Run(Mtools(HALVANE_MCOPY, "-s -n -i '" + image_ + "' ::/ '" + out + "'"));
        EXPECT_EQ(copy.Exit, 0) << copy.Output;
        std::vector<std::string> found;
        HostFiles(out, "", &found);
        std::vector<std::string> expected;
        for (const auto& [path, content] : files_) {
            expected.push_back(path);
            EXPECT_EQ(HostFile(out + "/" + path), content) << path;
        }
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, expected);
        fattools::Run("rm -rf '" + out + "'");
        for (const auto& [folder, names] : order) {
            const fattools::Result list = fattools::Run(Mtools(HALVANE_MDIR, "-b -i '" + image_ + "' '::/" + folder + "'"));
            std::vector<std::string> listed;
            for (size_t at = 0, end; (end = list.Output.find('\n', at)) != std::string::npos; at = end + 1) {
                std::string line = list.Output.substr(at, end - at);
                if (!line.empty() && line.back() == '/') line.pop_back();   // a folder
                listed.push_back(line.substr(line.rfind('/') + 1));
            }
            EXPECT_EQ(listed, names) << folder;
        }
        volume_ = Mount(medium_);
        ASSERT_NE(volume_, nullptr);
    }

private:
    static void growAndRewrite(T_FILE* f, std::vector<uint8_t>& content, const std::vector<uint8_t>& more, uint32_t at,
                               const std::vector<uint8_t>& patch)
    {
        EXPECT_EQ(File_SetFilePtr(f, 0, 2), content.size());
        EXPECT_EQ(File_Write(f, more.data(), (uint32_t)more.size()), more.size());
        content.insert(content.end(), more.begin(), more.end());
        if (content.empty()) return;
        at %= (uint32_t)content.size();
        EXPECT_EQ(File_SetFilePtr(f, (int32_t)at, 0), at);
        EXPECT_EQ(File_Write(f, patch.data(), (uint32_t)patch.size()), patch.size());
        if (content.size() < at + patch.size()) content.resize(at + patch.size());
        std::copy(patch.begin(), patch.end(), content.begin() + at);
    }

    std::string image_;
    T_MEDIUM* medium_ = nullptr;
    T_DRIVER* volume_ = nullptr;
    std::map<std::string, std::vector<uint8_t>> files_;
};

// Long names that all make the short name PRODUC~1.TXT before tails.
std::string Colliding(int n) { return "production log entry number " + std::to_string(100000 + n).substr(1) + ".txt"; }

// Runs a test body on a new FAT16 and a new FAT32 volume.
template <class F>
void OnFat16AndFat32(const std::string& image, F body)
{
    for (uint32_t type : {FORMAT_FAT16, FORMAT_FAT32}) {
        SCOPED_TRACE(type == FORMAT_FAT32 ? "FAT32" : "FAT16");
        Volume v(fattools::TempPath(image), type);
        ASSERT_TRUE(v.Ready());
        body(v, type);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

}  // namespace

class FolderToolsTest : public FsTest {
protected:
    void SetUp() override
    {
        FsTest::SetUp();
        if (!fattools::Have(HALVANE_FSCK_FAT) || !fattools::Have(HALVANE_MCOPY) || !fattools::Have(HALVANE_MDIR))
            GTEST_SKIP() << "dosfstools or mtools missing";
    }
};

TEST_F(FolderToolsTest, CollidingNamesDeletedAndCreatedAgainAcrossManyClusters)
{
    OnFat16AndFat32("colliding.img", [&](Volume& v, uint32_t type) {
        std::mt19937 rng(11 + type);
        auto data = [&](uint32_t most) { return Pattern(rng() % most, rng()); };
        // One folder and the root filled with names of one short basis, past many clusters (the
        // FAT16 root past half its fixed area), with files growing beside them.
        v.MakeFolder("logs");
        for (int n = 0; n < 150; ++n) v.Write("logs/" + Colliding(n), data(1500));
        for (int n = 0; n < 60; ++n) v.Write(Colliding(n), data(600));
        v.Check("filled");
        // Every third name and a few more go; new names fill the holes and the end.
        for (int n = 0; n < 150; n += 3) v.Delete("logs/" + Colliding(n));
        for (int n = 1; n < 60; n += 7) v.Delete(Colliding(n));
        for (int n = 150; n < 200; ++n) v.Write("logs/" + Colliding(n), data(1500));
        for (int n = 0; n < 150; n += 6) v.Write("logs/" + Colliding(n), data(900));   // old names again
        for (int n = 60; n < 80; ++n) v.Write(Colliding(n), data(600));
        // Each new set takes the first hole it fits, as a walk from the folder's start finds it.
        std::vector<std::string> logs, root = {"logs"};
        for (int n = 0; n < 150; ++n) logs.push_back(Colliding(n % 3 ? n : 150 + n / 3));
        for (int n = 0; n < 150; n += 6) logs.push_back(Colliding(n));
        for (int n = 0; n < 60; ++n) root.push_back(Colliding(n % 7 == 1 ? 60 + n / 7 : n));
        for (int n = 69; n < 80; ++n) root.push_back(Colliding(n));
        v.Check("holes filled", {{"logs", logs}, {"", root}});
        // The folder emptied to its last few entries, then filled again.
        for (int n = 0; n < 195; ++n) {
            const std::string path = "logs/" + Colliding(n);
            if (v.Files().count(path)) v.Delete(path);
        }
        for (int n = 300; n < 340; ++n) v.Write("logs/" + Colliding(n), data(1500));
        for (int n = 195; n < 200; ++n) v.ReadBack("logs/" + Colliding(n));
        logs.clear();
        for (int n = 300; n < 340; ++n) logs.push_back(Colliding(n));
        for (int n = 195; n < 200; ++n) logs.push_back(Colliding(n));
        v.Check("emptied and filled again", {{"logs", logs}});
    });
}

// Random changes over eleven folders (more than the library keeps indexes for), with lookups
// between them: files created under names of four classes, grown, rewritten in the middle,
// truncated, created again over themselves, deleted; folders made and removed, their clusters
// going to the folders made after them.
TEST_F(FolderToolsTest, RandomChangesAcrossFoldersKeepEveryLookupRight)
{
    OnFat16AndFat32("random.img", [&](Volume& v, uint32_t type) {
        std::mt19937 rng(5 + type);
        auto pick = [&](uint32_t n) { return (uint32_t)(rng() % n); };
        auto data = [&](uint32_t most) { return Pattern(pick(most), rng()); };
        std::vector<std::string> folders = {""};
        for (int d = 0; d < 10; ++d) {
            folders.push_back("folder " + std::to_string(d));
            v.MakeFolder(folders.back());
        }
        auto nameIn = [&](const std::string& folder) {
            std::string name;
            switch (pick(4)) {
            case 0: name = Colliding((int)pick(400)); break;                  // long, one short basis
            case 1: name = "F" + std::to_string(pick(900)) + ".BIN"; break;  // 8.3 upper case
            case 2: name = "low" + std::to_string(pick(90)) + ".dat"; break; // 8.3 lower case
            default: name = "Mixed" + std::to_string(pick(90)) + ".Txt"; break;   // mixed case: long entries
            }
            return folder.empty() ? name : folder + "/" + name;
        };
        auto anyFile = [&]() -> std::string {
            if (v.Files().empty()) return "";
            auto it = v.Files().begin();
            std::advance(it, pick((uint32_t)v.Files().size()));
            return it->first;
        };
        int removed = 0;
        for (int step = 0; step < 1500; ++step) {
            const uint32_t op = pick(20);
            const std::string file = anyFile();
            if (op < 8 || file.empty()) {
                std::string folder = folders[pick((uint32_t)folders.size())];
                size_t inRoot = 0;
                for (const auto& entry : v.Files()) inRoot += entry.first.find('/') == std::string::npos;
                if (type == FORMAT_FAT16 && folder.empty() && inRoot > 80) folder = folders[1];   // the root area is fixed
                v.Write(nameIn(folder), data(3000));   // a name in use is created again over itself
            } else if (op < 10) {
                v.Delete(file);
            } else if (op < 12) {
                v.Append(file, data(1200));
            } else if (op < 14) {
                v.GrowThenRewriteInside(file, data(2000), (uint32_t)rng(), data(700));
            } else if (op < 15) {
                const uint32_t size = (uint32_t)v.Files().at(file).size();
                if (size > 1) v.TruncateThenGrow(file, 1 + pick(size - 1), data(3000), (uint32_t)rng(), data(700));
            } else if (op < 19) {
                v.ReadBack(file);
            } else if (folders.size() > 2) {
                // A folder emptied and removed; a new one takes its place (and likely its cluster).
                const size_t at = 1 + pick((uint32_t)folders.size() - 1);
                const std::string folder = folders[at];
                std::vector<std::string> inside;
                for (const auto& [path, content] : v.Files())
                    if (path.compare(0, folder.size() + 1, folder + "/") == 0) inside.push_back(path);
                for (const std::string& path : inside) v.Delete(path);
                v.DeleteFolder(folder);
                folders[at] = "new folder " + std::to_string(removed++);
                v.MakeFolder(folders[at]);
                for (int k = 0; k < 20; ++k) v.Write(nameIn(folders[at]), data(900));
            }
            if (HasFatalFailure()) return;
            if (step % 500 == 499) v.Check("step " + std::to_string(step));
        }
        EXPECT_GT(removed, 0);
        for (const auto& [path, content] : v.Files()) v.ReadBack(path);
    });
}

// A folder removed while the library knows its entries, and a new folder made on its first
// cluster: the new folder starts empty and takes every name.
TEST_F(FolderToolsTest, FolderMadeOnTheClusterOfARemovedOneStartsEmpty)
{
    OnFat16AndFat32("reuse.img", [&](Volume& v, uint32_t type) {
        v.MakeFolder("old");
        for (int n = 0; n < 40; ++n) v.Write("old/" + Colliding(n), Pattern(n * 10, n));
        T_FILE* old = File_Open(nullptr, u"C:/old", FILE_MODE_READ);
        ASSERT_NE(old, nullptr);
        const uint32_t oldCluster = old->Attr->FirstClus;
        File_Close(old);
        for (int n = 0; n < 40; ++n) v.Delete("old/" + Colliding(n));
        v.DeleteFolder("old");
        v.MakeFolder("new");
        T_FILE* made = File_Open(nullptr, u"C:/new", FILE_MODE_READ);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->Attr->FirstClus, oldCluster) << "the new folder should reuse the old one's cluster";
        File_Close(made);
        for (int n = 20; n < 60; ++n) v.Write("new/" + Colliding(n), Pattern(n * 7, n + 1));
        v.Check("new folder");
    });
}
