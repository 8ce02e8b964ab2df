#include "chain_check.h"

#include "file_bytes.h"
#include "gbk_text.h"
#include "record_chain.h"

#include <algorithm>

namespace {

// The record lines from Offset on, each with its LF; a last one without LF is taken as it is.
std::vector<std::string_view> recordLines(std::string_view Record, std::uint64_t Offset) {
    std::vector<std::string_view> lines;
    std::size_t from = Offset;
    while (from < Record.size()) {
        const std::size_t lf = Record.find('\n', from);
        const std::size_t end = lf == std::string_view::npos ? Record.size() : lf + 1;
        lines.push_back(Record.substr(from, end - from));
        from = end;
    }
    return lines;
}

std::string shownText(std::string_view Line) {
    while (!Line.empty() && (Line.back() == '\n' || Line.back() == '\r'))
        Line.remove_suffix(1);
    return gbkToUtf8(Line);
}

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

class Diagnosis {
public:
    Diagnosis(const ParsedChain& Chain, const std::vector<std::string_view>& Lines,
              const Digest& Head0, std::uint64_t PrefixLines)
        : chain(Chain), lines(Lines), head0(Head0), prefix(PrefixLines) {}

    // Whether record line J (0-based after the prefix) is what the chain has at position T.
    bool matches(std::size_t J, std::size_t T) const {
        const Digest& before = T == 0 ? head0 : chain.entries[T - 1].head;
        return chainNext(before, lines[J]) == chain.entries[T].head;
    }

    ChainVerdict at(std::size_t I) const {
        const std::size_t k = chain.entries.size();
        const std::size_t m = lines.size();
        const std::uint64_t number = prefix + I + 1;
        if (I + 1 == m && lines[I].back() != '\n')
            return verdict(ChainFinding::cutShort,
                           "the file cut short within line " + std::to_string(number), number);
        if (I + 1 < std::min(m, k) && matches(I, I + 1) && matches(I + 1, I))
            return verdict(ChainFinding::swapped,
                           "lines " + std::to_string(number) + " and " +
                               std::to_string(number + 1) + " swapped",
                           number);
        for (std::size_t t = I + 1; t < k; ++t)
            if (matches(I, t))
                return verdict(
                    ChainFinding::deleted,
                    linesWord(t - I) + " deleted after line " + std::to_string(number - 1), number);
        for (std::size_t j = I + 1; j < m; ++j)
            if (matches(j, I))
                return verdict(ChainFinding::inserted,
                               linesWord(j - I) + " inserted after line " +
                                   std::to_string(number - 1),
                               number);
        return verdict(ChainFinding::altered,
                       "line " + std::to_string(number) + " altered: " + shownText(lines[I]),
                       number);
    }

private:
    const ParsedChain& chain;
    const std::vector<std::string_view>& lines;
    const Digest& head0;
    const std::uint64_t prefix;
};

const Digest* headAt(const ParsedChain& Chain, const Digest& Head0, std::uint64_t PrefixLines,
                     std::uint64_t Line) {
    if (Line == PrefixLines)
        return &Head0;
    if (Line < PrefixLines || Line - PrefixLines > Chain.entries.size())
        return nullptr;
    return &Chain.entries[Line - PrefixLines - 1].head;
}

} // namespace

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

std::optional<ChainVerdict> verdictBeside(const std::string& RecordPath, std::string_view Record) {
    std::string chain;
    std::string reason;
    if (!readFileBytes(chainPathOf(RecordPath), chain, reason))
        return std::nullopt;
    ChainCheckOptions options;
    const std::size_t slash = RecordPath.rfind('/');
    options.fileName = slash == std::string::npos ? RecordPath : RecordPath.substr(slash + 1);
    return checkChain(Record, chain, options);
}

