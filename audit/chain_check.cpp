/*
 * Checks a record file against its chain file and returns one verdict. Checker::run reads the
 * header, rehashes any unchained prefix, then walks chain entries and record lines in step,
 * setting seal lines aside. Each head is SHA-256 over the previous head, the entry's fields (not
 * in version 1) and the record line. A mismatch hands its position to Diagnosis, which names a
 * cut, swap, deletion, insertion or alteration. Witnessed heads and seals are checked only once
 * every head is known, and finish turns the counts into text. Source lets the same code read
 * either memory or an open descriptor.
 */
#include "chain_check.h"

#include "file_bytes.h"
#include "gbk_text.h"
#include "line_stream.h"
#include "record_chain.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A chain line is short: anything longer is damage, read no further.
constexpr std::size_t ChainLineLimit = 4096;
// How far a line is looked for when it has moved (deleted or inserted lines).
constexpr std::size_t WindowLines = 1024;
// At most this many record bytes are held in one diagnosis window, so one huge line or many long
// ones end the window early.
constexpr std::size_t WindowBytes = 8 << 20;
// How many lines after a moved one must agree before the move is named.
constexpr std::size_t Agreeing = 8;
// How much of a line is kept for quoting in a verdict; longer lines are shown cut, with an
// ellipsis.
constexpr std::size_t QuotedBytes = 160;

// Reads memory when descriptor is negative, otherwise the open file. Each call to from starts a
// fresh reader at the given byte offset.
struct Source {
    std::string_view bytes;
    int descriptor = -1;
    LineStream from(std::uint64_t Offset) const {
        return descriptor < 0 ? LineStream(bytes, Offset) : LineStream(descriptor, Offset);
    }
};

// Example: 1 gives "1 line" and 3 gives "3 lines".
std::string linesWord(std::uint64_t Count) {
    return std::to_string(Count) + (Count == 1 ? " line" : " lines");
}

ChainVerdict verdict(ChainFinding Finding, std::string Text, std::uint64_t Line = 0) {
    ChainVerdict result;
    result.finding = Finding;
    result.text = std::move(Text);
    result.line = Line;
    return result;
}

// One record line as read: its head under an entry, whether it ends in LF, its length and the
// start of it that a verdict may quote.
struct ReadLine {
    Digest head{};
    bool whole = false;
    std::uint64_t size = 0;
    std::string start;
};

// Hashes into Stream, in this order: the previous head's raw bytes, the entry's fields unless the
// chain is version 1, and the record line as read, LF included. It returns false when the record
// has no line left. The last piece decides whether the line ended in LF.
bool readLine(LineStream& Record, Sha256Stream& Stream, int Version, const Digest& Previous,
              const ChainEntry& Entry, ReadLine& Line) {
    Sha256Stream& stream = Stream;
    stream.add(std::string_view(reinterpret_cast<const char*>(Previous.data()), Previous.size()));
    if (Version != 1)
        addEntryFields(stream, Entry);
    Line = {};
    const bool any = Record.line([&](std::string_view Piece) {
        stream.add(Piece);
        Line.size += Piece.size();
        if (Line.start.size() < QuotedBytes)
            Line.start.append(Piece.substr(0, QuotedBytes - Line.start.size()));
        Line.whole = !Piece.empty() && Piece.back() == '\n';
    });
    Line.head = stream.finish();
    return any;
}

// Hashes exactly the first Bytes bytes of the record, cutting into a line if need be; a record
// shorter than that fails.
bool prefixHashes(const Source& Record, std::uint64_t Bytes, const Digest& Expected) {
    Sha256Stream stream;
    std::uint64_t left = Bytes;
    LineStream reader = Record.from(0);
    bool more = true;
    while (left > 0 && more)
        more = reader.line([&](std::string_view Piece) {
            const std::size_t take = std::min<std::uint64_t>(Piece.size(), left);
            stream.add(Piece.substr(0, take));
            left -= take;
        });
    return left == 0 && stream.finish() == Expected;
}

