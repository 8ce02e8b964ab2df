// What a lab legitimately does ends intact: a kill at any step and a restart, a suspend across many
// epochs, a program closed over a weekend, a file begun before auditing, two copies sharing the
// trail and the key.
#include "lab.h"

#include "audit_trail.h"

#include <functional>

namespace {

// Passes the epoch the stored seal key has reached to both checks, then requires the record
// verdict to exit 0 and begin with "intact: ", and the trail check to exit 0.
void expectIntact(const Lab& L) {
    const std::string epoch = " --epoch " + std::to_string(L.keyEpoch());
    const VerifyRun file = L.verify(epoch);
    EXPECT_EQ(file.status, 0) << file.out;
    // rfind with position 0 can only match at the start, so this tests that the output begins with
    // the prefix.
    EXPECT_EQ(file.out.rfind("intact: ", 0), 0u) << file.out;
    const VerifyRun trail = L.verifyTrail(epoch);
    EXPECT_EQ(trail.status, 0) << trail.out;
}

// One run's steps, finely enough that a kill can fall between any two writes.
std::vector<std::function<void(Lab&)>> steps() {
    // Writing a record line and entering it are separate steps, as are the three steps of closing,
    // so a kill can leave a line on disk with no entry, or a close entered but not sealed.
    return {
        [](Lab& L) { L.start(1); },
        [](Lab& L) { ASSERT_TRUE(L.take(2, RecordChain::Start::restart).ok); },
        [](Lab& L) { ASSERT_TRUE(appendBytes(L.record, weighingLine(1))); },
        [](Lab& L) {
            std::string why;
            ASSERT_TRUE(L.run->lineWritten(weighingLine(1), at(10), why)) << why;
        },
        [](Lab& L) { L.write(2, 20); },
        [](Lab& L) { L.seal(Epoch + 1); },
        [](Lab& L) { ASSERT_TRUE(appendBytes(L.record, weighingLine(3))); },
        [](Lab& L) {
            std::string why;
            ASSERT_TRUE(L.run->lineWritten(weighingLine(3), at(Epoch + 10), why)) << why;
        },
        [](Lab& L) { L.run->enter("close", {}, at(Epoch + 30)); },
        [](Lab& L) { L.run->letGo(at(Epoch + 30)); },
        [](Lab& L) { L.run->seal(at(Epoch + 30)); },
    };
}

// Eleven steps and two restart times give 22 labs: Epoch + 40 restarts inside the epoch of the
// seal at Epoch + 1, and 4 * Epoch + 5 restarts several epochs later.
TEST(KilledAndRestarted, AtEveryStepTheNextRunSealsTheLeftoverAndAllEndsIntact) {
    const auto all = steps();
    for (int restartAt : {Epoch + 40, 4 * Epoch + 5}) {
        for (std::size_t stop = 1; stop <= all.size(); ++stop) {
            SCOPED_TRACE("killed after step " + std::to_string(stop) + ", restarted at " +
                         std::to_string(restartAt));
            Lab lab;
            // Only what the steps left in the lab's folder carries over, because start below
            // replaces run with a fresh SealedRun.
            inKilledChild([&] {
                for (std::size_t i = 0; i < stop; ++i)
                    all[i](lab);
            });
            lab.start(restartAt);
            // start gathers every problem sealLeftovers reports, so any entry here means the
            // earlier run's leftovers could not be sealed.
            EXPECT_TRUE(lab.leftoverProblems.empty()) << lab.leftoverProblems.front();
            // The default carryOn is used even when the kill came before the first take restarted
            // the chain, so carrying on must also work on a file that has no chain yet.
            const SealedRun::Taken taken = lab.take(restartAt + 1);
            ASSERT_TRUE(taken.ok) << taken.refusal;
            lab.write(10, restartAt + 2);
            lab.close(restartAt + 3);
            expectIntact(lab);
        }
    }
}

TEST(Legitimately, ASuspendAcrossTenEpochsEndsIntact) {
    Lab lab;
    lab.start(1);
    ASSERT_TRUE(lab.take(2, RecordChain::Start::restart).ok);
    lab.write(1, 10);
    lab.write(2, 20);
    // Woken ten epochs on: a reading comes before the timer does.
    lab.write(3, 10 * Epoch + 3);
    lab.seal(10 * Epoch + 5);
    lab.write(4, 10 * Epoch + 30);
    lab.close(11 * Epoch + 2);
    expectIntact(lab);
}

TEST(Legitimately, AProgramClosedOverAWeekendCarriesOnIntact) {
    Lab lab;
    lab.sealedSession();
    // Three days is 259200 seconds, or 4320 one-minute epochs after sealedSession closed at Epoch
    // + 50.
    const int monday = 3 * 24 * 3600;
    lab.start(monday);
    const SealedRun::Taken taken = lab.take(monday + 1);
    ASSERT_TRUE(taken.ok) << taken.refusal;
    lab.write(9, monday + 5);
    lab.close(monday + 10);
    expectIntact(lab);
}

TEST(Legitimately, AFileBegunBeforeAuditingNamesItsUnchainedPrefix) {
    Lab lab;
    // The three lines exist before start, so the carryOn take must begin a chain that leaves them
    // out as a prefix.
    writeFile(lab.record, weighingLine(1) + weighingLine(2) + weighingLine(3));
    lab.start(1);
    ASSERT_TRUE(lab.take(2).ok);
    lab.write(4, 10);
    lab.close(20);
    expectIntact(lab);
    EXPECT_NE(lab.verify().out.find("an unchained prefix of 3 lines"), std::string::npos)
        << lab.verify().out;
}

// Both SealedRuns use lab.state, so they share one trail folder and one stored seal key while each
// chains its own record file.
TEST(Legitimately, TwoCopiesSharingTheTrailAndTheKeyBothEndIntact) {
    Lab lab;
    const std::string other = lab.dir.path("other.TXT");
    writeFile(other, "");
    lab.start(1);
    SealedRun second(lab.state, Program);
    second.enter("start", {}, at(2));
    ASSERT_TRUE(lab.take(3, RecordChain::Start::restart).ok);
    SealedRun::Taken taken = second.take(other, RecordChain::Start::restart, at(4));
    second.enterAll(taken.entries, at(4));
    ASSERT_TRUE(taken.ok);
    std::string reason;
    for (int i = 1; i <= 12; ++i) {
        // t = 20 * i seconds, so every third line lands on a whole epoch: i = 3 gives t = 60 =
        // Epoch, and i = 12 gives 4 * Epoch.
        const int t = i * Epoch / 3;
        lab.write(i, t);
        ASSERT_TRUE(appendBytes(other, weighingLine(i)));
        ASSERT_TRUE(second.lineWritten(weighingLine(i), at(t + 1), reason)) << reason;
        // Each seals on its own timer; the first copy moves the stored key on first.
        if (i % 3 == 0) {
            // lab seals at t + 2 and second at t + 5, so the stored key has already been moved on
            // when second seals in the same epoch.
            lab.seal(t + 2);
            second.seal(at(t + 5));
        }
    }
    second.enter("close", {}, at(5 * Epoch));
    second.letGo(at(5 * Epoch));
    second.seal(at(5 * Epoch));
    lab.close(5 * Epoch + 1);
    expectIntact(lab);
    // Only the exit status is checked for the second file, and no --epoch is passed.
    const VerifyRun run = runVerify(other + " --key " + lab.keyText() + " --trail " + lab.trail);
    EXPECT_EQ(run.status, 0) << run.out;
}

} // namespace

namespace {

// Not a forgery, yet not intact either: the trail tells the auditor which it was.
TEST(ClockSetBack, IsEnteredInTheTrailAndItsLinesAreNamed) {
    Lab lab;
    lab.start(1);
    ASSERT_TRUE(lab.take(2, RecordChain::Start::restart).ok);
    lab.write(1, 3 * Epoch + 10);
    lab.seal(4 * Epoch + 1);
    lab.write(2, Epoch + 20);
    lab.close(Epoch + 30);
    // No --trail is given, so the status and message come from the record file and its chain
    // alone.
    const VerifyRun run = runVerify(lab.record + " --key " + lab.keyText());
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("line 2 dated before its seal's epoch 4"), std::string::npos) << run.out;
    // Every time here falls within a few minutes of at(0), so the only month file of the trail is
    // the one named for at(0).
    EXPECT_NE(
        readFile(lab.trail + "/" + monthOf(at(0)) + ".log").find("\"event\":\"clock-set-back\""),
        std::string::npos);
}

} // namespace