std::optional<Digest> epochKey(const Digest& Key0, std::uint64_t Epoch) {
    if (Epoch > MaxEpoch)
        return std::nullopt;
    Digest key = Key0;
    for (std::uint64_t e = 0; e < Epoch; ++e)
        key = sha256(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
    return key;
}

ChainVerdict checkChain(std::string_view Record, std::string_view Chain,
                        const ChainCheckOptions& Options) {
    const ParsedChain chain = parseChain(Chain);
    if (!chain.header)
        return verdict(ChainFinding::chainDamaged, "the chain file has no valid header");
    if (chain.damagedAt != 0)
        return verdict(ChainFinding::chainDamaged,
                       "the chain file is damaged at its line " + std::to_string(chain.damagedAt));
    const ChainHeader& header = *chain.header;
    const std::uint64_t prefixLines = header.prefixLines;
    if (header.prefixBytes > 0 &&
        (header.prefixBytes > Record.size() ||
         sha256(Record.substr(0, header.prefixBytes)) != header.prefixHash))
        return verdict(ChainFinding::prefixAltered,
                       "the unchained first " + std::to_string(header.prefixBytes) + " bytes (" +
                           linesWord(prefixLines) + ") were altered",
                       1);

    const Digest head0 = sha256(headerLine(header));
    const auto lines = recordLines(Record, header.prefixBytes);
    const std::size_t k = chain.entries.size();
    const std::size_t m = lines.size();
    const Diagnosis diagnosis(chain, lines, head0, prefixLines);
    std::uint64_t end = header.prefixBytes;
    for (std::size_t i = 0; i < std::min(k, m); ++i) {
        if (!diagnosis.matches(i, i))
            return diagnosis.at(i);
        end += lines[i].size();
    }

    ChainVerdict result;
    result.prefixLines = prefixLines;
    result.chainedLines = std::min(k, m);
    result.chainedEnd = end;
    result.head = result.chainedLines == 0 ? head0 : chain.entries[result.chainedLines - 1].head;
    const std::uint64_t total = prefixLines + m;
    if (m < k) {
        result.finding = ChainFinding::cutShort;
        result.line = total + 1;
        result.text = "the file cut short: it ends after line " + std::to_string(total) + " of " +
                      std::to_string(prefixLines + k);
        return result;
    }
    if (m > k) {
        result.tailLines = m - k;
        result.line = prefixLines + k + 1;
        result.finding = ChainFinding::unchainedTail;
        result.text = m == k + 1 ? "an unchained last line " + std::to_string(total) +
                                       " (written, not yet chained): " + shownText(lines.back()) +
                                       "; lines before it intact"
                                 : linesWord(m - k) + " after line " +
                                       std::to_string(prefixLines + k) + " are not chained";
        return result;
    }

    if (Options.witness) {
        const Digest* head = headAt(chain, head0, prefixLines, Options.witness->first);
        if (!head || *head != Options.witness->second) {
            result.finding = ChainFinding::headMismatch;
            result.line = Options.witness->first;
            result.text = head
                              ? "the witnessed head at line " +
                                    std::to_string(Options.witness->first) + " does not match"
                              : "the file cut short: the witnessed line " +
                                    std::to_string(Options.witness->first) + " is not in its chain";
            return result;
        }
    }

    std::uint64_t lastEpoch = 0;
    Digest epochKeyNow{};
    std::optional<std::uint64_t> keyEpoch;
    const SealEntry* lastSeal = nullptr;
    for (const SealEntry& seal : chain.seals) {
        const Digest* head = headAt(chain, head0, prefixLines, seal.line);
        bool good = head && *head == seal.head && seal.epoch >= lastEpoch;
        if (good && Options.key) {
            if (!keyEpoch || *keyEpoch > seal.epoch) {
                const auto key = epochKey(*Options.key, seal.epoch);
                good = key.has_value();
                if (key) {
                    epochKeyNow = *key;
                    keyEpoch = seal.epoch;
                }
            }
            while (good && *keyEpoch < seal.epoch) {
                epochKeyNow = sha256(std::string_view(
                    reinterpret_cast<const char*>(epochKeyNow.data()), epochKeyNow.size()));
                ++*keyEpoch;
            }
            good = good && hmacSha256(epochKeyNow, sealMessage(seal.epoch, seal.line, seal.head,
                                                               seal.time)) == seal.mac;
        }
        if (!good) {
            result.finding = ChainFinding::sealMismatch;
            result.line = seal.line;
            result.text = "a seal that does not match: epoch " + std::to_string(seal.epoch) +
                          " at line " + std::to_string(seal.line) + ", " + seal.time;
            return result;
        }
        lastEpoch = seal.epoch;
        lastSeal = &seal;
    }

    std::string late;
    for (const ChainEntry& entry : chain.entries)
        if (entry.late)
            late += (late.empty() ? "" : ", ") + std::to_string(entry.line);
    std::string notes = late.empty() ? "" : "; chained late: line " + late;
    if (Options.fileName && *Options.fileName != header.fileName)
        notes += "; its chain was begun for " + escapeField(header.fileName);
    if (!lastSeal) {
        result.finding = Options.key ? ChainFinding::unsealed : ChainFinding::intact;
        result.text = (Options.key ? "unsealed: " : "intact: ") + linesWord(total) +
                      (Options.key ? " chained, no seal to check with the key" : ", unsealed") +
                      notes;
        return result;
    }
    result.text = "intact: " + linesWord(total) + ", sealed through " + lastSeal->time;
    if (!Options.key)
        result.text += " (seals not checked: no key given)";
    if (lastSeal->line < total)
        result.text += "; lines " + std::to_string(lastSeal->line + 1) + " to " +
                       std::to_string(total) + " not yet sealed";
    result.text += notes;
    return result;
}