// Where a record line that does not match its entry went: the lines and entries from there on,
// as many as fit in a window, are tried against each other.
class Diagnosis {
public:
    // Loads up to WindowLines record lines, starting at the mismatched one, and stops before the
    // byte cap would be passed. It also loads the entries from the mismatched chain line on,
    // skipping seals and stopping at an unfinished or unparsable line. atEnd is set when fewer
    // than WindowLines record lines were taken.
    Diagnosis(const Source& Record, std::uint64_t RecordAt, const Source& Chain,
              std::uint64_t ChainAt, int Version, const Digest& Before, std::uint64_t Number)
        : version(Version), before(Before), number(Number) {
        LineStream lines = Record.from(RecordAt);
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < WindowLines; ++i) {
            std::string text;
            bool fits = true;
            if (!lines.line([&](std::string_view Piece) {
                    if (Piece.empty() || !fits)
                        return;
                    if (bytes + Piece.size() > WindowBytes) {
                        fits = false;
                        return;
                    }
                    bytes += Piece.size();
                    text.append(Piece);
                }) ||
                !fits)
                break;
            records.push_back(std::move(text));
        }
        atEnd = records.size() < WindowLines;
        LineStream chain = Chain.from(ChainAt);
        std::string text;
        bool whole = false;
        while (entries.size() < WindowLines && chain.shortLine(text, ChainLineLimit, whole) &&
               whole) {
            const auto item = parseChainLine(text);
            if (const auto* entry = std::get_if<ChainEntry>(&item))
                entries.push_back(*entry);
            else if (!std::holds_alternative<SealEntry>(item))
                break;
        }
    }

    ChainVerdict at(const ReadLine& First) const {
        if (!First.whole && records.size() <= 1)
            return verdict(ChainFinding::cutShort,
                           "the file cut short within line " + std::to_string(number), number);
        if (matches(0, 1) && matches(1, 0))
            return verdict(ChainFinding::swapped,
                           "lines " + std::to_string(number) + " and " +
                               std::to_string(number + 1) + " swapped",
                           number);
        for (std::size_t d = 1; d < entries.size(); ++d)
            if (shifted(0, d))
                return verdict(ChainFinding::deleted,
                               linesWord(d) + " deleted after line " + std::to_string(number - 1),
                               number);
        for (std::size_t d = 1; d < records.size(); ++d)
            if (shifted(d, 0))
                return verdict(ChainFinding::inserted,
                               linesWord(d) + " inserted after line " + std::to_string(number - 1),
                               number);
        return verdict(ChainFinding::altered,
                       "line " + std::to_string(number) + " altered: " + quotedLine(First.start) +
                           (First.size > First.start.size() ? "…" : ""),
                       number);
    }

private:
    // Whether record line J of the window is what the chain has at its position T.
    bool matches(std::size_t J, std::size_t T) const {
        if (J >= records.size() || T >= entries.size())
            return false;
        // The previous head is taken from the chain's entries, not recomputed from the record, so
        // a record line can be tried at any entry position.
        const Digest& previous = T == 0 ? before : entries[T - 1].head;
        return entryHead(version, previous, entries[T], records[J]) == entries[T].head;
    }
    // Record lines from J on are the entries from T on, as far as both go (and a few at least,
    // or both end): one changed line that happens to equal a neighbour is not a move.
    bool shifted(std::size_t J, std::size_t T) const {
        // Eight matches in a row name a move. Fewer are enough only when both window lists run out
        // together and the record window reached its end.
        std::size_t agreed = 0;
        for (; J + agreed < records.size() && T + agreed < entries.size() && agreed < Agreeing;
             ++agreed)
            if (!matches(J + agreed, T + agreed))
                return false;
        const bool bothEnd = atEnd && J + agreed == records.size() && T + agreed == entries.size();
        return agreed > 0 && (agreed == Agreeing || bothEnd);
    }

    int version;
    Digest before;
    std::uint64_t number;
    std::vector<std::string> records;
    std::vector<ChainEntry> entries;
    bool atEnd = false;
};

