// The spool on its own: numbering that never goes back, and what an earlier version left taken in.
#include "legacy_import.h"
#include "spool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace {

namespace fs = std::filesystem;

class SpoolTest : public testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("wd-spool-" + std::to_string(std::random_device{}()));
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }
    std::unique_ptr<Spool> open(const std::string& name = "spool.db") {
        std::string why;
        auto spool = Spool::open((root / name).string(), why);
        EXPECT_TRUE(spool) << why;
        if (spool)
            spool->countKept();
        return spool;
    }
    fs::path root;
};

TEST_F(SpoolTest, NumberingNeverGoesBackEvenWhenTheSpoolEmpties) {
    {
        auto spool = open();
        std::string why;
        for (std::uint64_t seq = 1; seq <= 5; ++seq)
            ASSERT_TRUE(spool->insert(seq, "{\"seq\":" + std::to_string(seq) + "}", why)) << why;
        EXPECT_EQ(spool->rows(), 5u);
        ASSERT_TRUE(spool->removeThrough(5));
        EXPECT_EQ(spool->rows(), 0u);
    }
    auto again = open();
    EXPECT_EQ(again->highestSeq(), 5u);
    EXPECT_EQ(again->rows(), 0u);
    EXPECT_TRUE(again->after(0, 10).empty());
}

TEST_F(SpoolTest, ReadingsComeInSeqOrderAndTheOldestGoFirst) {
    auto spool = open();
    std::string why;
    for (std::uint64_t seq : {3, 1, 2, 7})
        ASSERT_TRUE(spool->insert(seq, std::string(seq, 'x'), why)) << why;
    const auto all = spool->after(0, 10);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].seq, 1u);
    EXPECT_EQ(all[3].seq, 7u);
    EXPECT_EQ(spool->after(2, 1).front().seq, 3u);
    EXPECT_EQ(spool->bytes(), 13u);
    EXPECT_EQ(spool->removeOldest(2), 2u);
    EXPECT_EQ(spool->after(0, 10).front().seq, 3u);
    EXPECT_EQ(spool->bytes(), 10u);
}

// Earlier versions named the folder of client id "a/b" "a_b": its log is found there, its seq
// file read (never below it) but left, as "a_b" may be another id's folder now.
TEST_F(SpoolTest, AnEarlierFoldersLogIsTakenInAndItsSeqFileLeft) {
    MqttSettings settings;
    settings.clientId = "a/b";
    settings.stateFolder = (root / "a%2fb").string();
    settings.legacyStateFolder = (root / "a_b").string();
    fs::create_directories(settings.stateFolder);
    fs::create_directories(fs::path(settings.legacyStateFolder) / "persistence");
    const auto paho = fs::path(settings.legacyStateFolder) / "persistence" / "a/b-localhost-1883";
    fs::create_directories(paho);
    std::ofstream(paho / "s-1.msg", std::ios::binary)
        << std::string("\x30\x10\x00\x03x/y", 7) << R"({"seq":41,"raw":"+1}\"{"})" << '\x02';
    std::ofstream(fs::path(settings.legacyStateFolder) / "seq") << "1000\n";

    EXPECT_EQ(legacySeq(settings).next, 1000u);
    auto spool = open("a%2fb/spool.db");
    EXPECT_EQ(importLegacy(*spool, settings, 999), "");
    const auto taken = spool->after(0, 10);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].seq, 41u);
    EXPECT_EQ(taken[0].payload, R"({"seq":41,"raw":"+1}\"{"})") << "the object, braces in its text";
    EXPECT_FALSE(fs::exists(paho / "s-1.msg"));
    EXPECT_TRUE(fs::exists(fs::path(settings.legacyStateFolder) / "seq"));
    spool.reset();
    EXPECT_EQ(open("a%2fb/spool.db")->highestSeq(), 999u) << "numbering goes on above the old";
}

} // namespace
