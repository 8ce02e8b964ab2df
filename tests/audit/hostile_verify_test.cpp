// Hostile inputs to weighdisplay-verify beyond the forgers' table: a trail thinned and rechained,
// its last month removed, names that carry terminal escapes, seals that would have the verifier
// hash for hours, and key texts that make no sense.
#include "lab.h"

#include "audit_trail.h"

#include <filesystem>

namespace {

// Cuts a trail month file into lines that keep their '\n', so they can be edited and rejoined.
std::vector<std::string> trailLines(const std::string& Path) {
    std::vector<std::string> lines;
    const std::string text = readFile(Path);
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t lf = text.find('\n', from);
        lines.push_back(text.substr(from, lf + 1 - from));
        from = lf + 1;
    }
    return lines;
}

// Lines is taken by value, so rechainTrail relinks a copy and the caller's vector is left as it
// was.
std::string rechained(std::vector<std::string> Lines) {
    rechainTrail(Lines);
    std::string text;
    for (const std::string& line : Lines)
        text += line;
    return text;
}

std::string epochOf(const Lab& L) {
    // The leading space lets the result be appended to other arguments.
    return " --epoch " + std::to_string(L.keyEpoch());
}

} // namespace

TEST(HostileVerify, AChainSealMarkTakenFromTheTrailBreaksTheTrailsSeal) {
    Lab lab;
    lab.sealedSession();
    const std::string month = lab.trail + "/" + monthOf(at(0)) + ".log";
    std::vector<std::string> lines = trailLines(month);
    const auto mark = std::find_if(lines.begin(), lines.end(), [](const std::string& Line) {
        return Line.find("\"event\":\"chain-seal\"") != std::string::npos;
    });
    ASSERT_NE(mark, lines.end());
    lines.erase(mark);
    // The trail is relinked after the mark's removal, so its links hold. What breaks is the
    // trail's seal, made over the lines as they were.
    writeFile(month, rechained(lines));
    const VerifyRun run = lab.verifyTrail(epochOf(lab));
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("a seal that does not match"), std::string::npos) << run.out;
}

TEST(HostileVerify, TheTrailsLastMonthRemovedIsFoundByTheKeysEpoch) {
    Lab lab;
    lab.sealedSession();
    // Twenty days after at(0), 08:00 on 15 January, is 4 February, so this session writes a new
    // month file. Removing that file leaves the key's epoch, advanced by the session, past the end
    // of the trail, for both verify paths.
    const int february = 20 * 24 * 3600;
    lab.start(february);
    ASSERT_TRUE(lab.take(february + 1).ok);
    lab.write(9, february + 2);
    lab.close(february + 10);
    ASSERT_EQ(lab.verify(epochOf(lab)).status, 0) << lab.verify(epochOf(lab)).out;
    std::filesystem::remove(lab.trail + "/" + monthOf(at(february)) + ".log");
    for (const VerifyRun& run : {lab.verifyTrail(epochOf(lab)), lab.verify(epochOf(lab))}) {
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_NE(run.out.find("the trail ends before the key's epoch"), std::string::npos)
            << run.out;
    }
}

TEST(HostileVerify, NamesThatCarryTerminalEscapesAreShownEscaped) {
    Lab lab;
    // The record name holds ESC and BEL bytes. After the session the file is removed, so the trail
    // check reports it missing and must print those bytes as \x1b and \x07.
    const std::string odd = lab.dir.path("x\x1b[31mred\x07.TXT");
    writeFile(odd, "");
    lab.start(1);
    ASSERT_TRUE(lab.take(2, RecordChain::Start::restart, odd).ok);
    lab.write(1, 3, odd);
    lab.close(10);
    std::filesystem::remove(odd);
    const VerifyRun missing = lab.verifyTrail(epochOf(lab));
    EXPECT_EQ(missing.status, 1) << missing.out;
    EXPECT_NE(missing.out.find("x\\x1b[31mred\\x07.TXT"), std::string::npos) << missing.out;

    Lab renamed;
    renamed.sealedSession();
    // A header name full of escape sequences is rehashed so the chain still checks. None of the
    // three outputs may contain a raw ESC or BEL byte.
    ForgedChain chain(readFile(renamed.chainFile));
    chain.header.fileName = "\x1b]0;owned\x07\x1b[2J.TXT";
    chain.rehash(readFile(renamed.record));
    writeFile(renamed.chainFile, chain.text());
    for (const VerifyRun& run :
         {missing, renamed.verify(), runVerify(renamed.record + " --key " + renamed.keyText())}) {
        EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find('\x07'), std::string::npos) << run.out;
    }
}

// Far-off epochs, alternating, would cost ten million hashes a seal if keys were worked out
// before the seal's times were checked: hours, which the suite's time limit ends.
TEST(HostileVerify, SealsOfFarOffEpochsAreRefusedWithoutHashingToThem) {
    Lab lab;
    lab.sealedSession();
    ForgedChain chain(readFile(lab.chainFile));
    // Odd i gets MaxEpoch - 1 and even i gets 1, all with the same times and an empty MAC. The run
    // must still end as a seal mismatch with status 1.
    for (int i = 0; i < 200; ++i)
        chain.addSeal(i % 2 ? MaxEpoch - 1 : 1, 8, timeText(Epoch + 50), timeText(Epoch + 55),
                      Digest{});
    writeFile(lab.chainFile, chain.text());
    const VerifyRun run = runVerify(lab.record + " --key " + lab.keyText());
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("a seal that does not match"), std::string::npos) << run.out;
}

TEST(HostileVerify, KeyTextsThatMakeNoSenseCannotCheck) {
    Lab lab;
    lab.sealedSession();
    const std::string hex = "8899aabbccddeeff00112233445566778899aabbccddeeff0011223344556677";
    // Each text takes a key with numbers after slashes and breaks one thing: zeros, a negative
    // number, a non-number, a third number, a number too large, or a key one hex digit short.
    // Every one must end in status 2.
    for (const std::string& key :
         {hex + "/0/0", hex + "/-5/60", hex + "/1800000000/-60", hex + "/x/60",
          hex + "/1800000000/60/9", hex + "/99999999999999999999/60", hex.substr(1) + "/0/60"}) {
        const VerifyRun run = runVerify(lab.record + " --key '" + key + "'");
        EXPECT_EQ(run.status, 2) << key << ": " << run.out;
    }
}
