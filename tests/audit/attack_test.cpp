// Forgers at work on sealed files the audit wrote: each attack ends "not intact" from the real
// weighdisplay-verify, with its finding named, and the program refuses to carry on a file
// changed behind its back.
#include "lab.h"

#include "audit_trail.h"

#include <filesystem>
#include <functional>

namespace {

// Splits Text after each '\n', and each piece keeps its '\n', so joined gives the text back
// unchanged.
std::vector<std::string> linesOf(const std::string& Text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < Text.size()) {
        const std::size_t lf = Text.find('\n', from);
        lines.push_back(Text.substr(from, lf + 1 - from));
        from = lf + 1;
    }
    return lines;
}

// Concatenates the lines with no separator added, the inverse of linesOf.
std::string joined(const std::vector<std::string>& Lines) {
    std::string text;
    for (const auto& line : Lines)
        text += line;
    return text;
}

// The record file with line Number (from 1) replaced.
void replaceLine(Lab& L, std::size_t Number, const std::string& Line) {
    // Line replaces the whole line, so it carries its own terminator, as the \r\n in the
    // control-character case shows.
    auto lines = linesOf(readFile(L.record));
    lines[Number - 1] = Line;
    writeFile(L.record, joined(lines));
}

std::string trailFile(const Lab& L) {
    // One trail log per month, named for the month of at(0).
    return L.trail + "/" + monthOf(at(0)) + ".log";
}

// What the auditor gives the verifier: the file with the trail, the file alone (the trail is
// gone), or the trail alone (and through it every file it names).
enum class Judged { withTrail, fileAlone, trailAlone };

// One forgery: forge changes the lab's files after a clean verify, judged picks what the verifier
// is handed, and named is text its report must contain.
struct Attack {
    const char* name;
    std::function<void(Lab&)> forge;
    Judged judged;
    const char* named;
    // Whether the program, taking the file up again, must refuse it as changed.
    bool refusedOnTakeUp;
};

class Forged : public ::testing::TestWithParam<Attack> {};

TEST_P(Forged, EndsNotIntactWithItsFindingNamed) {
    const Attack& attack = GetParam();
    Lab lab;
    // The sealed session must first verify clean under its key epoch, so a later failure comes
    // from the forgery alone.
    lab.sealedSession();
    ASSERT_EQ(lab.verify(" --epoch " + std::to_string(lab.keyEpoch())).status, 0)
        << lab.verify().out;
    attack.forge(lab);
    const std::string epoch = " --epoch " + std::to_string(lab.keyEpoch());
    // fileAlone hands over the record and the key on the command line with no trail; the other two
    // go through the lab.
    const VerifyRun run = attack.judged == Judged::trailAlone ? lab.verifyTrail(epoch)
                          : attack.judged == Judged::withTrail
                              ? lab.verify(epoch)
                              : runVerify(lab.record + " --key " + lab.keyText() + epoch);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find(attack.named), std::string::npos) << run.out;
    // No ESC byte in the report: control characters in altered lines come out escaped.
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
    if (attack.refusedOnTakeUp) {
        // The program starts again at 5 * Epoch and takes the file up at 5 * Epoch + 1; it must
        // refuse, flag the file as changed and log record-file-changed in the trail.
        lab.start(5 * Epoch);
        const SealedRun::Taken taken = lab.take(5 * Epoch + 1);
        EXPECT_FALSE(taken.ok);
        EXPECT_TRUE(taken.changed) << taken.refusal;
        EXPECT_NE(taken.refusal.find("记录文件在上次关闭后被改动："), std::string::npos);
        // Nothing appended: the file stays as the forger left it, and the trail says so.
        EXPECT_NE(readFile(lab.trail + "/" + monthOf(at(0)) + ".log").find("record-file-changed"),
                  std::string::npos);
    }
}

// A sealed line altered, the chain recomputed after it and the seals from it on dropped: the
// program must not seal it as its own, and the trail's marks disagree.
void launder(Lab& L) {
    replaceLine(L, 6, weighingLine(60));
    ForgedChain chain(readFile(L.chainFile));
    chain.rehash(readFile(L.record));
    chain.dropSealsFrom(6);
    writeFile(L.chainFile, chain.text());
}

