// Message numbers across restarts: never repeated, even after a crash or a garbled file.
#include "seq_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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
