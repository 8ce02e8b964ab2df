/*
 * Gathers what earlier versions left in the state folder and, when it is set and differs, the
 * legacy folder: a seq file, an append-only message log named from the client id, and a folder of
 * per-message .msg files. Readings are pulled out of those bytes by scanning for their JSON
 * objects rather than by parsing Paho's formats, and they are gathered by seq. importLegacy puts
 * them into the spool and syncs it. Only then does it unlink the files, remove the emptied folders
 * and sync each state folder, so a failure before the sync leaves everything in place for the next
 * start.
 */
#include "legacy_import.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

namespace {

namespace fs = std::filesystem;

// The earlier message log's name for a client id.
std::string logNameFor(const std::string& clientId) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string name;
    for (const char c : clientId) {
        const auto byte = static_cast<unsigned char>(c);
        // Letters, digits, '-' and '_' stay as they are, and '.' stays only after the first
        // character; anything else becomes %XX in upper-case hex. For example "a/b" gives
        // "a%2Fb.log" and ".x" gives "%2Ex.log".
        if (std::isalnum(byte) || c == '-' || c == '_' || (c == '.' && !name.empty())) {
            name += c;
        } else {
            name += '%';
            name += Hex[byte >> 4];
            name += Hex[byte & 0xF];
        }
    }
    return name + ".log";
}

std::vector<std::string> foldersOf(const MqttSettings& settings) {
    // The state folder comes first, and the legacy folder is added only when it is set and
    // different, so no folder is read twice.
    std::vector<std::string> folders{settings.stateFolder};
    if (!settings.legacyStateFolder.empty() && settings.legacyStateFolder != settings.stateFolder)
        folders.push_back(settings.legacyStateFolder);
    return folders;
}

// nullopt when the file cannot be opened.
std::optional<std::string> wholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A reading's JSON object inside whatever Paho wrote around it: from {"seq": to its closing brace.
void takeReadingsFrom(const std::string& bytes, std::map<std::uint64_t, std::string>& found) {
    static const std::string Start = "{\"seq\":";
    for (std::size_t at = bytes.find(Start); at != std::string::npos;
         at = bytes.find(Start, at + 1)) {
        std::uint64_t seq = 0;
        const char* digits = bytes.data() + at + Start.size();
        const auto [end, ec] = std::from_chars(digits, bytes.data() + bytes.size(), seq);
        // A start with no digits after it, or with seq 0, is skipped, so seq 0 is never taken as a
        // reading.
        if (ec != std::errc() || seq == 0)
            continue;
        // Depth is counted only outside strings, and a backslash skips the character after it, so
        // braces and quotes inside values do not end the object. The scan starts on the opening
        // brace, so depth is 1 at once and the object ends when it drops back to 0. An object that
        // never closes is dropped.
        int depth = 0;
        bool inString = false;
        for (std::size_t i = at; i < bytes.size(); ++i) {
            const char c = bytes[i];
            if (inString) {
                if (c == '\\')
                    ++i;
                else if (c == '"')
                    inString = false;
            } else if (c == '"') {
                inString = true;
            } else if (c == '{') {
                ++depth;
            } else if (c == '}' && --depth == 0) {
                // emplace keeps the first copy of a seq. A copy from the state folder wins over
                // the legacy folder's, and an earlier copy in the same bytes wins over a later
                // one.
                found.emplace(seq, bytes.substr(at, i + 1 - at));
                break;
            }
        }
    }
}

std::uint32_t le32(const char* at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(at[i])) << (8 * i);
    return value;
}

