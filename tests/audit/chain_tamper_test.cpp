// Every way of altering a sealed record file an auditor tries, each detected and named, by the
// library and by weighdisplay-verify alike.
#include "lab.h"

#include "chain_text.h"
#include "digest.h"

#include <functional>
#include <vector>

namespace {

const Digest Key0 =
    *digestFromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
// One clock starting at at(0) serves the fixture's seals, the library check and the --key text
// given to the verifier, so all three derive the same epoch keys.
const EpochClock clock{std::chrono::system_clock::to_time_t(at(0)), 100};

// Splits text into lines that keep their '\n', so joined gives back the exact bytes. A last piece
// without '\n' is kept as it is: "a\nb" gives "a\n" and "b", and empty text gives no lines.
std::vector<std::string> splitLines(const std::string& Text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < Text.size()) {
        const std::size_t lf = Text.find('\n', from);
        const std::size_t end = lf == std::string::npos ? Text.size() : lf + 1;
        lines.push_back(Text.substr(from, end - from));
        from = end;
    }
    return lines;
}

std::string joined(const std::vector<std::string>& Lines) {
    std::string text;
    for (const auto& line : Lines)
        text += line;
    return text;
}

// What someone without the key can do: hash the altered record file into a fresh chain and copy
// the new heads into the seals, whose MACs they cannot make.
std::string rechained(const std::string& Record, const std::string& Chain) {
    ForgedChain chain(Chain);
    chain.rehash(Record);
    // The seals keep their old MACs, so each now pairs a new head with a MAC made over the old
    // one.
    for (SealEntry& seal : chain.seals)
        seal.head = chain.headAt(seal.line);
    return chain.text();
}

// Each row gives how to alter the two files, the expected finding, a fragment the verdict text
// must contain, and the verifier's expected exit status.
struct Tampering {
    const char* name;
    std::function<void(std::string& Record, std::string& Chain, const Digest& TodaysKey)> alter;
    ChainFinding finding;
    const char* named;
    int status;
};

class SealedRecord : public ::testing::TestWithParam<Tampering> {
protected:
    void SetUp() override {
        std::string reason;
        const auto keys = [](std::uint64_t Epoch) { return sealingKeyFrom(Key0, 0, Epoch); };
        std::vector<RecordChain::Sealed> sealed;
        ASSERT_TRUE(file.open().ok);
        file.addLines(1, 4);
        ASSERT_TRUE(file.chain.sealPending(clock, keys, at(100), sealed, reason)) << reason;
        for (int i = 5; i <= 8; ++i)
            file.add(weighingLine(i), 100 + i);
        ASSERT_TRUE(file.chain.sealPending(clock, keys, at(200), sealed, reason)) << reason;
        todaysKey = *epochKey(Key0, 2);
    }

    ChainedRecord file;
    Digest todaysKey{};
};

TEST_P(SealedRecord, TamperingIsDetectedAndNamed) {
    const Tampering& tampering = GetParam();
    std::string record = readFile(file.record);
    std::string chain = readFile(file.chainFile);
    // Both altered files are written back so that the verifier, a separate process reading from
    // disk, sees what the library checked. Its output must be the library's verdict text plus a
    // newline.
    tampering.alter(record, chain, todaysKey);
    writeFile(file.record, record);
    writeFile(file.chainFile, chain);

    ChainCheckOptions options;
    options.key = VerificationKey{Key0, clock};
    const ChainVerdict verdict = checkChain(record, chain, options);
    EXPECT_EQ(verdict.finding, tampering.finding) << verdict.text;
    EXPECT_NE(verdict.text.find(tampering.named), std::string::npos) << verdict.text;

    const VerifyRun run = runVerify(file.record + " --key " + verificationKeyText(Key0, clock));
    EXPECT_EQ(run.status, tampering.status) << run.out;
    EXPECT_EQ(run.out, verdict.text + "\n");
}

void editLines(std::string& Record, const std::function<void(std::vector<std::string>&)>& Edit) {
    auto lines = splitLines(Record);
    Edit(lines);
    Record = joined(lines);
}