// Entry times as Unix seconds, one per line: entries of one day share the date, which is worked
// out once.
class EntryTimes : public std::vector<std::int64_t> {
public:
    std::optional<std::int64_t> parse(std::string_view Text) {
        // A time on the same date as the last full parse takes the fast path. It needs 20
        // characters with the same 11-character date part, and digits and separators are checked.
        // A non-digit pair reads as 99, so the range test fails. Example: a time part 01:02:03
        // gives the day's start plus 3723.
        if (Text.size() == 20 && Text.substr(0, 11) == dayText) {
            const auto two = [&](std::size_t At) {
                const char a = Text[At];
                const char b = Text[At + 1];
                return a >= '0' && a <= '9' && b >= '0' && b <= '9' ? (a - '0') * 10 + (b - '0')
                                                                    : 99;
            };
            const int h = two(11), m = two(14), sec = two(17);
            if (Text[13] == ':' && Text[16] == ':' && Text[19] == 'Z' && h < 24 && m < 60 &&
                sec < 60)
                return dayStart + h * 3600 + m * 60 + sec;
        }
        // Any other text is parsed in full. When it reads, its date part and that day's midnight
        // become the new fast-path day.
        const auto full = parseUtcTime(Text);
        if (full) {
            dayText = std::string(Text.substr(0, 11));
            dayStart = *full - *full % 86400;
        }
        return full;
    }

private:
    std::string dayText;
    std::int64_t dayStart = 0;
};

class Checker {
public:
    Checker(Source Record, Source Chain, const ChainCheckOptions& Options)
        : record(Record), chain(Chain), options(Options) {}

