/*
 * Verifies an audit trail folder, whose .log files in name order form one hash chain. Each entry's
 * prev is the SHA-256 of the entry before, across files, and its n counts from 1 within its file.
 * TrailChecker takes the lines in order and keeps non-seal entries until a seal covers them. For
 * each seal it checks order and form, its MAC when a key is given, and, with a clock, that its
 * times lie in its epoch. finish then judges what is left unsealed and whether the last seal
 * reaches the key's epoch.
 */
#include "trail_check.h"

#include "audit_trail.h"
#include "chain_text.h"
#include "file_bytes.h"
#include "line_stream.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

// Trail lines hold paths and titles: long, but not without end.
constexpr std::size_t TrailLineLimit = 1 << 20;

TrailVerdict broken(std::string Text) {
    return {false, true, std::move(Text)};
}

std::string place(const std::string& File, std::uint64_t Line) {
    return "entry " + std::to_string(Line) + " of " + File;
}

class TrailChecker {
public:
    explicit TrailChecker(const TrailCheckOptions& Options) : options(Options) {
        if (options.key) {
            keys.emplace(options.key->key0);
            clock = options.key->clock;
        }
    }

    // One line; a verdict when it breaks the trail.
    std::optional<TrailVerdict> line(std::string_view Line, const std::string& Name,
                                     std::uint64_t N, bool FirstOfFile,
                                     const std::string& FileBefore) {
        // An entry must begin with its prev field, carry an n equal to its place in the file, and
        // have a prev equal to the hash of the entry before.
        const auto prev = digestFromHex(trailField(Line, "prev"));
        if (!prev || Line.find("{\"prev\":") != 0 || trailField(Line, "n").empty())
            return broken(place(Name, N) + " is not a trail entry");
        if (trailField(Line, "n") != std::to_string(N))
            return broken("entries deleted or inserted before " + place(Name, N));
        // A prev that fails on a file's first line blames the previous file's end, or a missing
        // beginning when there is no earlier entry.
        if (*prev != previous) {
            if (!FirstOfFile)
                return broken(place(Name, N - 1) + " altered");
            return broken(entries == 0 ? "the trail's beginning is missing, before " + Name
                                       : "the end of " + FileBefore + " altered or cut off");
        }
        const auto time = parseUtcTime(trailField(Line, "time"));
        if (!time)
            return broken(place(Name, N) + " has no time");
        if (trailField(Line, "event") == "seal") {
            if (auto wrong = seal(Line, Name, N, *prev, *time))
                return wrong;
        } else {
            unsealed.push_back({*time, place(Name, N)});
        }
        // This line's hash is what the next entry's prev must equal, in this file or the next.
        previous = sha256(Line);
        ++entries;
        return std::nullopt;
    }

    // Entries left unsealed at the end must lie in one epoch, and not before the key's epoch. The
    // last seal must reach the key's epoch. Example: a last seal of epoch 4 against key epoch 6
    // breaks the trail. With no seal at all, the result is ok only when no key was given.
    TrailVerdict finish(std::size_t Files) {
        const std::string counted = std::to_string(entries) + " entries in " +
                                    std::to_string(Files) + (Files == 1 ? " file" : " files");
        if (clock && !unsealed.empty()) {
            // Only the first and last unsealed entries' epochs are compared.
            const auto first = clock->epochOf(unsealed.front().time);
            const auto last = clock->epochOf(unsealed.back().time);
            if (first != last)
                return broken("entries left unsealed across the end of an epoch, from " +
                              unsealed.front().where + " (seals dropped from the trail's end?)");
            if (options.keyEpoch && unsealed.front().time < clock->startOf(*options.keyEpoch))
                return broken(unsealed.front().where + " dated before the key's epoch " +
                              std::to_string(*options.keyEpoch) + " and never sealed");
        }
        // A key epoch of 0 asks for no seal.
        if (clock && options.keyEpoch && *options.keyEpoch > 0 &&
            (!lastSealEpoch || *lastSealEpoch < *options.keyEpoch))
            return broken("the trail ends before the key's epoch " +
                          std::to_string(*options.keyEpoch) + ": its last seal is " +
                          (lastSealEpoch ? "of epoch " + std::to_string(*lastSealEpoch)
                                         : std::string("none")) +
                          " (cut back, or its last month deleted)");
        if (sealedThrough.empty())
            return {!options.key, true,
                    options.key ? "unsealed: " + counted + ", no seal to check with the key"
                                : "intact: " + counted + ", unsealed"};
        std::string text = "intact: " + counted + ", sealed through " + sealedThrough;
        if (!options.key)
            text += " (seals not checked: no key given)";
        if (!unsealed.empty())
            text += "; entries after it not yet sealed";
        if (olderSeals && options.key)
            text += clock ? "; seals from before these keys not checked with them"
                          : "; older seals: their epochs are not tied to the clock";
        return {true, true, text};
    }

    std::uint64_t entries = 0;

private:
    struct Dated {
        std::int64_t time;
        std::string where;
    };

