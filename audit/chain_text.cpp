/*
 * Reads and writes the lines of a chain file: a header line, then "L" entry lines and "S" or "S2"
 * seal lines, in two versions told apart by the header's magic. Free-text fields are
 * percent-escaped so that the " | " and single-space separators split every line unambiguously,
 * and times use one fixed 20-character UTC form that the parsers insist on. Each entry head is
 * computed from the previous head, so heads must be derived in line order. A seal's MAC covers
 * either a pipe-joined message (version 1) or the seal line's own text before the MAC (version 2).
 */
#include "chain_text.h"

#include "who_where.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <vector>

namespace {

// Header magics: the first field of a header line picks the version, 1 or 2.
constexpr std::string_view MagicV1 = "weighdisplay-chain 1";
constexpr std::string_view Magic = "weighdisplay-chain 2";
constexpr std::string_view FoundEmpty = "found: empty";
// The fifth header field is either FoundEmpty or this text followed by "N bytes (P lines), SHA-256
// HEX".
constexpr std::string_view FoundPrefix = "found: an unchained prefix of ";

// The first Count parts, and how many there were (Count + 1 standing for more).
template <std::size_t Count> struct Parts {
    // Only the first found entries hold parts; callers check size() before indexing, since found
    // can be Count + 1.
    std::array<std::string_view, Count> part{};
    std::size_t found = 0;
    std::size_t size() const { return found; }
    std::string_view operator[](std::size_t I) const { return part[I]; }
    std::string_view back() const { return part[found - 1]; }
};

// Split without allocating: it runs for every chain line a verifier reads.
template <std::size_t Count> Parts<Count> split(std::string_view Text, std::string_view Separator) {
    Parts<Count> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = Text.find(Separator, from);
        // Checked after a separator was found, so exactly Count parts still returns found ==
        // Count; a Count + 1st part makes found Count + 1 without storing it. Empty text yields
        // one empty part.
        if (parts.found == Count) {
            ++parts.found; // more parts than any line of ours has
            return parts;
        }
        if (at == std::string_view::npos) {
            parts.part[parts.found++] = Text.substr(from);
            return parts;
        }
        parts.part[parts.found++] = Text.substr(from, at - from);
        from = at + Separator.size();
    }
}

std::optional<std::uint64_t> number(std::string_view Text) {
    std::uint64_t value = 0;
    // Nineteen digits always fit in 64 bits, so overflow cannot occur; longer text, signs or
    // trailing bytes are refused.
    if (Text.empty() || Text.size() > 19)
        return std::nullopt;
    const auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), value);
    if (error != std::errc() || end != Text.data() + Text.size())
        return std::nullopt;
    return value;
}

// Only the shape YYYY-MM-DDThh:mm:ssZ in length and alphabet; parseUtcTime checks positions and
// ranges.
bool plainTime(std::string_view Text) {
    if (Text.size() != 20 || Text.back() != 'Z')
        return false;
    for (char c : Text)
        if (!((c >= '0' && c <= '9') || c == '-' || c == ':' || c == 'T' || c == 'Z'))
            return false;
    return true;
}

} // namespace

std::string headerLine(const ChainHeader& Header) {
    // The time is written unescaped; parseHeader accepts it only in the plain form, which contains
    // no " | ".
    std::string line = std::string(Header.version == 1 ? MagicV1 : Magic) + " | " +
                       escapeField(Header.program) + " | " + escapeField(Header.fileName) + " | " +
                       Header.time + " | ";
    // Zero bytes has its own spelling, and parseHeader rejects "0 bytes" in the long form, so each
    // header has exactly one text.
    if (Header.prefixBytes == 0)
        return line + std::string(FoundEmpty);
    return line + std::string(FoundPrefix) + std::to_string(Header.prefixBytes) + " bytes (" +
           std::to_string(Header.prefixLines) + " lines), SHA-256 " + toHex(Header.prefixHash);
}

std::optional<ChainHeader> parseHeader(std::string_view Line) {
    // split<6> distinguishes a sixth field from exactly five; any extra " | " makes the header
    // unreadable.
    const auto parts = split<6>(Line, " | ");
    if (parts.size() != 5 || (parts[0] != Magic && parts[0] != MagicV1) || !plainTime(parts[3]))
        return std::nullopt;
    ChainHeader header;
    header.version = parts[0] == Magic ? 2 : 1;
    header.program = unescapeField(parts[1]);
    header.fileName = unescapeField(parts[2]);
    header.time = std::string(parts[3]);
    if (parts[4] == FoundEmpty)
        return header;
    if (parts[4].substr(0, FoundPrefix.size()) != FoundPrefix)
        return std::nullopt;
    // For example "12 bytes (1 lines), SHA-256 <hex>" splits into six words, with "(1" carrying
    // the bracket.
    const auto words = split<7>(parts[4].substr(FoundPrefix.size()), " ");
    // N bytes (P lines), SHA-256 HEX
    if (words.size() != 6 || words[1] != "bytes" || words[3] != "lines)," ||
        words[4] != "SHA-256" || words[2].empty() || words[2].front() != '(')
        return std::nullopt;
    const auto bytes = number(words[0]);
    const auto lines = number(words[2].substr(1));
    const auto hash = digestFromHex(words[5]);
    if (!bytes || !lines || !hash || *bytes == 0)
        return std::nullopt;
    header.prefixBytes = *bytes;
    header.prefixLines = *lines;
    header.prefixHash = *hash;
    return header;
}

