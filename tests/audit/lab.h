// A lab's machine in a folder: the sealing state set up with a known K_0, a record file, and runs
// of the program's audit (SealedRun) on a test clock. Forgers work on the files it leaves, and the
// real weighdisplay-verify judges them.
#pragma once

#include "audit_fixture.h"
#include "verify_run.h"

#include "chain_text.h"
#include "epoch_key.h"
#include "sealed_run.h"
#include "trail_check.h"
#include "user_folders.h"

#include <optional>
#include <vector>

inline const Digest LabKey0 =
    *digestFromHex("8899aabbccddeeff00112233445566778899aabbccddeeff0011223344556677");
// One-minute epochs from at(0).
inline constexpr int Epoch = 60;

class Lab {
public:
    Lab() {
        std::string reason;
        EXPECT_TRUE(makePrivateFolders(state, reason)) << reason;
        EXPECT_TRUE(SealKey::setUp(sealKeyPath(state), LabKey0, clock, reason)) << reason;
        writeFile(record, "");
    }

    TempDir dir;
    std::string state = dir.path("state");
    std::string trail = state + "/audit";
    std::string record = dir.path("data.TXT");
    std::string chainFile = record + ".chain";
    EpochClock clock{std::chrono::system_clock::to_time_t(at(0)), Epoch};
    std::optional<SealedRun> run;

    std::string keyText() const { return verificationKeyText(LabKey0, clock); }

    void start(int Time) {
        run.emplace(state, Program);
        run->enter("start", {}, at(Time));
        for (const std::string& problem : run->sealLeftovers(at(Time)))
            leftoverProblems.push_back(problem);
    }
    SealedRun::Taken take(int Time, RecordChain::Start How = RecordChain::Start::carryOn,
                          const std::string& Path = {}) {
        SealedRun::Taken taken = run->take(Path.empty() ? record : Path, How, at(Time));
        run->enterAll(taken.entries, at(Time));
        return taken;
    }
    // The record line, then its entry, as the window writes them.
    void write(int Number, int Time, const std::string& Path = {}) {
        ASSERT_TRUE(appendBytes(Path.empty() ? record : Path, weighingLine(Number)));
        std::string reason;
        ASSERT_TRUE(run->lineWritten(weighingLine(Number), at(Time), reason)) << reason;
    }
    void seal(int Time) { run->seal(at(Time)); }
    void close(int Time) {
        run->enter("close", {}, at(Time));
        run->letGo(at(Time));
        run->seal(at(Time));
        run.reset();
    }
    std::uint64_t keyEpoch() const {
        std::string reason;
        return SealKey::open(sealKeyPath(state), reason)->epoch();
    }
    // A run of 8 lines over two epochs, sealed and closed.
    void sealedSession() {
        start(1);
        ASSERT_TRUE(take(2, RecordChain::Start::restart).ok);
        for (int i = 1; i <= 4; ++i)
            write(i, 10 * i);
        seal(Epoch + 1);
        for (int i = 5; i <= 8; ++i)
            write(i, Epoch + 10 * (i - 4));
        close(Epoch + 50);
    }

    VerifyRun verify(const std::string& Extra = {}) const {
        return runVerify(record + " --key " + keyText() + " --trail " + trail + Extra);
    }
    VerifyRun verifyTrail(const std::string& Extra = {}) const {
        return runVerify("--trail " + trail + " --key " + keyText() + Extra);
    }

    std::vector<std::string> leftoverProblems;
};

// A chain file taken apart and put together again, as a forger without the program would.
struct ForgedChain {
    std::string headerText;
    ChainHeader header;
    std::vector<ChainEntry> entries;
    std::vector<SealEntry> seals;

    explicit ForgedChain(const std::string& Text) {
        std::size_t from = 0;
        while (from < Text.size()) {
            const std::size_t lf = Text.find('\n', from);
            const std::string line = Text.substr(from, lf - from);
            from = lf + 1;
            if (headerText.empty()) {
                headerText = line;
                header = *parseHeader(line);
                continue;
            }
            const auto item = parseChainLine(line);
            if (const auto* entry = std::get_if<ChainEntry>(&item))
                entries.push_back(*entry);
            else if (const auto* seal = std::get_if<SealEntry>(&item))
                seals.push_back(*seal);
        }
    }
    Digest head0() const { return sha256(headerText); }
    Digest headAt(std::uint64_t Line) const {
        return Line == header.prefixLines ? head0() : entries[Line - header.prefixLines - 1].head;
    }
    // Every head worked out again from the record file's lines and the entries' fields.
    void rehash(const std::string& Record) {
        headerText = headerLine(header);
        Digest head = head0();
        std::size_t from = header.prefixBytes;
        for (ChainEntry& entry : entries) {
            const std::size_t lf = Record.find('\n', from);
            const std::string line = Record.substr(from, lf + 1 - from);
            from = lf + 1;
            head = entryHead(header.version, head, entry, line);
            entry.head = head;
        }
    }
    void dropSealsFrom(std::uint64_t Line) {
        std::erase_if(seals, [&](const SealEntry& Seal) { return Seal.line >= Line; });
    }
    // A seal made with a key the forger holds.
    void addSeal(std::uint64_t Epoch, std::uint64_t Line, const std::string& Through,
                 const std::string& Made, const Digest& Key) {
        SealEntry seal{ChainVersion, Epoch, Line, headAt(Line), Through, Made, {}};
        seal.mac = sealMac(seal, Key);
        seals.push_back(seal);
    }
    std::string text() const {
        std::string out = headerText + "\n";
        std::size_t s = 0;
        auto sealsThrough = [&](std::uint64_t Line) {
            for (; s < seals.size() && seals[s].line <= Line; ++s)
                out += sealLine(seals[s]) + "\n";
        };
        sealsThrough(header.prefixLines);
        for (const ChainEntry& entry : entries) {
            out += entryLine(entry) + "\n";
            sealsThrough(entry.line);
        }
        sealsThrough(UINT64_MAX);
        return out;
    }
};

inline std::string timeText(int Seconds) {
    return utcTimeText(at(Seconds));
}

// The key the machine holds now, as a thief would take it.
inline std::pair<std::uint64_t, Digest> stolenKey(const std::string& State) {
    std::string reason;
    const auto key = SealKey::open(sealKeyPath(State), reason);
    return {key->epoch(), key->key()};
}

// The trail's lines given back their hash chain and numbers, as anyone can work them out.
inline void rechainTrail(std::vector<std::string>& Lines) {
    Digest previous{};
    for (std::size_t i = 0; i < Lines.size(); ++i) {
        std::string line = Lines[i].substr(0, Lines[i].size() - 1);
        const std::string oldPrev = trailField(line, "prev");
        line.replace(line.find(oldPrev), oldPrev.size(), toHex(previous));
        const std::string numberAt = "\"n\":" + trailField(line, "n");
        line.replace(line.find(numberAt), numberAt.size(), "\"n\":" + std::to_string(i + 1));
        previous = sha256(line);
        Lines[i] = line + "\n";
    }
}