    ChainVerdict run() {
        LineStream chainLines = chain.from(0);
        std::string text;
        bool whole = false;
        // The header must be a whole first line of the chain; an unfinished one counts as no
        // header.
        if (!chainLines.shortLine(text, ChainLineLimit, whole) || !whole)
            return verdict(ChainFinding::chainDamaged, "the chain file has no valid header");
        const auto parsed = parseHeader(text);
        if (!parsed)
            return text.rfind("weighdisplay-chain ", 0) == 0
                       ? verdict(ChainFinding::headerAltered,
                                 "the header altered: it does not read")
                       : verdict(ChainFinding::chainDamaged, "the chain file has no valid header");
        header = *parsed;
        result.version = header.version;
        result.prefixLines = header.prefixLines;
        // head0, the hash of the header line, is the head the first entry chains from. It is also
        // what a witness at the prefix's last line holds.
        result.head0 = sha256(text);
        const auto headerTime = parseUtcTime(header.time);
        if (!headerTime)
            return verdict(ChainFinding::headerAltered,
                           "the header altered: its time does not read");
        if (header.prefixBytes > 0 && !prefixHashes(record, header.prefixBytes, header.prefixHash))
            return verdict(ChainFinding::prefixAltered,
                           "the unchained first " + std::to_string(header.prefixBytes) +
                               " bytes (" + linesWord(header.prefixLines) + ") were altered",
                           1);
        for (const WitnessedHead& witness : options.witnesses)
            if (witness.line == header.prefixLines && witness.head != result.head0)
                return verdict(
                    ChainFinding::headerAltered,
                    "the header altered: its hash is not the one " + witness.by + " holds", 0);
        // Room for every entry the chain file can hold, so that growing never holds two copies.
        const std::size_t room =
            static_cast<std::size_t>(std::min<std::uint64_t>(chainSize() / 93 + 16, 1u << 21));
        heads.reserve(room);
        times.reserve(room);
        heads.push_back(result.head0);
        times.push_back(*headerTime);
        // Witnesses and seals refer to heads by line number, so they are checked only after the
        // whole chain has been read.
        if (auto broken = chained(chainLines))
            return *broken;
        if (auto broken = checkWitnesses())
            return *broken;
        if (auto broken = checkSeals())
            return *broken;
        return finish();
    }

private:
    std::uint64_t lineOf(std::size_t Index) const { return header.prefixLines + Index; }
    // The shortest entry line is 93 bytes: a bound on how many the chain file holds.
    std::uint64_t chainSize() const {
        struct stat info {};
        if (chain.descriptor < 0)
            return chain.bytes.size();
        return fstat(chain.descriptor, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    }

    // Record lines against entries, in step; seals are kept for later.
    std::optional<ChainVerdict> chained(LineStream& ChainLines) {
        LineStream lines = record.from(header.prefixBytes);
        std::uint64_t recordAt = header.prefixBytes;
        std::uint64_t chainLine = 1;
        std::string text;
        bool whole = false;
        std::uint64_t entriesLeft = 0;
        for (;;) {
            const std::uint64_t chainAt = ChainLines.offset();
            // shortLine failing with the offset unmoved is the end of the chain file. An offset
            // that moved means an over-long line, reported as the line after the last one counted.
            if (!ChainLines.shortLine(text, ChainLineLimit, whole)) {
                if (ChainLines.offset() == chainAt)
                    break;
                return verdict(ChainFinding::chainDamaged,
                               "the chain file is damaged at its line " +
                                   std::to_string(chainLine + 1));
            }
            ++chainLine;
            // An unfinished last line is a write cut off: it does not count.
            if (!whole)
                break;
            // An entry parses into current, which is reused; a seal is kept for checkSeals;
            // anything else is damage.
            const ChainEntry* entry = nullptr;
            if (parseEntryLine(text, current)) {
                entry = &current;
            } else if (const auto item = parseChainLine(text);
                       const auto* seal = std::get_if<SealEntry>(&item)) {
                seals.push_back(*seal);
                continue;
            }
            const auto time = entry ? times.parse(entry->time) : std::nullopt;
            if (!entry || !time || entry->line != lineOf(heads.size() + entriesLeft))
                return verdict(ChainFinding::chainDamaged,
                               "the chain file is damaged at its line " +
                                   std::to_string(chainLine));
            // Once the record has run out, the remaining entries are only counted, though each is
            // still checked for form and numbering.
            if (entriesLeft > 0) {
                ++entriesLeft;
                continue;
            }
            ReadLine line;
            // No record line is left for this entry, so the count of entries left starts at 1 with
            // it.
            if (!readLine(lines, hasher, header.version, heads.back(), *entry, line)) {
                entriesLeft = 1;
                continue;
            }
            // The diagnosis starts at this record line's byte offset and this entry's chain
            // offset, with the head before them.
            if (line.head != entry->head)
                return Diagnosis(record, recordAt, chain, chainAt, header.version, heads.back(),
                                 lineOf(heads.size()))
                    .at(line);
            recordAt += line.size;
            heads.push_back(entry->head);
            times.push_back(*time);
            if (entry->late)
                late += (late.empty() ? "" : ", ") + std::to_string(entry->line);
        }
        result.chainedLines = heads.size() - 1;
        result.chainedEnd = recordAt;
        result.head = heads.back();
        const std::uint64_t total = lineOf(heads.size() - 1);
        if (entriesLeft > 0)
            return verdict(ChainFinding::cutShort,
                           "the file cut short: it ends after line " + std::to_string(total) +
                               " of " + std::to_string(total + entriesLeft),
                           total + 1);
        ReadLine last;
        // Record lines after the last entry are counted as the unchained tail. A new line starts
        // at the first piece or after a piece ending in LF, and only the last line's start is kept
        // for quoting.
        while (lines.line([&](std::string_view Piece) {
            if (last.whole || last.size == 0) {
                last = {};
                ++result.tailLines;
            }
            last.size += Piece.size();
            if (last.start.size() < QuotedBytes)
                last.start.append(Piece.substr(0, QuotedBytes - last.start.size()));
            last.whole = !Piece.empty() && Piece.back() == '\n';
        })) {
        }
        tailStart = last.start;
        return std::nullopt;
    }

    std::optional<ChainVerdict> sealBroken(const SealEntry& Seal, const std::string& Why) {
        ChainVerdict broken =
            verdict(ChainFinding::sealMismatch,
                    "a seal that does not match: epoch " + std::to_string(Seal.epoch) +
                        " at line " + std::to_string(Seal.line) + ", " + Seal.made + Why,
                    Seal.line);
        return broken;
    }

    std::string lineName(std::size_t Index) const {
        return Index == 0 ? std::string("the chain's header")
                          : "line " + std::to_string(lineOf(Index));
    }

    std::optional<ChainVerdict> checkSeals() {
        // Seals are checked against a key only when one is given; that key's clock, if it has one,
        // ties seal epochs to time.
        const std::optional<EpochClock> clock =
            options.key ? options.key->clock : std::optional<EpochClock>();
        std::optional<EpochKeys> keys;
        if (options.key)
            keys.emplace(options.key->key0);
        std::uint64_t lastEpoch = 0;
        std::size_t covered = 0; // entries (the header as 0) covered by the seals so far
        for (const SealEntry& seal : seals) {
            // Seals are taken in chain order. Each must be of the chain's form and point at a held
            // head with the same hash. Epochs may not go down.
            if (seal.version != header.version)
                return sealBroken(seal, ": a seal of another form than its chain");
            if (seal.line < header.prefixLines || seal.line - header.prefixLines >= heads.size() ||
                heads[seal.line - header.prefixLines] != seal.head)
                return sealBroken(seal, "");
            const std::size_t index = seal.line - header.prefixLines;
            // index + 1 < covered means the seal ends before lines an earlier seal already
            // covered; a repeat at the same line passes.
            if (seal.epoch < lastEpoch || index + 1 < covered)
                return sealBroken(seal, ": out of order");
            if (keys) {
                if (seal.version != 1 && !clock)
                    return verdict(ChainFinding::cannotCheck,
                                   "cannot check the seals: they follow the clock, and the key "
                                   "needs its start and epoch length (K0/start/seconds)");
                // Keys that follow the clock never made a seal of the older form: a chain from
                // before them is checked with the older key, and one made to look older fails.
                if (seal.version == 1 && clock)
                    return sealBroken(seal, ": a seal of the older form, which these keys never "
                                            "make (a chain from before them is checked with the "
                                            "older key)");
                const auto key = keys->of(seal.epoch);
                if (!key || sealMac(seal, *key) != seal.mac)
                    return sealBroken(seal, "");
            }
            // A clock-bound seal's through time must fall in its epoch and not after the seal was
            // made. Each line it newly covers must be dated in the epoch and no later than
            // through. Example: covered 4 and index 6 checks times[4] to times[6].
            if (clock && seal.version != 1) {
                const auto through = parseUtcTime(seal.through);
                const auto made = parseUtcTime(seal.made);
                const std::int64_t from = clock->startOf(seal.epoch);
                const std::int64_t to = clock->endOf(seal.epoch);
                if (!through || !made || *through < from || *through >= to || *made < *through)
                    return sealBroken(seal, ": its times do not lie in its epoch");
                for (std::size_t i = covered; i <= index; ++i) {
                    if (times[i] < from)
                        return verdict(ChainFinding::datedBeforeEpoch,
                                       lineName(i) + " dated before its seal's epoch " +
                                           std::to_string(seal.epoch),
                                       lineOf(i));
                    if (times[i] > *through)
                        return sealBroken(seal, ": " + lineName(i) + " dated after it");
                }
            }
            olderSeals = olderSeals || seal.version == 1;
            lastEpoch = seal.epoch;
            covered = std::max(covered, index + 1);
            lastSeal = &seal;
        }
        if (lastSeal)
            result.sealedLine = lastSeal->line;
        // The times and heads after the last sealed line are listed only when asked for.
        if (options.listUnsealed)
            for (std::size_t i = covered; i < heads.size(); ++i)
                result.unsealed.emplace_back(times[i], heads[i]);
        // The program seals an epoch's lines before it chains a line of the next: lines left
        // unsealed across an epoch's end had their seals dropped.
        if (clock && options.key && lastSeal && covered < heads.size() &&
            clock->epochOf(times[covered]) != clock->epochOf(times.back()))
            return verdict(ChainFinding::sealMismatch,
                           "lines left unsealed across the end of an epoch, from " +
                               lineName(covered) + " (seals dropped from the chain's end?)",
                           lineOf(covered));
        // With the key's epoch given, lines never sealed may not be dated before that epoch's
        // start.
        if (clock && options.keyEpoch && options.key)
            for (std::size_t i = covered; i < heads.size(); ++i)
                if (times[i] < clock->startOf(*options.keyEpoch))
                    return verdict(ChainFinding::datedBeforeEpoch,
                                   lineName(i) + " dated before the key's epoch " +
                                       std::to_string(*options.keyEpoch) + " and never sealed",
                                   lineOf(i));
        return std::nullopt;
    }

    std::optional<ChainVerdict> checkWitnesses() {
        for (const WitnessedHead& witness : options.witnesses) {
            const std::uint64_t line = witness.line;
            // A witness holds a head at a record line. A line the chain does not reach means the
            // record was cut short or replaced.
            const bool held =
                line >= header.prefixLines && line - header.prefixLines < heads.size();
            if (held && heads[line - header.prefixLines] == witness.head)
                continue;
            ChainVerdict broken =
                verdict(ChainFinding::headMismatch,
                        held ? witness.by + " at line " + std::to_string(line) + " does not match"
                             : "the file cut short or replaced: " + witness.by + " reaches line " +
                                   std::to_string(line) + ", which its chain does not hold",
                        line);
            return broken;
        }
        return std::nullopt;
    }

    ChainVerdict finish() {
        // total is the last record line seen: the last chained one plus the unchained tail.
        const std::uint64_t total = lineOf(heads.size() - 1) + result.tailLines;
        // A record running past the line where the program closed it had lines added afterwards,
        // reported at the first such line.
        if (options.closedAt && total > *options.closedAt)
            return verdict(ChainFinding::addedAfterClose,
                           linesWord(total - *options.closedAt) +
                               " added after the program closed the file at line " +
                               std::to_string(*options.closedAt),
                           *options.closedAt + 1);
        std::string notes;
        if (header.prefixLines > 0 || header.prefixBytes > 0)
            notes += "; an unchained prefix of " + linesWord(header.prefixLines) + " (" +
                     std::to_string(header.prefixBytes) +
                     " bytes) taken over when its chain began, " + header.time;
        if (!late.empty())
            notes += "; chained late: line " + late;
        if (header.version == 1)
            notes += "; entry fields not covered (older chain)";
        if (olderSeals && options.key)
            notes += "; older seals: their epochs are not tied to the clock";
        if (options.fileName && *options.fileName != header.fileName)
            notes += "; its chain was begun for " + escapeField(header.fileName);
        if (result.tailLines > 0) {
            result.finding = ChainFinding::unchainedTail;
            result.line = total - result.tailLines + 1;
            result.text = result.tailLines == 1
                              ? "an unchained last line " + std::to_string(total) +
                                    " (written, not yet chained): " + quotedLine(tailStart) +
                                    "; lines before it intact"
                              : linesWord(result.tailLines) + " after line " +
                                    std::to_string(total - result.tailLines) + " are not chained";
            result.text += notes;
            return std::move(result);
        }
        if (!lastSeal) {
            // With no seal at all, a given key makes the verdict unsealed; without a key it is
            // intact.
            result.finding = options.key ? ChainFinding::unsealed : ChainFinding::intact;
            result.text = (options.key ? "unsealed: " : "intact: ") + linesWord(total) +
                          (options.key ? " chained, no seal to check with the key" : ", unsealed") +
                          notes;
            return std::move(result);
        }
        // Version 1 seals have no through time, so the time the seal was made is shown instead.
        result.text = "intact: " + linesWord(total) + ", sealed through " +
                      (lastSeal->version == 1 ? lastSeal->made : lastSeal->through);
        if (!options.key)
            result.text += " (seals not checked: no key given)";
        if (lastSeal->line < total)
            result.text += "; lines " + std::to_string(lastSeal->line + 1) + " to " +
                           std::to_string(total) + " not yet sealed";
        result.text += notes;
        return std::move(result);
    }

    Source record;
    Source chain;
    const ChainCheckOptions& options;
    ChainHeader header;
    ChainVerdict result;
    // Index 0 is the header (H_0 and its time), index i record line prefixLines + i.
    std::vector<Digest> heads;
    Sha256Stream hasher;
    // The entry being read, its strings reused from line to line.
    ChainEntry current;
    EntryTimes times;
    std::vector<SealEntry> seals;
    const SealEntry* lastSeal = nullptr;
    bool olderSeals = false;
    std::string late;
    std::string tailStart;
};

} // namespace

