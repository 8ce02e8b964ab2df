#include "trail_check.h"

#include "audit_trail.h"
#include "chain_check.h"
#include "chain_text.h"
#include "file_bytes.h"

#include <algorithm>
#include <dirent.h>
#include <vector>

namespace {

TrailVerdict broken(std::string Text) {
    return {false, true, std::move(Text)};
}

std::string place(const std::string& File, std::uint64_t Line) {
    return "entry " + std::to_string(Line) + " of " + File;
}

} // namespace

TrailVerdict checkTrail(const std::string& Folder, const std::optional<Digest>& Key0) {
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

    Digest previous{};
    std::uint64_t entries = 0;
    std::string sealedThrough;
    std::uint64_t sealEpoch = 0;
    std::optional<std::pair<std::uint64_t, Digest>> keyAt;
    bool afterLastSeal = false;
    for (std::size_t f = 0; f < names.size(); ++f) {
        const std::string& name = names[f];
        std::string bytes;
        std::string reason;
        if (!readFileBytes(Folder + "/" + name, bytes, reason))
            return {false, false, "cannot read " + name + ": " + reason};
        std::uint64_t n = 0;
        std::size_t from = 0;
        while (from < bytes.size()) {
            const std::size_t lf = bytes.find('\n', from);
            if (lf == std::string::npos)
                return broken("an unfinished last entry in " + name + " (a write cut off)");
            const std::string_view line = std::string_view(bytes).substr(from, lf - from);
            from = lf + 1;
            ++n;
            const auto prev = digestFromHex(trailField(line, "prev"));
            if (!prev || line.find("{\"prev\":") != 0 || trailField(line, "n").empty())
                return broken(place(name, n) + " is not a trail entry");
            if (trailField(line, "n") != std::to_string(n))
                return broken("entries deleted or inserted before " + place(name, n));
            if (*prev != previous) {
                if (n > 1)
                    return broken(place(name, n - 1) + " altered");
                return broken(entries == 0 ? "the trail's beginning is missing, before " + name
                                           : "the end of " + names[f - 1] + " altered or cut off");
            }
            if (trailField(line, "event") == "seal") {
                const std::string at = trailField(line, "at");
                const std::uint64_t epoch =
                    std::strtoull(trailField(line, "epoch").c_str(), nullptr, 10);
                const auto mac = digestFromHex(trailField(line, "mac"));
                bool good = mac && trailField(line, "sealed") == std::to_string(n - 1) &&
                            epoch >= sealEpoch;
                if (good && Key0) {
                    if (!keyAt || keyAt->first > epoch) {
                        const auto key = epochKey(*Key0, epoch);
                        good = key.has_value();
                        if (key)
                            keyAt = std::make_pair(epoch, *key);
                    }
                    while (good && keyAt->first < epoch) {
                        keyAt->second = sha256(std::string_view(
                            reinterpret_cast<const char*>(keyAt->second.data()), 32));
                        ++keyAt->first;
                    }
                    good = good &&
                           hmacSha256(keyAt->second, sealMessage(epoch, n - 1, *prev, at)) == *mac;
                }
                if (!good)
                    return broken("a seal that does not match: epoch " + std::to_string(epoch) +
                                  ", " + place(name, n));
                sealEpoch = epoch;
                sealedThrough = at;
                afterLastSeal = false;
            } else {
                afterLastSeal = true;
            }
            previous = sha256(line);
            ++entries;
        }
    }
    const std::string counted = std::to_string(entries) + " entries in " +
                                std::to_string(names.size()) +
                                (names.size() == 1 ? " file" : " files");
    if (sealedThrough.empty())
        return {!Key0, true,
                Key0 ? "unsealed: " + counted + ", no seal to check with the key"
                     : "intact: " + counted + ", unsealed"};
    std::string text = "intact: " + counted + ", sealed through " + sealedThrough;
    if (!Key0)
        text += " (seals not checked: no key given)";
    if (afterLastSeal)
        text += "; entries after it not yet sealed";
    return {true, true, text};
}
