// weighdisplay-verify as an operator runs it: setting up the keys once, and what it makes of
// chain files that are not chain files at all.
#include "audit_fixture.h"
#include "verify_run.h"

#include "digest.h"
#include "epoch_key.h"

#include <regex>
#include <sys/stat.h>

namespace {

// XDG_STATE_HOME points into the temp dir; the string ends with a space because runVerify puts the
// environment right before the program path.
TEST(SetUpKeys, PrintsK0OnceKeepsOnlyTheSealingStateAndRefusesASecondTime) {
    TempDir dir;
    const std::string environment = "XDG_STATE_HOME=" + dir.path("state") + " ";
    const VerifyRun first = runVerify("--setup-keys", environment);
    ASSERT_EQ(first.status, 0) << first.out;
    std::smatch found;
    // The printed key is a two-space-indented line of 64 hex digits, a slash, digits, and "/900".
    ASSERT_TRUE(std::regex_search(first.out, found, std::regex("\n  ([0-9a-f]{64}/[0-9]+/900)\n")))
        << first.out;
    const std::string keyText = found[1].str();
    const auto verificationKey = parseVerificationKey(keyText);
    ASSERT_TRUE(verificationKey && verificationKey->clock);
    EXPECT_NE(first.out.find("\u2588"), std::string::npos) << "a QR code in the terminal";

    // Only the sealing state is kept on disk: the key file must be 0600 and its folder 0700.
    const std::string keyPath = dir.path("state/weighdisplay/seal-key");
    struct stat info {};
    ASSERT_EQ(stat(keyPath.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(dir.path("state/weighdisplay").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // The K_0 it printed checks the seals made with what it stored.
    std::string reason;
    auto key = SealKey::open(keyPath, reason);
    ASSERT_TRUE(key) << reason;
    ChainedRecord file;
    ASSERT_TRUE(file.open().ok);
    file.addLines(1, 2);
    EXPECT_EQ(key->clock().start, verificationKey->clock->start);
    // Each seal's key is derived from the stored key at the epoch it has reached, moved on to the
    // seal's epoch.
    const auto keys = [&](std::uint64_t Epoch) {
        return sealingKeyFrom(key->key(), key->epoch(), Epoch);
    };
    std::vector<RecordChain::Sealed> sealed;
    ASSERT_TRUE(file.chain.sealPending(key->clock(), keys, at(5), sealed, reason)) << reason;
    EXPECT_EQ(runVerify(file.record + " --key " + keyText).out,
              "intact: 2 lines, sealed through 2027-01-15T08:00:02Z\n");
    // This keeps the clock part after the first '/' but uses a different 64-hex key, so the seals
    // must fail to match (status 1).
    const std::string another = toHex(sha256("another key")) + keyText.substr(keyText.find('/'));
    EXPECT_EQ(runVerify(file.record + " --key " + another).status, 1);
    // Keys of the older form cannot check seals that follow the clock.
    EXPECT_EQ(runVerify(file.record + " --key " + keyText.substr(0, 64)).status, 2);
    // The stored key is closed before the second setup is tried.
    key.reset();

    const std::string stored = readFile(keyPath);
    const VerifyRun second = runVerify("--setup-keys", environment);
    EXPECT_EQ(second.status, 2);
    EXPECT_NE(second.out.find("already set up"), std::string::npos) << second.out;
    // A refused setup must leave the stored key byte-for-byte as it was.
    EXPECT_EQ(readFile(keyPath), stored);
}

// Every case uses an empty record and a 64-hex key with no clock part; each bad chain must give a
// status and a message, not a crash.
TEST(Verifier, ChainFilesThatAreNoChainGetAVerdictNotACrash) {
    const struct {
        const char* name;
        std::string chain;
        int status;
        const char* says;
    } cases[] = {
        {"empty", "", 1, "no valid header"},
        {"binary", std::string("\0\xff\x11\n\x13\n", 6), 1, "no valid header"},
        {"header alone unfinished", "weighdisplay-chain 1 | x", 1, "no valid header"},
        {"huge line", std::string(4 << 20, 'L') + "\n", 1, "no valid header"},
        {"prefix beyond the file",
         "weighdisplay-chain 1 | weighdisplay 1.0.0 | data.TXT | 2027-01-15T08:00:00Z | found: an "
         "unchained prefix of 99999 bytes (3 lines), SHA-256 " +
             std::string(64, '0') + "\n",
         1, "were altered"},
        {"epoch beyond reason",
         "weighdisplay-chain 1 | weighdisplay 1.0.0 | data.TXT | 2027-01-15T08:00:00Z | found: "
         "empty\nS 9999999999 0 " +
             toHex(sha256("weighdisplay-chain 1 | weighdisplay 1.0.0 | data.TXT | "
                          "2027-01-15T08:00:00Z | found: empty")) +
             " 2027-01-15T08:00:00Z " + std::string(64, '0') + "\n",
         1, "a seal that does not match: epoch 9999999999"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        writeFile(dir.path("data.TXT"), "");
        writeFile(dir.path("data.TXT.chain"), c.chain);
        const VerifyRun run = runVerify(dir.path("data.TXT") + " --key " + toHex(sha256("k")));
        EXPECT_EQ(run.status, c.status) << c.name << ": " << run.out;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << c.name << ": " << run.out;
    }
    TempDir dir;
    writeFile(dir.path("data.TXT"), "");
    // A FIFO named as the chain file must be refused with status 2; no --key is given here.
    ASSERT_EQ(mkfifo(dir.path("data.TXT.chain").c_str(), 0600), 0);
    const VerifyRun fifo = runVerify(dir.path("data.TXT"));
    EXPECT_EQ(fifo.status, 2) << fifo.out;
    EXPECT_NE(fifo.out.find("not a regular file"), std::string::npos) << fifo.out;
}

} // namespace

namespace {

TEST(Verifier, AFileAndItsChainRenamedTogetherSayWhichFileTheChainWasBegunFor) {
    ChainedRecord file;
    ASSERT_TRUE(file.open().ok);
    file.addLines(1, 2);
    // The chain is closed before both files are renamed together, and its header still names
    // data.TXT.
    file.chain.close();
    ASSERT_EQ(rename(file.record.c_str(), file.dir.path("other.TXT").c_str()), 0);
    ASSERT_EQ(rename(file.chainFile.c_str(), file.dir.path("other.TXT.chain").c_str()), 0);
    const VerifyRun run = runVerify(file.dir.path("other.TXT"));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "intact: 2 lines, unsealed; its chain was begun for data.TXT\n");
}

} // namespace