// Running CRC-32: pass 0 first, then pass the previous result to continue over the next piece, as
// liveValuesOf does for the header and then the body. The table is built once, on the first call.
std::uint32_t crc32(std::uint32_t crc, const char* bytes, std::size_t size) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i)
        crc = table[(crc ^ static_cast<unsigned char>(bytes[i])) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// The message log's live values: records of a type byte ('P' put, 'R' remove), key and value
// lengths, a CRC-32 and the key and value. A torn or garbled record ends it.
std::map<std::string, std::string> liveValuesOf(const std::string& log) {
    // The header is 1+4+4+4 bytes, and the lengths and the CRC are little-endian.
    constexpr std::size_t Header = 13;
    std::map<std::string, std::string> live;
    std::size_t at = 0;
    while (at + Header <= log.size()) {
        const char type = log[at];
        // The lengths are widened to 64 bits so that the sum below cannot wrap, even with both
        // near 2^32. A record running past the end stops the scan.
        const std::uint64_t keyLength = le32(log.data() + at + 1);
        const std::uint64_t valueLength = le32(log.data() + at + 5);
        if ((type != 'P' && type != 'R') || at + Header + keyLength + valueLength > log.size())
            break;
        // The CRC covers the 9 bytes of type and lengths, then the key and the value, but not its
        // own 4 bytes.
        std::uint32_t crc = crc32(0, log.data() + at, 9);
        crc = crc32(crc, log.data() + at + Header, keyLength + valueLength);
        if (crc != le32(log.data() + at + 9))
            break;
        std::string key = log.substr(at + Header, keyLength);
        // A later put replaces a key's value and a remove drops it, so only each key's last state
        // is returned.
        if (type == 'P')
            live[key] = log.substr(at + Header + keyLength, valueLength);
        else
            live.erase(key);
        at += Header + keyLength + valueLength;
    }
    return live;
}

void syncFolder(const std::string& folder) {
    // Syncs the directory so the unlinks and rmdirs in it survive a crash. A folder that cannot be
    // opened is skipped without a word.
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

} // namespace

LegacySeq legacySeq(const MqttSettings& settings) {
    LegacySeq result;
    for (const auto& folder : foldersOf(settings)) {
        const std::string path = folder + "/seq";
        std::error_code failure;
        // symlink_status makes a dangling symlink count as present, so it is reported as
        // unreadable rather than ignored. A lookup error leaves the status unknown, and the folder
        // is skipped.
        if (!fs::exists(fs::symlink_status(path, failure)))
            continue;
        result.found = true;
        auto text = wholeFile(path);
        // Trailing CR and LF are stripped, and from_chars must then consume the whole rest. So
        // "12\n" reads as 12, but "12 " or "12abc" counts as garbled.
        while (text && !text->empty() && (text->back() == '\n' || text->back() == '\r'))
            text->pop_back();
        std::uint64_t next = 0;
        if (text) {
            const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), next);
            if (ec != std::errc() || end != text->data() + text->size())
                next = 0;
        }
        if (next == 0) {
            // Unreadable or garbled: only a number above all could be safe.
            result.problem = "seq 文件 " + path + " 无法读取或内容无效";
            // One bad file ends the search at once, with found set and next 0, whatever the other
            // folder holds. Otherwise next is the largest value among the folders.
            return {true, 0, result.problem};
        }
        result.next = std::max(result.next, next);
    }
    return result;
}

LegacyMessages readLegacy(const MqttSettings& settings) {
    LegacyMessages legacy;
    std::map<std::uint64_t, std::string> found;
    for (const auto& folder : foldersOf(settings)) {
        const fs::path persistence = fs::path(folder) / "persistence";
        const fs::path log = persistence / logNameFor(settings.clientId);
        if (const auto bytes = wholeFile(log)) {
            for (const auto& [key, value] : liveValuesOf(*bytes))
                takeReadingsFrom(value, found);
            legacy.files.push_back(log.string());
        }
        // Paho's file-per-message folder, named from the client id. A missing folder sets failure,
        // and the loop then runs zero times.
        const fs::path pahoFolder = persistence / (settings.clientId + "-localhost-1883");
        std::error_code failure;
        for (const auto& entry : fs::directory_iterator(pahoFolder, failure)) {
            if (entry.path().extension() != ".msg")
                continue;
            // A .msg file that cannot be opened is neither read nor listed for removal, so it
            // stays.
            if (const auto bytes = wholeFile(entry.path())) {
                takeReadingsFrom(*bytes, found);
                legacy.files.push_back(entry.path().string());
            }
        }
        // The per-message folder is listed before persistence, so removal empties the inner folder
        // first. rmdir leaves any folder that still holds files.
        for (const auto& made : {pahoFolder, persistence})
            if (fs::is_directory(made, failure))
                legacy.folders.push_back(made.string());
        // An earlier version's folder may be another client id's now ("a_b" was also "a/b"'s):
        // its seq file is only read.
        if (folder == settings.stateFolder &&
            fs::exists(fs::symlink_status(folder + "/seq", failure)))
            legacy.files.push_back(folder + "/seq");
    }
    // The map yields each seq once, in increasing order.
    for (auto& [seq, payload] : found)
        legacy.readings.push_back({seq, std::move(payload)});
    return legacy;
}

std::string importLegacy(Spool& spool, const MqttSettings& settings, std::uint64_t usedSeq) {
    LegacyMessages legacy = readLegacy(settings);
    // When no old file or folder exists, the spool is not touched at all.
    if (legacy.files.empty() && legacy.folders.empty())
        return {};
    // highest is the largest seq in use. For example, usedSeq 10 with readings 7 and 42 gives 42;
    // with no readings it stays 10.
    std::uint64_t highest = usedSeq;
    for (const auto& reading : legacy.readings)
        highest = std::max(highest, reading.seq);
    std::string why;
    // Any failure to insert or sync returns before anything is removed, so the same files are
    // found again at the next start.
    if (!spool.insertAll(legacy.readings, why, highest) || !spool.sync())
        return why.empty() ? "无法同步发布队列" : why;
    // The results of unlink and rmdir are not checked.
    for (const auto& file : legacy.files)
        unlink(file.c_str());
    for (const auto& folder : legacy.folders)
        rmdir(folder.c_str());
    // Both folders are synced so the removals last.
    for (const auto& folder : foldersOf(settings))
        syncFolder(folder);
    return {};
}