// Trailing CR and LF are dropped, and at most QuotedBytes bytes are converted from GBK to UTF-8.
// Control bytes, DEL and backslash become \xHH, so a tab shows as \x09. An ellipsis marks a longer
// line.
std::string quotedLine(std::string_view Line) {
    while (!Line.empty() && (Line.back() == '\n' || Line.back() == '\r'))
        Line.remove_suffix(1);
    const std::string text = gbkToUtf8(Line.substr(0, QuotedBytes));
    static const char digits[] = "0123456789abcdef";
    std::string shown;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '\\') {
            shown += "\\x";
            shown += digits[byte >> 4];
            shown += digits[byte & 15];
        } else {
            shown += c;
        }
    }
    return Line.size() > QuotedBytes ? shown + "…" : shown;
}

// Reads a whole chain held in memory: a header, entries numbered on from prefixLines + 1, and
// seals. Lines after the first bad one are counted but not parsed, and wholeBytes then ends after
// that bad line. An unfinished last line is ignored.
ParsedChain parseChain(std::string_view Chain) {
    ParsedChain parsed;
    std::size_t from = 0;
    std::uint64_t number = 0;
    while (from < Chain.size()) {
        const std::size_t lf = Chain.find('\n', from);
        if (lf == std::string_view::npos)
            break;
        const std::string_view line = Chain.substr(from, lf - from);
        from = lf + 1;
        ++number;
        if (parsed.damagedAt != 0)
            continue;
        parsed.wholeBytes = from;
        if (number == 1) {
            parsed.header = parseHeader(line);
            if (!parsed.header)
                parsed.damagedAt = number;
            continue;
        }
        const auto item = parseChainLine(line);
        if (const auto* entry = std::get_if<ChainEntry>(&item)) {
            const std::uint64_t expected = parsed.header->prefixLines + parsed.entries.size() + 1;
            if (entry->line != expected)
                parsed.damagedAt = number;
            else
                parsed.entries.push_back(*entry);
        } else if (const auto* seal = std::get_if<SealEntry>(&item)) {
            parsed.seals.push_back(*seal);
        } else {
            parsed.damagedAt = number;
        }
    }
    return parsed;
}

ChainVerdict checkChain(std::string_view Record, std::string_view Chain,
                        const ChainCheckOptions& Options) {
    // Both sources are read from memory; checkChainFiles runs the same check over open
    // descriptors.
    return Checker({Record, -1}, {Chain, -1}, Options).run();
}

ChainVerdict checkChainFiles(int Record, int Chain, const ChainCheckOptions& Options) {
    return Checker({{}, Record}, {{}, Chain}, Options).run();
}

std::optional<ChainVerdict> verdictBeside(const std::string& RecordPath, std::string_view Record) {
    std::string chain;
    std::string reason;
    // Nothing when the chain beside the record cannot be read.
    if (!readFileBytes(chainPathOf(RecordPath), chain, reason))
        return std::nullopt;
    ChainCheckOptions options;
    const std::size_t slash = RecordPath.rfind('/');
    // The record's name after the last slash goes in the options, so a chain begun for another
    // name is noted in the verdict.
    options.fileName = slash == std::string::npos ? RecordPath : RecordPath.substr(slash + 1);
    return checkChain(Record, chain, options);
}