void stolenKeyReseals(Lab& L, std::uint64_t ClaimedEpoch, int Through) {
    const auto [epoch, key] = stolenKey(L.state);
    replaceLine(L, 2, weighingLine(99));
    ForgedChain chain(readFile(L.chainFile));
    chain.rehash(readFile(L.record));
    chain.seals.clear();
    chain.addSeal(ClaimedEpoch, 8, timeText(Through), timeText(Epoch + 55), key);
    writeFile(L.chainFile, chain.text());
    (void)epoch;
}

// Each row runs as its own test on a fresh Lab, so no forgery sees another's files.
const Attack attacks[] = {
    {"EditLaunderedBySealDropping", launder, Judged::withTrail, "does not match", true},
    {"ChainDeletedAndLineAltered",
     [](Lab& L) {
         replaceLine(L, 2, weighingLine(77));
         std::filesystem::remove(L.chainFile);
     },
     Judged::withTrail, "the trail knows", true},
    // The thief holds the key of epoch 1 (the machine's, after the close) and the trail is gone.
    {"StolenKeyResealsAnEarlierEpochsLines", [](Lab& L) { stolenKeyReseals(L, 1, Epoch + 40); },
     Judged::fileAlone, "dated before its seal's epoch 1", false},
    {"StolenKeyClaimsTheEarlierEpoch", [](Lab& L) { stolenKeyReseals(L, 0, 40); },
     Judged::fileAlone, "a seal that does not match: epoch 0", false},
    {"StolenKeyDatesItsSealInTheEarlierEpoch", [](Lab& L) { stolenKeyReseals(L, 1, 40); },
     Judged::fileAlone, "its times do not lie in its epoch", false},
    // Lines re-dated into the thief's epoch pass the chain alone; the trail's marks do not.
    {"StolenKeyRedatesTheLines",
     [](Lab& L) {
         const auto [epoch, key] = stolenKey(L.state);
         replaceLine(L, 2, weighingLine(99));
         ForgedChain chain(readFile(L.chainFile));
         // Every entry is re-dated to Epoch plus its line number and the header to Epoch, so all
         // the times fall in the thief's epoch; only the trail's chain-begun mark tells.
         for (ChainEntry& entry : chain.entries)
             entry.time = timeText(Epoch + static_cast<int>(entry.line));
         chain.header.time = timeText(Epoch);
         chain.rehash(readFile(L.record));
         chain.seals.clear();
         chain.addSeal(epoch, 8, timeText(Epoch + 8), timeText(Epoch + 55), key);
         writeFile(L.chainFile, chain.text());
     },
     Judged::withTrail, "not the one the trail's chain-begun", true},
    {"LineAndEntryInjectedAfterTheClose",
     [](Lab& L) {
         ASSERT_TRUE(appendBytes(L.record, weighingLine(9)));
         ForgedChain chain(readFile(L.chainFile));
         chain.entries.push_back({9, {}, timeText(Epoch + 59), userAtHost(), false});
         chain.rehash(readFile(L.record));
         writeFile(L.chainFile, chain.text());
     },
     Judged::withTrail, "1 line added after the program closed the file at line 8", true},
    {"EntryTimeEdited",
     [](Lab& L) {
         ForgedChain chain(readFile(L.chainFile));
         chain.entries[2].time = timeText(5);
         writeFile(L.chainFile, chain.text());
     },
     Judged::withTrail, "line 3 altered", false},
    {"EntryUserEdited",
     [](Lab& L) {
         ForgedChain chain(readFile(L.chainFile));
         chain.entries[4].who = "someone@elsewhere";
         writeFile(L.chainFile, chain.text());
     },
     Judged::withTrail, "line 5 altered", false},
    {"EntryMarkedLate",
     [](Lab& L) {
         ForgedChain chain(readFile(L.chainFile));
         chain.entries[6].late = true;
         writeFile(L.chainFile, chain.text());
     },
     Judged::withTrail, "line 7 altered", false},
    {"SealLineTimeEdited",
     [](Lab& L) {
         ForgedChain chain(readFile(L.chainFile));
         // The last seal's made time moves to 3 * Epoch, and its MAC no longer matches.
         chain.seals.back().made = timeText(3 * Epoch);
         writeFile(L.chainFile, chain.text());
     },
     Judged::withTrail, "a seal that does not match", false},
    {"TrailSealLineEdited",
     [](Lab& L) {
         std::string text = readFile(trailFile(L));
         // 11 is the length of "through":" so at lands on the time of the last through field; its
         // 20 characters are overwritten with Epoch + 1.
         const std::size_t at = text.rfind("\"through\":\"") + 11;
         text.replace(at, 20, timeText(Epoch + 1));
         writeFile(trailFile(L), text);
     },
     Judged::trailAlone, "a seal that does not match", false},
    {"CutBackToAnEarlierSeal",
     [](Lab& L) {
         auto lines = linesOf(readFile(L.record));
         lines.resize(4);
         writeFile(L.record, joined(lines));
         ForgedChain chain(readFile(L.chainFile));
         chain.entries.resize(4);
         chain.dropSealsFrom(5);
         writeFile(L.chainFile, chain.text());
     },
     Judged::withTrail, "reaches line 8", true},
    {"CutBackBetweenSeals",
     [](Lab& L) {
         auto lines = linesOf(readFile(L.record));
         lines.resize(6);
         writeFile(L.record, joined(lines));
         ForgedChain chain(readFile(L.chainFile));
         chain.entries.resize(6);
         chain.dropSealsFrom(7);
         writeFile(L.chainFile, chain.text());
     },
     Judged::withTrail, "reaches line 8", true},
    {"ReplacedByAnotherFileOfTheSameName",
     [](Lab& L) {
         // A second file is chained from a restart, given 8 lines of its own from 3 * Epoch + 3 on
         // and closed, then renamed with its chain over the record: a consistent pair that the
         // trail's chain-begun does not name.
         const std::string other = L.dir.path("other.TXT");
         writeFile(other, "");
         L.start(3 * Epoch);
         ASSERT_TRUE(L.take(3 * Epoch + 1, RecordChain::Start::restart, other).ok);
         for (int i = 1; i <= 8; ++i)
             L.write(i, 3 * Epoch + 2 + i, other);
         L.close(3 * Epoch + 20);
         std::filesystem::rename(other, L.record);
         std::filesystem::rename(other + ".chain", L.chainFile);
     },
     Judged::withTrail, "not the one the trail's chain-begun", true},
    {"FileTheTrailNamesDeleted",
     [](Lab& L) {
         // With record and chain both gone, it is judged from the trail alone, which still names
         // the file.
         std::filesystem::remove(L.record);
         std::filesystem::remove(L.chainFile);
     },
     Judged::trailAlone, "not intact: the trail knows it", false},
    {"TrailCutBackToAnEarlierSeal",
     [](Lab& L) {
         auto lines = linesOf(readFile(trailFile(L)));
         // Keeps the trail up to and including its first seal line and drops everything after it.
         std::size_t firstSeal = 0;
         while (lines[firstSeal].find("\"event\":\"seal\"") == std::string::npos)
             ++firstSeal;
         lines.resize(firstSeal + 1);
         writeFile(trailFile(L), joined(lines));
     },
     Judged::trailAlone, "the trail ends before the key's epoch", false},
    {"TrailTailRewrittenAfterDroppingItsSeals",
     [](Lab& L) {
         auto lines = linesOf(readFile(trailFile(L)));
         // Every seal line is removed, a field is inserted into the second line before its last
         // two characters, and the hash chain is redone, so the links hold but entries stay
         // unsealed past an epoch's end.
         std::erase_if(lines, [](const std::string& Line) {
             return Line.find("\"event\":\"seal\"") != std::string::npos;
         });
         lines[1].insert(lines[1].size() - 2, ",\"forged\":\"yes\"");
         rechainTrail(lines);
         writeFile(trailFile(L), joined(lines));
     },
     Judged::trailAlone, "entries left unsealed across the end of an epoch", false},
    // The thief re-seals the trail's tail with the key of epoch 1: the entries of epoch 0 it
    // covers are named.
    {"StolenKeyResealsTheTrail",
     [](Lab& L) {
         const auto [epoch, key] = stolenKey(L.state);
         auto lines = linesOf(readFile(trailFile(L)));
         std::erase_if(lines, [](const std::string& Line) {
             return Line.find("\"event\":\"seal\"") != std::string::npos;
         });
         rechainTrail(lines);
         // The new seal's prev is the hash of the last line without its '\n'; n is one past the
         // line count, and sealed counts the lines before the seal.
         const std::string last = lines.back().substr(0, lines.back().size() - 1);
         const std::string body =
             jsonObject({{"prev", jsonString(toHex(sha256(last)))},
                         {"n", jsonNumber(static_cast<std::int64_t>(lines.size() + 1))},
                         {"time", jsonString(timeText(Epoch + 58))},
                         {"user", jsonString("x")},
                         {"host", jsonString("y")},
                         {"event", jsonString("seal")},
                         {"epoch", jsonNumber(static_cast<std::int64_t>(epoch))},
                         {"sealed", jsonNumber(static_cast<std::int64_t>(lines.size()))},
                         {"through", jsonString(timeText(Epoch + 57))}});
         // The MAC goes in as the last field: the body's closing brace is cut, mac is appended,
         // and the brace and a newline are put back.
         lines.push_back(body.substr(0, body.size() - 1) + ",\"mac\":\"" +
                         toHex(trailSealMac(key, body)) + "\"}\n");
         writeFile(trailFile(L), joined(lines));
     },
     Judged::trailAlone, "dated before its seal's epoch 1", false},
    // Made to look like a chain of the older form, whose seals do not follow the clock.
    {"StolenKeyDowngradesTheChain",
     [](Lab& L) {
         const auto [epoch, key] = stolenKey(L.state);
         replaceLine(L, 2, weighingLine(99));
         ForgedChain chain(readFile(L.chainFile));
         chain.header.version = 1;
         chain.rehash(readFile(L.record));
         chain.seals.clear();
         SealEntry seal{1, epoch, 8, chain.headAt(8), {}, timeText(Epoch + 55), {}};
         seal.mac = sealMac(seal, key);
         chain.seals.push_back(seal);
         writeFile(L.chainFile, chain.text());
     },
     Judged::fileAlone, "which these keys never make", false},
    // Every seal dropped and a line rewritten, without any key.
    {"AllSealsDroppedAndALineRewritten",
     [](Lab& L) {
         replaceLine(L, 7, weighingLine(70));
         ForgedChain chain(readFile(L.chainFile));
         chain.rehash(readFile(L.record));
         chain.dropSealsFrom(1);
         writeFile(L.chainFile, chain.text());
     },
     Judged::fileAlone, "never sealed", false},
    {"ControlCharactersInAnAlteredLineAreShownEscaped",
     [](Lab& L) { replaceLine(L, 3, "\x1b[2J\x1b]0;owned\x07 12.5g\r\n"); }, Judged::withTrail,
     "line 3 altered: \\x1b[2J\\x1b]0;owned\\x07 12.5g", false},
    {"ALineChangedToEqualItsNeighbourIsAltered", [](Lab& L) { replaceLine(L, 3, weighingLine(4)); },
     Judged::withTrail, "line 3 altered", false},
    {"TheHeaderAltered",
     [](Lab& L) {
         ForgedChain chain(readFile(L.chainFile));
         // Only the header's file name changes; rehashing keeps the links whole, yet the header is
         // reported altered.
         chain.header.fileName = "elsewhere.TXT";
         chain.rehash(readFile(L.record));
         writeFile(L.chainFile, chain.text());
     },
     Judged::withTrail, "the header altered", false},
};

