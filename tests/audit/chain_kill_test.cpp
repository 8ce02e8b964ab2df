// A program stopped at any step of chaining and sealing: the verifier's verdict is then exact and
// the next run carries on.
#include "audit_fixture.h"
#include "verify_run.h"

#include "../full_disk.h"

#include <linux/falloc.h>
#include <sys/stat.h>

namespace {

const EpochClock Clock{1'800'000'000, 60};
const Digest Key0 =
    *digestFromHex("f0e1d2c3b4a5968778695a4b3c2d1e0ff0e1d2c3b4a5968778695a4b3c2d1e0f");

TEST(KilledWhileChaining, BetweenTheRecordLineAndItsEntryLeavesOneUnchainedLastLine) {
    ChainedRecord file;
    ASSERT_TRUE(file.open().ok);
    file.addLines(1, 3);
    inKilledChild([&] { appendBytes(file.record, weighingLine(4)); });

    const ChainVerdict verdict = file.verdict();
    EXPECT_EQ(verdict.finding, ChainFinding::unchainedTail);
    EXPECT_EQ(verdict.line, 4u);
    EXPECT_EQ(verdict.text.rfind("an unchained last line 4 (written, not yet chained): ", 0), 0u)
        << verdict.text;
    EXPECT_NE(verdict.text.find("lines before it intact"), std::string::npos);
    EXPECT_EQ(runVerify(file.record).status, 1);

    // The next run takes the file up again: the line is chained late, and the file goes on.
    file.chain.close();
    RecordChain next;
    ASSERT_TRUE(next.open(file.record, RecordChain::Start::carryOn, Program, at(50)).ok);
    ASSERT_TRUE(appendBytes(file.record, weighingLine(5)));
    std::string reason;
    ASSERT_TRUE(next.append(weighingLine(5), at(51), reason)) << reason;
    EXPECT_EQ(file.verdict().text, "intact: 5 lines, unsealed; chained late: line 4");
    EXPECT_NE(readFile(file.chainFile).find("\nL 4 "), std::string::npos);
    EXPECT_EQ(runVerify(file.record).status, 0);
}

TEST(KilledWhileChaining, AtEveryStepOfAWriteTheNextRunFindsAnExactStateAndCarriesOn) {
    // Stop points: before the record line, after it, after its entry.
    for (int stop = 0; stop < 3; ++stop) {
        ChainedRecord file;
        ASSERT_TRUE(file.open().ok);
        file.addLines(1, 2);
        // After fork the child works on its own copy of file.chain, so the parent's object never
        // learns of an entry the child wrote. That is why the parent closes it and opens a new
        // RecordChain instead of appending through it.
        inKilledChild([&] {
            if (stop == 0)
                return;
            appendBytes(file.record, weighingLine(3));
            if (stop == 1)
                return;
            std::string reason;
            file.chain.append(weighingLine(3), at(3), reason);
        });
        const ChainVerdict verdict = file.verdict();
        EXPECT_EQ(verdict.finding, stop == 1 ? ChainFinding::unchainedTail : ChainFinding::intact)
            << stop << ": " << verdict.text;
        file.chain.close();
        RecordChain next;
        ASSERT_TRUE(next.open(file.record, RecordChain::Start::carryOn, Program, at(9)).ok);
        EXPECT_EQ(file.verdict().finding, ChainFinding::intact) << stop;
        // The last line is 2 when the child wrote nothing and 3 in the other two stops, because
        // the reopen chains a line left without an entry.
        EXPECT_EQ(next.lastLine(), stop == 0 ? 2u : 3u);
    }
}

TEST(KilledWhileSealing, TheNextRunSealsWhatIsLeftInTheSameEpoch) {
    ChainedRecord file;
    const EpochClock clock{std::chrono::system_clock::to_time_t(at(0)), 100};
    // The killed seal and the later one use this same clock and key function, so the next run
    // seals with the keys the child would have used.
    const auto keys = [](std::uint64_t Epoch) { return sealingKeyFrom(Key0, 0, Epoch); };
    std::string reason;
    ASSERT_TRUE(file.open().ok);
    file.addLines(1, 2);
    inKilledChild([&] {
        std::string why;
        std::vector<RecordChain::Sealed> sealed;
        file.chain.sealPending(clock, keys, at(10), sealed, why);
    });

    file.chain.close();
    RecordChain next;
    ASSERT_TRUE(next.open(file.record, RecordChain::Start::carryOn, Program, at(20)).ok);
    ASSERT_TRUE(appendBytes(file.record, weighingLine(3)));
    ASSERT_TRUE(next.append(weighingLine(3), at(21), reason));
    std::vector<RecordChain::Sealed> sealed;
    ASSERT_TRUE(next.sealPending(clock, keys, at(22), sealed, reason)) << reason;

    ChainCheckOptions options;
    options.key = VerificationKey{Key0, clock};
    EXPECT_EQ(file.verdict(options).text, "intact: 3 lines, sealed through 2027-01-15T08:00:21Z");
    EXPECT_EQ(runVerify(file.record + " --key " + verificationKeyText(Key0, clock)).status, 0);
}

// The test builds a key file whose first 192 bytes are as they were at epoch 0 and whose rest is
// as after the move to epoch 1. Opening it must settle on epoch 1, with its key derived from Key0,
// and zero those 192 bytes so that Key0's hex is found nowhere in the file.
TEST(SealingKey, AStopBetweenTheTwoStepsOfAnAdvanceKeepsTheNewKeyAndWipesTheOld) {
    TempDir dir;
    const std::string path = dir.path("seal-key");
    std::string reason;
    ASSERT_TRUE(SealKey::setUp(path, Key0, Clock, reason));
    const std::string epoch0 = readFile(path);
    {
        auto key = SealKey::open(path, reason);
        ASSERT_TRUE(key);
        ASSERT_TRUE(key->moveTo(1, reason)) << reason;
    }
    // As if stopped after the new slot was synced, before the old one was overwritten.
    std::string both = readFile(path);
    both.replace(0, 192, epoch0.substr(0, 192));
    writeFile(path, both);

    auto key = SealKey::open(path, reason);
    ASSERT_TRUE(key) << reason;
    EXPECT_EQ(key->epoch(), 1u);
    EXPECT_EQ(key->key(), *epochKey(Key0, 1));
    EXPECT_EQ(readFile(path).substr(0, 192), std::string(192, '\0'));
    EXPECT_EQ(readFile(path).find(toHex(Key0)), std::string::npos);
}

TEST(SealingKey, EachMoveLeavesOnlyTheCurrentKeyOnDisk) {
    TempDir dir;
    const std::string path = dir.path("seal-key");
    std::string reason;
    ASSERT_TRUE(SealKey::setUp(path, Key0, Clock, reason));
    // A second setUp on a path that already holds a key fails and gives that as its reason,
    // leaving the first key in place.
    EXPECT_FALSE(SealKey::setUp(path, Key0, Clock, reason));
    EXPECT_NE(reason.find("already set up"), std::string::npos);
    // After each move to epoch e, the file holds the hex of epoch e's key and of no earlier
    // epoch's; after the move to 3, for example, epochs 0, 1 and 2 are all absent.
    for (std::uint64_t e = 1; e <= 5; ++e) {
        auto key = SealKey::open(path, reason);
        ASSERT_TRUE(key) << reason;
        ASSERT_TRUE(key->moveTo(e, reason));
        const std::string bytes = readFile(path);
        EXPECT_EQ(key->key(), *epochKey(Key0, e));
        for (std::uint64_t before = 0; before < e; ++before)
            EXPECT_EQ(bytes.find(toHex(*epochKey(Key0, before))), std::string::npos) << before;
        EXPECT_NE(bytes.find(toHex(*epochKey(Key0, e))), std::string::npos);
    }
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // Only the owner may read or write the key file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A missing file opens as nothing with the reason left empty, while a torn file of 384 'x'
    // bytes is refused with a reason. none starts empty, so the emptiness check sees only what the
    // absent case wrote.
    std::string none;
    EXPECT_FALSE(SealKey::open(dir.path("absent"), none));
    EXPECT_TRUE(none.empty());
    writeFile(dir.path("torn"), std::string(384, 'x'));
    EXPECT_FALSE(SealKey::open(dir.path("torn"), none));
    EXPECT_NE(none.find("no whole key"), std::string::npos);
    // Keys of the older form are told, not used: their epochs do not follow the clock.
    std::string older = "weighdisplay-seal-key 1 3 0 " + toHex(Key0);
    // The older text carries its own SHA-256 in hex, so it is whole and self-consistent. It is
    // padded with zeros to the same 384 bytes as the torn case, leaving only its form as grounds
    // to refuse it.
    older += " " + toHex(sha256(older)) + "\n";
    writeFile(dir.path("older"), older + std::string(384 - older.size(), '\0'));
    EXPECT_FALSE(SealKey::open(dir.path("older"), none));
    EXPECT_NE(none.find("older form"), std::string::npos);
}

// Two handles on one file stand for two running copies of the program. The second handle, asked
// for epoch 2 after the first reached 3, rereads the file and keeps epoch and key at 3. Its later
// move to 5 goes through, and a fresh open sees epoch 5 with the clock it was set up with.
TEST(SealingKey, CopiesOfTheProgramSharingItOnlyEverMoveItForward) {
    TempDir dir;
    const std::string path = dir.path("seal-key");
    std::string reason;
    ASSERT_TRUE(SealKey::setUp(path, Key0, Clock, reason));
    auto first = SealKey::open(path, reason);
    auto second = SealKey::open(path, reason);
    ASSERT_TRUE(first && second) << reason;
    ASSERT_TRUE(first->moveTo(3, reason)) << reason;
    // The second copy, behind, reads the state afresh and leaves it where it is.
    ASSERT_TRUE(second->moveTo(2, reason)) << reason;
    EXPECT_EQ(second->epoch(), 3u);
    EXPECT_EQ(second->key(), *epochKey(Key0, 3));
    ASSERT_TRUE(second->moveTo(5, reason)) << reason;
    EXPECT_EQ(SealKey::open(path, reason)->key(), *epochKey(Key0, 5));
    EXPECT_EQ(SealKey::open(path, reason)->clock().seconds, Clock.seconds);
}

TEST(ChainOnAFullDisk, AnEntryThatDoesNotFitIsCutBackAndChainedLateOnceThereIsRoom) {
    // The record file has its room set aside, so that the chain is what runs out of space.
    constexpr off_t RecordRoom = 64 * 1024;
    // FullDisk is sized at the record's reserve plus 4096 bytes. If it cannot be made ready, the
    // test is skipped rather than failed.
    FullDisk disk(RecordRoom + 4096);
    if (!disk.Ready())
        GTEST_SKIP() << disk.Why();
    const std::string record = disk.path("data.TXT");
    const int fd = open(record.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // FALLOC_FL_KEEP_SIZE reserves the blocks without changing the file's size, so the record
    // still starts empty and its later appends land in the reserved space.
    ASSERT_EQ(fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, RecordRoom), 0);
    close(fd);
    RecordChain chain;
    ASSERT_TRUE(chain.open(record, RecordChain::Start::carryOn, Program, at(0)).ok);
    std::string reason;
    int written = 0;
    int unchained = 0;
    // The loop ends after three failed chain appends, at the first failed record append, or after
    // 200 lines. written counts record lines really on disk, including those whose entries failed.
    for (int i = 1; i <= 200 && unchained < 3; ++i) {
        if (!appendBytes(record, weighingLine(i)))
            break;
        ++written;
        if (!chain.append(weighingLine(i), at(i), reason))
            ++unchained;
    }
    ASSERT_GT(unchained, 0) << "the disk never filled";
    EXPECT_FALSE(reason.empty());
    // The chain file holds whole lines only; what the record file has beyond it is a tail.
    const std::string chainBytes = readFile(record + ".chain");
    // A final '\n' shows a failed entry left no partial line behind.
    EXPECT_EQ(chainBytes.back(), '\n');
    EXPECT_EQ(checkChain(readFile(record), chainBytes).finding, ChainFinding::unchainedTail);

    unlink(disk.path("filler").c_str());
    ASSERT_TRUE(appendBytes(record, weighingLine(500)));
    ASSERT_TRUE(chain.append(weighingLine(500), at(500), reason)) << reason;
    const ChainVerdict verdict = checkChain(readFile(record), readFile(record + ".chain"));
    EXPECT_EQ(verdict.finding, ChainFinding::intact) << verdict.text;
    EXPECT_NE(verdict.text.find("intact: " + std::to_string(written + 1) + " lines"),
              std::string::npos)
        << verdict.text;
    EXPECT_NE(verdict.text.find("chained late"), std::string::npos);
}

// A FIFO at the chain path could block an open for writing until a reader appears. The test
// expects open to refuse both it and a directory at once, with a problem text and mismatchLine
// left at 0.
TEST(ChainFile, AFifoOrAFolderInItsPlaceIsRefusedWithoutWaiting) {
    for (const bool fifo : {true, false}) {
        ChainedRecord file;
        if (fifo)
            ASSERT_EQ(mkfifo(file.chainFile.c_str(), 0600), 0);
        else
            ASSERT_EQ(mkdir(file.chainFile.c_str(), 0700), 0);
        const RecordChain::Opened opened = file.open();
        EXPECT_FALSE(opened.ok);
        EXPECT_EQ(opened.mismatchLine, 0u);
        EXPECT_FALSE(opened.problem.empty());
    }
}

TEST(ChainFile, AppendingOntoATamperedFileIsRefusedAtItsFirstBadLine) {
    ChainedRecord file;
    ASSERT_TRUE(file.open().ok);
    file.addLines(1, 5);
    file.chain.close();
    std::string record = readFile(file.record);
    record[record.find("+13.") + 2] = '0';
    writeFile(file.record, record);
    const std::string chainBefore = readFile(file.chainFile);

    const RecordChain::Opened opened = file.open();
    EXPECT_FALSE(opened.ok);
    EXPECT_EQ(opened.mismatchLine, 3u);
    EXPECT_EQ(readFile(file.chainFile), chainBefore);
    // Starting over, as after "覆盖", is always possible.
    writeFile(file.record, "");
    // With the record emptied, restart begins a new chain instead of checking the old one, and the
    // one line added is all it reports.
    EXPECT_TRUE(file.open(RecordChain::Start::restart).ok);
    file.addLines(1, 1);
    EXPECT_EQ(file.verdict().text, "intact: 1 line, unsealed");
}

} // namespace

namespace {

TEST(ChainFile, DeletedBehindTheProgramIsToldAndANewChainBeginsOverTheFileAsItStands) {
    ChainedRecord file;
    ASSERT_TRUE(file.open().ok);
    file.addLines(1, 2);
    ASSERT_EQ(unlink(file.chainFile.c_str()), 0);
    ASSERT_TRUE(appendBytes(file.record, weighingLine(3)));
    std::string reason;
    EXPECT_FALSE(file.chain.append(weighingLine(3), at(3), reason));
    EXPECT_NE(reason.find("was deleted"), std::string::npos) << reason;
    ASSERT_TRUE(appendBytes(file.record, weighingLine(4)));
    ASSERT_TRUE(file.chain.append(weighingLine(4), at(4), reason)) << reason;
    ASSERT_TRUE(appendBytes(file.record, weighingLine(5)));
    ASSERT_TRUE(file.chain.append(weighingLine(5), at(5), reason)) << reason;
    EXPECT_NE(readFile(file.chainFile).find("found: an unchained prefix of"), std::string::npos);
    EXPECT_EQ(file.verdict().text, "intact: 5 lines, unsealed; an unchained prefix of 4 lines (" +
                                       std::to_string(4 * weighingLine(1).size()) +
                                       " bytes) taken over when its chain began, "
                                       "2027-01-15T08:00:04Z");
}

} // namespace
