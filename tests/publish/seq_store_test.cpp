// Message numbers across restarts: never repeated, even after a crash or a garbled file.
#include "seq_store.h"
#include "whole_io.h"

#include "../full_disk.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace {

class SeqStoreTest : public testing::Test {
protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("wd-seq-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::string path() const { return (folder / "seq").string(); }
    std::filesystem::path folder;
};

TEST_F(SeqStoreTest, CountsOnAcrossRestartsAndACrashOnlySkips) {
    std::uint64_t last = 0;
    {
        SeqStore seq(path());
        for (int i = 1; i <= 1500; ++i) {
            last = seq.next();
            ASSERT_EQ(last, static_cast<std::uint64_t>(i));
        }
    }
    // The store is dropped as a crash would drop it: nothing is written at the end.
    SeqStore again(path());
    const std::uint64_t first = again.next();
    EXPECT_GT(first, last);
    EXPECT_LE(first, last + SeqStore::BlockSize);
    EXPECT_EQ(again.next(), first + 1);
    EXPECT_TRUE(again.problem().empty());
}

TEST_F(SeqStoreTest, AGarbledFileGoesOnAboveAnyEarlierNumber) {
    {
        SeqStore seq(path());
        for (int i = 0; i < 5000; ++i)
            seq.next();
    }
    std::ofstream(path(), std::ios::trunc) << "12ab";
    SeqStore seq(path());
    EXPECT_FALSE(seq.problem().empty());
    EXPECT_GT(seq.next(), 1000000000000000u);
}

TEST_F(SeqStoreTest, AFileThatCannotBeWrittenGivesNoNumberAndSaysWhy) {
    // A file where the folder should be stops even root.
    std::ofstream(folder / "file") << "x";
    const std::string blocked = (folder / "file" / "seq").string();
    SeqStore seq(blocked);
    EXPECT_EQ(seq.next(), 0u);
    EXPECT_NE(seq.problem().find(blocked), std::string::npos) << seq.problem();
}

} // namespace

namespace {

std::string contentOf(const std::filesystem::path& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

// The one routine the plain C++ side replaces a file with: the new bytes whole or the old file as
// it was, never a temporary file left behind.
TEST_F(SeqStoreTest, AFileIsReplacedWholeOrLeftAsItWas) {
    const std::filesystem::path file = folder / "seq";
    std::ofstream(file) << "1000\n";
    EXPECT_EQ(replaceFileWhole(file.string(), "2000\n"), 0);
    EXPECT_EQ(contentOf(file), "2000\n");

    struct Case {
        const char* name;
        std::filesystem::path target;
        int error;
    };
    std::filesystem::create_directories(folder / "a folder");
    for (const Case& c : {Case{"missing folder", folder / "absent" / "seq", ENOENT},
                          Case{"a folder in the way", folder / "a folder", EISDIR}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(replaceFileWhole(c.target.string(), "3000\n"), c.error);
        EXPECT_FALSE(std::filesystem::exists(c.target.string() + ".new"));
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder / "a folder"));

    const FullDisk disk(4096);
    if (!disk.Ready())
        GTEST_SKIP() << "no full disk: " << disk.Why();
    const std::string full = disk.path("seq");
    std::ofstream(full) << "4000\n";
    EXPECT_EQ(replaceFileWhole(full, std::string(64 * 1024, '7')), ENOSPC);
    EXPECT_EQ(contentOf(full), "4000\n");
    EXPECT_FALSE(std::filesystem::exists(full + ".new"));
}
