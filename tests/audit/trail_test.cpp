// The audit trail: hash-carried JSON lines across months, sealed, checked by the verifier; a full
// disk leaves a gap that is entered once there is room again.
#include "audit_fixture.h"
#include "verify_run.h"

#include "../full_disk.h"

#include "audit_trail.h"
#include "chain_text.h"
#include "epoch_key.h"
#include "trail_check.h"

#include <filesystem>

namespace {

// Every seal in these tests is made from this K_0, and the verification key is built from it as
// well.
const Digest Key0 =
    *digestFromHex("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

// 2027-01-15 08:00:00 UTC plus Days.
std::chrono::system_clock::time_point day(int Days, int Seconds = 0) {
    // Example: day(20, 5) is at(20 * 86400 + 5) = at(1728005).
    return at(Days * 86400 + Seconds);
}

// Epochs of a day from day 0.
const EpochClock Days{std::chrono::system_clock::to_time_t(at(0)), 86400};

// Epoch keys are derived from Key0 counted from epoch 0, and sealWith takes this function to find
// the key for whatever epoch a seal falls in.
SealingKey keyOf(std::uint64_t Epoch) {
    return sealingKeyFrom(Key0, 0, Epoch);
}

// Without a verification key checkTrail still checks the hash chain, but its verdict adds "seals
// not checked".
TrailCheckOptions withKey() {
    TrailCheckOptions options;
    options.key = VerificationKey{Key0, Days};
    return options;
}

std::string keyText() {
    return verificationKeyText(Key0, Days);
}

// January holds start, port and a seal, and February holds title, close and a seal, which gives
// the six entries in two files named in the verdicts below.
class SealedTrail : public ::testing::Test {
protected:
    void SetUp() override {
        AuditTrail trail(folder);
        trail.sealWith(Days, keyOf);
        ASSERT_TRUE(trail.write("start", {{"version", jsonString("1.0.0")}}, day(0)));
        ASSERT_TRUE(trail.write("port", {{"state", jsonString("opened")}}, day(0, 1)));
        ASSERT_TRUE(trail.seal(std::nullopt, day(0, 2)));
        // Into February: the hash carries on into the next month's file.
        ASSERT_TRUE(trail.write("title", {{"new", jsonString("天平 \"A\"\n")}}, day(20)));
        ASSERT_TRUE(trail.write("close", {}, day(20, 5)));
        ASSERT_TRUE(trail.seal(std::nullopt, day(20, 6)));
        // The key for epoch 21 is the one a thief could take after the last seal on day 20; a seal
        // of epoch 0 forged with it must not pass.
        todaysKey = *epochKey(Key0, 21);
    }
    std::string file(const char* Name) const { return folder + "/" + Name; }

    TempDir dir;
    std::string folder = dir.path("audit");
    Digest todaysKey{};
};

TEST_F(SealedTrail, IsIntactAcrossMonthsAndNamesEachKindOfTampering) {
    EXPECT_EQ(checkTrail(folder, withKey()).text,
              "intact: 6 entries in 2 files, sealed through 2027-02-04T08:00:05Z");
    EXPECT_EQ(runVerify("--trail " + folder + " --key " + keyText()).status, 0);
    EXPECT_EQ(checkTrail(folder).text,
              "intact: 6 entries in 2 files, sealed through 2027-02-04T08:00:05Z (seals not "
              "checked: no key given)");

    // Each case alters the files, so both are kept here and written back after every case, which
    // lets each case begin from the same intact trail.
    const std::string january = readFile(file("2027-01.log"));
    const std::string february = readFile(file("2027-02.log"));
    const struct {
        const char* name;
        std::function<void()> alter;
        const char* named;
    } cases[] = {
        {"altered",
         [&] {
             std::string text = january;
             // "opened" and "closed" are both 6 bytes long, so only the content of entry 2 changes
             // and its length stays the same.
             text.replace(text.find("opened"), 6, "closed");
             writeFile(file("2027-01.log"), text);
         },
         "entry 2 of 2027-01.log altered"},
        {"deleted",
         [&] {
             std::string text = january;
             text.erase(0, text.find('\n') + 1);
             writeFile(file("2027-01.log"), text);
         },
         "entries deleted or inserted before entry 1 of 2027-01.log"},
        {"month removed", [&] { std::filesystem::remove(file("2027-01.log")); },
         "the trail's beginning is missing, before 2027-02.log"},
        {"month's end cut",
         [&] {
             std::string text = january;
             // Searching from size - 2 skips the final newline and finds the one ending the
             // second-to-last line, so resize drops exactly the last line, the seal.
             text.resize(text.rfind('\n', text.size() - 2) + 1);
             writeFile(file("2027-01.log"), text);
         },
         "the end of 2027-01.log altered or cut off"},
        {"seal forged with today's key",
         [&] {
             std::string text = january;
             // Every line begins with {"prev" (see the next test), so rfind finds the last line,
             // the seal; the substring drops its trailing newline.
             const std::size_t sealLine = text.rfind("{\"prev\"");
             const std::string line = text.substr(sealLine, text.size() - sealLine - 1);
             const std::string mac = trailField(line, "mac");
             // The MAC is recomputed over the seal's own parts, so only the key differs from an
             // honest seal.
             const Digest forged = trailSealMac(todaysKey, trailSealParts(line)->first);
             text.replace(text.find(mac), 64, toHex(forged));
             writeFile(file("2027-01.log"), text);
         },
         "a seal that does not match: epoch 0, entry 3 of 2027-01.log"},
    };
    // The "month removed" case is undone the same way, since writeFile brings back the deleted
    // file.
    for (const auto& c : cases) {
        c.alter();
        const TrailVerdict verdict = checkTrail(folder, withKey());
        EXPECT_FALSE(verdict.intact) << c.name;
        EXPECT_NE(verdict.text.find(c.named), std::string::npos) << c.name << ": " << verdict.text;
        EXPECT_EQ(runVerify("--trail " + folder + " --key " + keyText()).status, 1) << c.name;
        writeFile(file("2027-01.log"), january);
        writeFile(file("2027-02.log"), february);
    }
}

// The line is February's first, so its "n" restarts at 1 while "prev" still carries the hash from
// January.
TEST_F(SealedTrail, EveryLineIsOneJsonObjectWithTimeUserAndHost) {
    const std::string february = readFile(file("2027-02.log"));
    const std::string first = february.substr(0, february.find('\n'));
    EXPECT_EQ(first.rfind("{\"prev\":\"", 0), 0u);
    EXPECT_EQ(trailField(first, "n"), "1");
    EXPECT_EQ(trailField(first, "time"), "2027-02-04T08:00:00Z");
    EXPECT_FALSE(trailField(first, "user").empty());
    EXPECT_FALSE(trailField(first, "host").empty());
    EXPECT_NE(first.find(R"("new":"天平 \"A\"\u000a")"), std::string::npos) << first;
    struct stat info {};
    ASSERT_EQ(stat(file("2027-02.log").c_str(), &info), 0);
    // The month file must be readable by its owner only, and the folder below must be 0700.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(TrailOnAFullDisk, TheGapIsEnteredAsSoonAsTheTrailCanBeWrittenAgain) {
    // Writes are retried up to 100 times but stop after the fourth failure.
    FullDisk disk(2048);
    if (!disk.Ready())
        GTEST_SKIP() << disk.Why();
    AuditTrail trail(disk.path("audit"));
    int lost = 0;
    for (int i = 0; i < 100 && lost < 4; ++i)
        if (!trail.write("command", {{"letter", jsonString(std::string(40, 'T'))}}, day(0, i)))
            ++lost;
    ASSERT_EQ(lost, 4) << "the disk never filled";
    EXPECT_FALSE(trail.problem().empty());
    // While the disk is full, problem() reports the failure, yet the trail is still intact: the
    // four lost writes leave nothing that breaks the chain.
    EXPECT_TRUE(checkTrail(disk.path("audit")).intact);

    // Removing the filler makes room again; the next write must first enter a gap naming the 4
    // lost entries, ahead of close.
    unlink(disk.path("filler").c_str());
    ASSERT_TRUE(trail.write("close", {}, day(0, 200)));
    EXPECT_TRUE(trail.problem().empty());
    const std::string text = readFile(disk.path("audit/2027-01.log"));
    const std::size_t gap = text.find("\"event\":\"gap\"");
    ASSERT_NE(gap, std::string::npos);
    EXPECT_NE(text.find("\"missing\":4", gap), std::string::npos);
    EXPECT_LT(gap, text.find("\"event\":\"close\""));
    EXPECT_TRUE(checkTrail(disk.path("audit")).intact) << checkTrail(disk.path("audit")).text;
}

TEST(Trail, AWriteCutOffByAKillIsDroppedAndTheNextRunCarriesOn) {
    TempDir dir;
    const std::string folder = dir.path("audit");
    inKilledChild([&] {
        AuditTrail trail(folder);
        trail.write("start", {}, day(0));
    });
    // This appends the start of an entry with no end, as a write cut short would leave it.
    appendBytes(folder + "/2027-01.log", "{\"prev\":\"00");
    EXPECT_NE(checkTrail(folder).text.find("an unfinished last entry"), std::string::npos);
    AuditTrail trail(folder);
    // The unfinished line is ignored, so the last whole entry, start, is what the new trail sees.
    EXPECT_EQ(trail.lastEventOnDisk(day(0, 1)), "start");
    ASSERT_TRUE(trail.write("close", {}, day(0, 1)));
    // The cut-off bytes are not counted, so the trail holds only start and close.
    EXPECT_EQ(checkTrail(folder).text, "intact: 2 entries in 1 file, unsealed");
}

} // namespace

namespace {

TEST(Trail, TwoCopiesOfTheProgramWritingAndSealingInTurnKeepOneIntactTrail) {
    TempDir dir;
    const std::string folder = dir.path("audit");
    AuditTrail first(folder);
    AuditTrail second(folder);
    first.sealWith(Days, keyOf);
    second.sealWith(Days, keyOf);
    for (int i = 0; i < 6; ++i) {
        // Even i goes through first and odd i through second, so the two objects write to the same
        // files in turn.
        AuditTrail& trail = i % 2 == 0 ? first : second;
        ASSERT_TRUE(trail.write("command", {{"copy", jsonNumber(i % 2)}}, day(i * 10)));
        // i = 2 and i = 5 seal, one seal by each copy, at day 20 and day 50; days 0 to 50 span
        // three month files.
        if (i % 3 == 2) {
            EXPECT_TRUE(trail.seal(std::nullopt, day(i * 10, 1)));
        }
    }
    const TrailVerdict verdict = checkTrail(folder, withKey());
    EXPECT_TRUE(verdict.intact) << verdict.text;
    EXPECT_EQ(verdict.text, "intact: 12 entries in 3 files, sealed through 2027-03-06T08:00:00Z")
        << verdict.text;
}

TEST(Trail, AMonthFileLeftEmptyByAKillDoesNotBreakTheHashCarriedFromTheMonthBefore) {
    TempDir dir;
    const std::string folder = dir.path("audit");
    {
        AuditTrail trail(folder);
        ASSERT_TRUE(trail.write("start", {}, day(0)));
    }
    // The February file exists but is empty, so the write on day 20 must take its prev from
    // January's last entry.
    writeFile(folder + "/2027-02.log", "");
    AuditTrail trail(folder);
    ASSERT_TRUE(trail.write("close", {}, day(20)));
    EXPECT_EQ(checkTrail(folder).text, "intact: 2 entries in 2 files, unsealed");
}

} // namespace