const Tampering tamperings[] = {
    {"Untouched", [](std::string&, std::string&, const Digest&) {}, ChainFinding::intact,
     "intact: 8 lines, sealed through 2027-01-15T08:01:48Z", 0},
    {"OneDigitChanged",
     [](std::string& record, std::string&, const Digest&) {
         record[record.find("+13.") + 1] = '4';
     },
     ChainFinding::altered, "line 3 altered: ", 1},
    {"LineDeleted",
     [](std::string& record, std::string&, const Digest&) {
         editLines(record, [](auto& lines) { lines.erase(lines.begin() + 4); });
     },
     ChainFinding::deleted, "1 line deleted after line 4", 1},
    {"TwoLinesDeleted",
     [](std::string& record, std::string&, const Digest&) {
         editLines(record, [](auto& lines) { lines.erase(lines.begin() + 1, lines.begin() + 3); });
     },
     ChainFinding::deleted, "2 lines deleted after line 1", 1},
    {"LineInserted",
     [](std::string& record, std::string&, const Digest&) {
         editLines(record, [](auto& lines) { lines.insert(lines.begin() + 2, weighingLine(40)); });
     },
     ChainFinding::inserted, "1 line inserted after line 2", 1},
    {"TwoLinesSwapped",
     [](std::string& record, std::string&, const Digest&) {
         editLines(record, [](auto& lines) { std::swap(lines[5], lines[6]); });
     },
     ChainFinding::swapped, "lines 6 and 7 swapped", 1},
    {"CutShortAtALine",
     [](std::string& record, std::string&, const Digest&) {
         editLines(record, [](auto& lines) { lines.resize(6); });
     },
     ChainFinding::cutShort, "the file cut short: it ends after line 6 of 8", 1},
    {"CutShortWithinALine",
     [](std::string& record, std::string&, const Digest&) { record.resize(record.size() - 5); },
     ChainFinding::cutShort, "the file cut short within line 8", 1},
    {"EmptiedToNothing", [](std::string& record, std::string&, const Digest&) { record.clear(); },
     ChainFinding::cutShort, "ends after line 0 of 8", 1},
    {"ChainRecomputedWithoutTheKey",
     [](std::string& record, std::string& chain, const Digest&) {
         record[record.find("+12.") + 1] = '9';
         chain = rechained(record, chain);
     },
     ChainFinding::sealMismatch, "a seal that does not match: epoch 0 at line 4", 1},
    {"EarlierSealForgedWithTodaysKey",
     [](std::string& record, std::string& chain, const Digest& todays) {
         // Beyond rechaining, every seal's MAC is remade with epoch 2's key. Each chain line is
         // parsed without its '\n' and written back with one. The expected verdict is the same as
         // with no remade MACs: a later key does not pass for epoch 0's seal.
         record[record.find("+12.") + 1] = '9';
         chain = rechained(record, chain);
         auto lines = splitLines(chain);
         for (auto& line : lines) {
             auto item = parseChainLine(line.substr(0, line.size() - 1));
             if (auto* seal = std::get_if<SealEntry>(&item)) {
                 seal->mac = sealMac(*seal, todays);
                 line = sealLine(*seal) + "\n";
             }
         }
         chain = joined(lines);
     },
     ChainFinding::sealMismatch, "a seal that does not match: epoch 0 at line 4", 1},
    {"SealsStrippedAndChainRecomputed",
     [](std::string& record, std::string& chain, const Digest&) {
         record[record.find("+12.") + 1] = '9';
         auto lines = splitLines(rechained(record, chain));
         // Dropping every chain line starting with 'S' after rechaining leaves a chain that hashes
         // true to the altered record but has nothing sealed. It must read as unsealed, not
         // intact.
         std::erase_if(lines, [](const std::string& line) { return line[0] == 'S'; });
         chain = joined(lines);
     },
     ChainFinding::unsealed, "unsealed: 8 lines chained", 1},
    {"LineAppendedBehindTheProgram",
     [](std::string& record, std::string&, const Digest&) { record += weighingLine(9); },
     ChainFinding::unchainedTail, "an unchained last line 9", 1},
    {"LinesAppendedBehindTheProgram",
     [](std::string& record, std::string&, const Digest&) {
         record += weighingLine(9) + weighingLine(10);
     },
     ChainFinding::unchainedTail, "2 lines after line 8 are not chained", 1},
    {"ChainLineGarbled",
     [](std::string&, std::string& chain, const Digest&) { chain[chain.find("\nL 3 ") + 3] = 'x'; },
     ChainFinding::chainDamaged, "the chain file is damaged at its line 4", 1},
    {"ChainEntryRemoved",
     [](std::string&, std::string& chain, const Digest&) {
         auto lines = splitLines(chain);
         lines.erase(lines.begin() + 3);
         chain = joined(lines);
     },
     ChainFinding::chainDamaged, "damaged at its line 4", 1},
};