// Each instance is named by its row's name, so a failure names the attack.
INSTANTIATE_TEST_SUITE_P(Attacks, Forged, ::testing::ValuesIn(attacks),
                         [](const auto& Info) { return std::string(Info.param.name); });

// Lines far longer than the verifier's buffer are checked in pieces and quoted in part.
TEST(Verifier, ALongAlteredLineIsQuotedShort) {
    Lab lab;
    lab.start(1);
    ASSERT_TRUE(lab.take(2, RecordChain::Start::restart).ok);
    lab.write(1, 10);
    const std::string huge = std::string(4u << 20, 'x') + "\r\n";
    ASSERT_TRUE(appendBytes(lab.record, huge));
    std::string reason;
    ASSERT_TRUE(lab.run->lineWritten(huge, at(11), reason)) << reason;
    lab.close(20);
    EXPECT_EQ(runVerify(lab.record + " --key " + lab.keyText()).status, 0);
    std::string record = readFile(lab.record);
    record[record.size() - 10] = 'y';
    writeFile(lab.record, record);
    const VerifyRun run = runVerify(lab.record + " --key " + lab.keyText());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.rfind("line 2 altered: xxx", 0), 0u) << run.out.substr(0, 300);
    EXPECT_LT(run.out.size(), 400u);
}

} // namespace