// Built in one buffer: it runs for every record line, and each concatenation would allocate.
std::string entryLine(const ChainEntry& Entry) {
    static const char digits[] = "0123456789abcdef";
    char number[20];
    // A 64-bit value has at most 20 decimal digits, so the buffer always suffices and the error
    // can be ignored.
    const auto [numberEnd, error] = std::to_chars(number, number + sizeof number, Entry.line);
    (void)error;
    std::string text;
    // Sized for the longest possible line, so the appends below never reallocate.
    text.reserve(2 + sizeof number + 1 + 2 * Entry.head.size() + 1 + Entry.time.size() + 1 +
                 Entry.who.size() + 6);
    text += "L ";
    text.append(number, numberEnd);
    text += ' ';
    char hex[2 * std::tuple_size_v<Digest>];
    for (std::size_t i = 0; i < Entry.head.size(); ++i) {
        hex[2 * i] = digits[Entry.head[i] >> 4];
        hex[2 * i + 1] = digits[Entry.head[i] & 15];
    }
    text.append(hex, sizeof hex);
    text += ' ';
    text += Entry.time;
    text += ' ';
    text += Entry.who;
    if (Entry.late)
        text += " late";
    return text;
}

namespace {

std::string sealBody(const SealEntry& Seal) {
    // Version 1 reads "S epoch line head made", version 2 "S2 epoch line head through made";
    // sealLine adds the MAC as the last word.
    std::string body = (Seal.version == 1 ? "S " : "S2 ") + std::to_string(Seal.epoch) + " " +
                       std::to_string(Seal.line) + " " + toHex(Seal.head) + " ";
    if (Seal.version != 1)
        body += Seal.through + " ";
    return body + Seal.made;
}

} // namespace

std::string sealLine(const SealEntry& Seal) {
    return sealBody(Seal) + " " + toHex(Seal.mac);
}

Digest sealMac(const SealEntry& Seal, const Digest& Key) {
    if (Seal.version == 1)
        return hmacSha256(Key, sealMessage(Seal.epoch, Seal.line, Seal.head, Seal.made));
    // The version 2 message is the seal line's text before the MAC, behind a domain tag, so any
    // change to a written field changes the MAC.
    return hmacSha256(Key, "weighdisplay-chain-seal 2|" + sealBody(Seal));
}

void addEntryFields(Sha256Stream& Stream, const ChainEntry& Entry) {
    Stream.add(Entry.time);
    Stream.add(" ");
    Stream.add(Entry.who);
    // The trailing newline ends the fields before the record line is hashed; who is escaped and
    // has no spaces, so field boundaries cannot shift.
    Stream.add(Entry.late ? " late\n" : "\n");
}

Digest entryHead(int Version, const Digest& Previous, const ChainEntry& Entry,
                 std::string_view Line) {
    if (Version == 1)
        return chainNext(Previous, Line);
    // One per thread, reused: a context made per line would cost more than the hash.
    thread_local Sha256Stream stream;
    // Version 2 hashes the previous head's raw bytes, then time, who, the late flag and the record
    // line; the entry's line number is not part of the input.
    stream.add(std::string_view(reinterpret_cast<const char*>(Previous.data()), Previous.size()));
    addEntryFields(stream, Entry);
    stream.add(Line);
    return stream.finish();
}

std::optional<std::int64_t> parseUtcTime(std::string_view Text) {
    if (!plainTime(Text) || Text[4] != '-' || Text[7] != '-' || Text[10] != 'T' ||
        Text[13] != ':' || Text[16] != ':')
        return std::nullopt;
    // number() refuses '-' and ':', so each slice must be all digits.
    const auto part = [&](std::size_t At, std::size_t Length) {
        return number(Text.substr(At, Length));
    };
    const auto y = part(0, 4), mo = part(5, 2), d = part(8, 2), h = part(11, 2), mi = part(14, 2),
               s = part(17, 2);
    if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 59)
        return std::nullopt;
    using namespace std::chrono;
    const year_month_day date{year(static_cast<int>(*y)), month(static_cast<unsigned>(*mo)),
                              day(static_cast<unsigned>(*d))};
    // Rejects days the month lacks, such as a 30th of February.
    if (!date.ok())
        return std::nullopt;
    // Seconds since the Unix epoch: a time one day and one second after it gives 86400 + 1 =
    // 86401.
    return sys_days(date).time_since_epoch() / seconds(1) +
           static_cast<std::int64_t>(*h * 3600 + *mi * 60 + *s);
}