// Each row becomes a test case named by its name field.
INSTANTIATE_TEST_SUITE_P(Auditor, SealedRecord, ::testing::ValuesIn(tamperings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Chain, AFileBegunBeforeAuditingKeepsItsPrefixAndCatchesChangesToIt) {
    ChainedRecord file;
    writeFile(file.record, weighingLine(1) + weighingLine(2));
    ASSERT_TRUE(file.open().ok);
    file.addLines(3, 4);
    EXPECT_NE(readFile(file.chainFile)
                  .find("found: an unchained prefix of " +
                        std::to_string(2 * weighingLine(1).size()) + " bytes (2 lines), SHA-256 "),
              std::string::npos);
    EXPECT_EQ(file.verdict().text, "intact: 4 lines, unsealed; an unchained prefix of 2 lines (" +
                                       std::to_string(2 * weighingLine(1).size()) +
                                       " bytes) taken over when its chain began, "
                                       "2027-01-15T08:00:00Z");

    std::string record = readFile(file.record);
    record[5] ^= 1;
    writeFile(file.record, record);
    const auto verdict = file.verdict();
    EXPECT_EQ(verdict.finding, ChainFinding::prefixAltered);
    EXPECT_EQ(verdict.text, "the unchained first " + std::to_string(2 * weighingLine(1).size()) +
                                " bytes (2 lines) were altered");
}

TEST(Chain, AWitnessedHeadMustBeTheChainsHeadAtThatLine) {
    ChainedRecord file;
    ASSERT_TRUE(file.open().ok);
    file.addLines(1, 3);
    const auto entries = parseChain(readFile(file.chainFile)).entries;
    ChainCheckOptions options;
    options.witnesses = {{2, entries[1].head}};
    EXPECT_EQ(file.verdict(options).finding, ChainFinding::intact);
    EXPECT_EQ(runVerify(file.record + " --head 2:" + toHex(entries[1].head)).status, 0);

    options.witnesses = {{2, entries[2].head}};
    EXPECT_EQ(file.verdict(options).text, "the witnessed head at line 2 does not match");
    options.witnesses = {{7, entries[2].head}};
    EXPECT_EQ(file.verdict(options).finding, ChainFinding::headMismatch);
    EXPECT_EQ(runVerify(file.record + " --head 7:" + toHex(entries[2].head)).status, 1);
}

TEST(Verifier, WhatCannotBeCheckedEndsInStatusTwo) {
    TempDir dir;
    writeFile(dir.path("plain.TXT"), weighingLine(1));
    const struct {
        std::string arguments;
        const char* says;
    } cases[] = {
        {dir.path("missing.TXT"), "cannot check"},
        {dir.path("plain.TXT"), "no chain beside it"},
        {dir.path("plain.TXT") + " --key 12ab", "--key takes"},
        {dir.path("plain.TXT") + " --head 3", "--head takes"},
        {"", "no file to check"},
        {"--trail " + dir.path("nothing"), "cannot read the trail folder"},
    };
    // Each case is a failure to check rather than a finding about the file, so the verifier must
    // exit with 2, not 1, and say why.
    for (const auto& c : cases) {
        const VerifyRun run = runVerify(c.arguments);
        EXPECT_EQ(run.status, 2) << c.arguments << ": " << run.out;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
    }
}

} // namespace