    // A seal's sealed field must be N - 1, and its epoch must not fall below the last seal's. A
    // seal without a through field is of the older form and may not follow a newer one. With keys,
    // the newer form is checked by trailSealMac over trailSealParts, and the older by HMAC-SHA-256
    // over sealMessage of epoch, count, prev and at.
    std::optional<TrailVerdict> seal(std::string_view Line, const std::string& Name,
                                     std::uint64_t N, const Digest& Prev, std::int64_t Made) {
        const std::string epochText = trailField(Line, "epoch");
        // strtoull gives 0 for text that is not a number; empty text is refused just below.
        const std::uint64_t epoch = std::strtoull(epochText.c_str(), nullptr, 10);
        const bool current = !trailField(Line, "through").empty();
        const auto mismatch = [&](const std::string& Why) {
            return broken("a seal that does not match: epoch " + std::to_string(epoch) + ", " +
                          place(Name, N) + Why);
        };
        if (epochText.empty() || trailField(Line, "sealed") != std::to_string(N - 1) ||
            (lastSealEpoch && epoch < *lastSealEpoch))
            return mismatch("");
        if (!current && newerSeen)
            return mismatch(": a seal of the older form after the newer");
        newerSeen = newerSeen || current;
        // Keys that follow the clock never made a seal of the older form: one dated before the
        // keys' start, over entries all before it, is the trail's history from before them, told
        // and not checked; any other is not intact.
        if (!current && clock) {
            const bool before =
                Made < clock->start &&
                std::all_of(unsealed.begin(), unsealed.end(),
                            [&](const Dated& Entry) { return Entry.time < clock->start; });
            if (!before)
                return mismatch(": a seal of the older form, which these keys never make");
            olderSeals = true;
            unsealed.clear();
            lastSealEpoch.reset();
            sealedThrough = trailField(Line, "at");
            return std::nullopt;
        }
        if (keys) {
            // Without a clock, this check cannot be done, and it ends with its own verdict instead
            // of a mismatch.
            if (current && !clock)
                return TrailVerdict{false, false,
                                    "cannot check the seals: they follow the clock, and the key "
                                    "needs its start and epoch length (K0/start/seconds)"};
            const auto key = keys->of(epoch);
            bool good = key.has_value();
            if (good && current) {
                const auto parts = trailSealParts(Line);
                good = parts && trailSealMac(*key, parts->first) == parts->second;
            } else if (good) {
                const auto mac = digestFromHex(trailField(Line, "mac"));
                good = mac && hmacSha256(*key, sealMessage(epoch, N - 1, Prev,
                                                           trailField(Line, "at"))) == *mac;
            }
            if (!good)
                return mismatch("");
        }
        // through must lie within the epoch and be no later than the seal's own time. Each entry
        // the seal covers must be dated from the epoch's start up to through. An entry dated
        // before the start is reported as a breach of its own.
        if (clock && current) {
            const auto through = parseUtcTime(trailField(Line, "through"));
            const std::int64_t from = clock->startOf(epoch);
            if (!through || *through < from || *through >= clock->endOf(epoch) || Made < *through)
                return mismatch(": its times do not lie in its epoch");
            for (const Dated& entry : unsealed) {
                if (entry.time < from)
                    return broken(entry.where + " dated before its seal's epoch " +
                                  std::to_string(epoch));
                if (entry.time > *through)
                    return mismatch(": " + entry.where + " dated after it");
            }
        }
        olderSeals = olderSeals || !current;
        unsealed.clear();
        lastSealEpoch = epoch;
        sealedThrough = current ? trailField(Line, "through") : trailField(Line, "at");
        return std::nullopt;
    }

    const TrailCheckOptions& options;
    std::optional<EpochKeys> keys;
    std::optional<EpochClock> clock;
    Digest previous{};
    std::vector<Dated> unsealed;
    std::optional<std::uint64_t> lastSealEpoch;
    std::string sealedThrough;
    bool olderSeals = false;
    bool newerSeen = false;
};

} // namespace

// Only names ending in .log are read, sorted byte-wise, so the files must sort in trail order.
// Lines are read up to TrailLineLimit. A line without its end breaks the trail as a cut write, and
// an over-long line breaks it as not an entry. eachLine sees each accepted line.
TrailVerdict checkTrail(const std::string& Folder, const TrailCheckOptions& Options) {
    DIR* dir = opendir(Folder.c_str());
    if (!dir)
        return {false, false,
                "cannot read the trail folder " + Folder + ": " + systemReasonText(errno)};
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() > 4 && name.substr(name.size() - 4) == ".log")
            names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    if (names.empty())
        return {false, false, "no trail in " + Folder};

    TrailChecker checker(Options);
    for (std::size_t f = 0; f < names.size(); ++f) {
        const std::string& name = names[f];
        std::string reason;
        const int fd = openForReading(Folder + "/" + name, reason);
        if (fd < 0)
            return {false, false, "cannot read " + name + ": " + reason};
        LineStream lines(fd, 0);
        std::uint64_t n = 0;
        std::string text;
        bool whole = false;
        std::optional<TrailVerdict> wrong;
        for (;;) {
            const std::uint64_t before = lines.offset();
            const bool fits = lines.shortLine(text, TrailLineLimit, whole);
            // No line and no progress means the file has ended.
            if (!fits && lines.offset() == before)
                break;
            ++n;
            if (!whole) {
                wrong = broken("an unfinished last entry in " + name + " (a write cut off)");
                break;
            }
            if (!fits) {
                wrong = broken(place(name, n) + " is not a trail entry");
                break;
            }
            // The previous file's name is passed only for the message when the link fails at a
            // file's first line.
            wrong = checker.line(text, name, n, n == 1, f > 0 ? names[f - 1] : std::string());
            if (wrong)
                break;
            if (Options.eachLine)
                Options.eachLine(text);
        }
        close(fd);
        if (wrong)
            return *wrong;
    }
    return checker.finish(names.size());
}