bool parseEntryLine(std::string_view Line, ChainEntry& Entry) {
    const auto words = split<7>(Line, " ");
    // Five words, or six with "late"; split<7> tells six from more.
    if (words.size() < 5 || words.size() > 6 || words[0] != "L")
        return false;
    const auto line = number(words[1]);
    const auto head = digestFromHex(words[2]);
    if (!line || !head || !plainTime(words[3]) || words[4].empty() ||
        (words.size() == 6 && words[5] != "late"))
        return false;
    // Fields are assigned only after every check passes, so on failure Entry keeps its old
    // contents, and assign reuses its buffers.
    Entry.line = *line;
    Entry.head = *head;
    Entry.time.assign(words[3]);
    Entry.who.assign(words[4]);
    Entry.late = words.size() == 6;
    return true;
}

std::variant<std::monostate, ChainEntry, SealEntry> parseChainLine(std::string_view Line) {
    // A line starting "L " is only ever read as an entry: if it fails, it is unreadable rather
    // than tried as a seal.
    if (ChainEntry entry; Line.substr(0, 2) == "L ") {
        if (parseEntryLine(Line, entry))
            return entry;
        return {};
    }
    // split<8> lets a seven-word S2 line be told from one with more words.
    const auto words = split<8>(Line, " ");
    const bool second = words.size() == 7 && words[0] == "S2";
    // words[4] is made for version 1 but through for version 2, and both are checked as plain
    // times.
    if ((words.size() == 6 && words[0] == "S") || second) {
        const auto epoch = number(words[1]);
        const auto line = number(words[2]);
        const auto head = digestFromHex(words[3]);
        const auto mac = digestFromHex(words.back());
        if (!epoch || !line || !head || !mac || !plainTime(words[4]) ||
            (second && !plainTime(words[5])))
            return {};
        return SealEntry{second ? 2 : 1,
                         *epoch,
                         *line,
                         *head,
                         second ? std::string(words[4]) : std::string(),
                         std::string(words[second ? 5 : 4]),
                         *mac};
    }
    return {};
}

std::string sealMessage(std::uint64_t Epoch, std::uint64_t Line, const Digest& Head,
                        const std::string& Time) {
    // The version 1 seal message joins epoch, line, head hex and time with '|'.
    return "weighdisplay-seal 1|" + std::to_string(Epoch) + "|" + std::to_string(Line) + "|" +
           toHex(Head) + "|" + Time;
}

// Calendar arithmetic rather than gmtime and strftime: no locks and little code, as it runs for
// every record line.
std::string utcTimeText(std::chrono::system_clock::time_point Time) {
    using namespace std::chrono;
    const auto seconds = floor<std::chrono::seconds>(Time);
    const auto day = floor<days>(seconds);
    const year_month_day date{day};
    // floor gives a non-negative remainder within the day, even for times before the epoch.
    const hh_mm_ss<std::chrono::seconds> clock{seconds - day};
    char text[32];
    // For years 0 through 9999 the text is exactly the 20-character form plainTime accepts.
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

std::string escapeField(std::string_view Bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (char c : Bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // Space, control bytes, bytes from 0x7f up, '%' and '|' become %XX, so "a b" is written
        // "a%20b" and no escaped field holds a separator.
        if (byte <= 0x20 || byte >= 0x7f || c == '%' || c == '|') {
            text += '%';
            text += digits[byte >> 4];
            text += digits[byte & 15];
        } else {
            text += c;
        }
    }
    return text;
}

std::string unescapeField(std::string_view Text) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    std::string bytes;
    for (std::size_t i = 0; i < Text.size(); ++i) {
        // Accepts either hex case; a '%' without two hex digits after it is kept as a literal
        // byte.
        if (Text[i] == '%' && i + 2 < Text.size() && nibble(Text[i + 1]) >= 0 &&
            nibble(Text[i + 2]) >= 0) {
            bytes += static_cast<char>(nibble(Text[i + 1]) << 4 | nibble(Text[i + 2]));
            i += 2;
        } else {
            bytes += Text[i];
        }
    }
    return bytes;
}

const std::string& userAtHost() {
    // Computed once per process; escaping keeps it one space-free word, as an entry's who field
    // must be.
    static const std::string who = escapeField(systemUser()) + "@" + escapeField(hostName());
    return who;
}
