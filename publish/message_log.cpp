/*
 * Keeps a key-to-value map in one append-only file of put and remove records, with an index that
 * says where each live key's value lies. Opening the log replays the file to rebuild the index and
 * cuts off a torn tail. put and remove add their records to an in-memory buffer, which is written
 * at the file's end once it reaches FlushBound or when flush is called. So end_ counts buffered
 * bytes while written_ counts only those on disk, and a value is read from a held copy, the buffer
 * or the file accordingly. When dead records outweigh live ones past a size floor, the live
 * entries are rewritten to a new file that replaces the old one.
 */
#include "message_log.h"

#include "whole_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// A record: type, key length, value length, CRC-32 of all that follows the CRC and of the two
// lengths and the type, then the key and the value.
constexpr char PutRecord = 'P';
constexpr char RemoveRecord = 'R';
// 13 bytes: the type, two little-endian 32-bit lengths and the CRC.
constexpr std::size_t HeaderSize = 1 + 4 + 4 + 4;
// These limits are checked both on append and on replay; a record beyond them ends the replay as
// garbled.
constexpr std::uint32_t MaxKey = 1 << 16;
// MQTT's largest packet.
constexpr std::uint32_t MaxValue = 268435456;

constexpr std::array<std::uint32_t, 256> crcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}
constexpr auto CrcTable = crcTable();

std::uint32_t crc32(std::uint32_t crc, std::string_view bytes) {
    crc = ~crc;
    for (const char b : bytes)
        crc = CrcTable[(crc ^ static_cast<unsigned char>(b)) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void putU32(char* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint32_t getU32(const char* at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(at[i])) << (8 * i);
    return value;
}

// The CRC covers the first 9 header bytes (not the CRC slot), then the key, then each value part
// in order. A value given in several parts therefore checks the same as when joined, which lets
// compact rebuild it from a single part.
std::uint32_t recordCrc(const char* header, std::string_view key,
                        const std::vector<std::string_view>& parts) {
    std::uint32_t crc = crc32(0, std::string_view(header, 9));
    crc = crc32(crc, key);
    for (const auto part : parts)
        crc = crc32(crc, part);
    return crc;
}

std::string failed(const char* what, const std::string& path) {
    return std::string(what) + " " + path + "：" + std::strerror(errno);
}

} // namespace

MessageLog::MessageLog(std::string path) : path_(std::move(path)) {
    // When the file cannot be opened, fd_ stays -1 and problem_ is set; put and clear then fail.
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        problem_ = failed("无法打开", path_);
        return;
    }
    replay();
}

MessageLog::~MessageLog() {
    if (fd_ < 0)
        return;
    // Nobody is left to tell of a failure, and none is needed: the file keeps the state of the last
    // flush, which holds every entry a caller relied on.
    std::string why;
    flushLocked(why);
    close(fd_);
}

void MessageLog::replay() {
    struct stat info {};
    if (fstat(fd_, &info) != 0) {
        problem_ = failed("无法读取", path_);
        return;
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    std::uint64_t at = 0;
    std::string body;
    char header[HeaderSize];
    // Stops at the first record that is short, unreadable, of unknown type or over a limit, at a
    // remove that carries a value, or at a failed CRC. Everything from there on is treated as
    // torn.
    while (at + HeaderSize <= size && readAllAt(fd_, header, HeaderSize, at)) {
        const char type = header[0];
        const std::uint32_t keyLength = getU32(header + 1);
        const std::uint32_t valueLength = getU32(header + 5);
        if ((type != PutRecord && type != RemoveRecord) || keyLength > MaxKey ||
            valueLength > MaxValue || (type == RemoveRecord && valueLength != 0))
            break;
        const std::uint64_t recordSize = HeaderSize + keyLength + valueLength;
        // Example: in a 100-byte file, a record at 80 that claims 50 bytes stops the replay at 80,
        // and the file is cut to 80.
        if (at + recordSize > size)
            break;
        body.resize(keyLength + valueLength);
        if (!readAllAt(fd_, body.data(), body.size(), at + HeaderSize))
            break;
        const std::string_view key(body.data(), keyLength);
        const std::vector<std::string_view> value{std::string_view(body).substr(keyLength)};
        if (recordCrc(header, key, value) != getU32(header + 9))
            break;
        // A later record for the same key supersedes the earlier one, whose bytes leave liveBytes_
        // before the put is counted or the remove drops it.
        auto found = index_.find(std::string(key));
        if (found != index_.end()) {
            forget(found->second);
            index_.erase(found);
        }
        if (type == PutRecord) {
            // Replayed values are not held in memory, so heldBytes_ stays 0 and reads go to the
            // file.
            index_.emplace(std::string(key), Extent{at + HeaderSize + keyLength, valueLength,
                                                    recordSize, std::nullopt});
            liveBytes_ += recordSize;
        }
        at += recordSize;
    }
    end_ = at;
    written_ = at;
    // What follows the last whole record is a write a crash cut short.
    if (at < size && ftruncate(fd_, static_cast<off_t>(at)) != 0)
        problem_ = failed("无法截去残缺的记录", path_);
    // A file made mostly of dead records may be compacted right on opening.
    compactIfMostlyDead();
}

// Leaves the record written in `written`.
bool MessageLog::append(char type, std::string_view key, const std::vector<std::string_view>& parts,
                        std::string* written) {
    std::size_t valueLength = 0;
    for (const auto part : parts)
        valueLength += part.size();
    // Limits are checked before anything is buffered, so a refused record changes nothing.
    if (fd_ < 0 || key.size() > MaxKey || valueLength > MaxValue)
        return false;
    std::string record(HeaderSize, '\0');
    record[0] = type;
    putU32(record.data() + 1, static_cast<std::uint32_t>(key.size()));
    putU32(record.data() + 5, static_cast<std::uint32_t>(valueLength));
    putU32(record.data() + 9, recordCrc(record.data(), key, parts));
    record.reserve(HeaderSize + key.size() + valueLength);
    record.append(key);
    for (const auto part : parts)
        record.append(part);
    unwritten_ += record;
    // end_ moves at once, so the new record's offsets are known before it reaches the file.
    end_ += record.size();
    // Records smaller than FlushBound wait in the buffer for flush(), a compaction or the
    // destructor.
    if (unwritten_.size() >= FlushBound) {
        // On a failure the records wait for the caller's flush, which tells why.
        std::string why;
        flushLocked(why);
    }
    if (written)
        *written = std::move(record);
    return true;
}

bool MessageLog::flushLocked(std::string& why) {
    if (unwritten_.empty())
        return true;
    // errno is cleared so that a short write which sets no errno gets a message without a stale
    // error text.
    errno = 0;
    // Writes the whole buffer at written_. On failure the buffer and written_ stay as they are, so
    // the next flush retries the same bytes at the same offset.
    if (!writeAllAt(fd_, unwritten_, written_)) {
        why = errno == 0 ? "无法写入 " + path_ : failed("无法写入", path_);
        // A partial record would hide every later one from the replay.
        if (ftruncate(fd_, static_cast<off_t>(written_)) != 0)
            why += "；" + failed("无法截去残缺的记录", path_);
        return false;
    }
    // Only from here on are offsets below end_ read from the file.
    written_ = end_;
    unwritten_.clear();
    // What a long failure piled up is not kept as capacity.
    if (unwritten_.capacity() > 4 * FlushBound)
        unwritten_.shrink_to_fit();
    return true;
}

bool MessageLog::flush(std::string& why) {
    std::lock_guard guard(lock_);
    return flushLocked(why);
}

bool MessageLog::readValue(const Extent& extent, std::string& value) const {
    // A value comes from one of three places: the held copy; the buffer when its offset is at or
    // past written_ (with written_ 1000 and offset 1020 it is read from buffer index 20);
    // otherwise the file.
    if (extent.value) {
        value = *extent.value;
        return true;
    }
    value.resize(extent.length);
    if (extent.offset >= written_) {
        unwritten_.copy(value.data(), value.size(), extent.offset - written_);
        return true;
    }
    return readAllAt(fd_, value.data(), value.size(), extent.offset);
}

void MessageLog::forget(const Extent& extent) {
    // Callers call this before they erase or overwrite the extent, so the byte counts drop the old
    // entry.
    liveBytes_ -= extent.recordSize;
    if (extent.value)
        heldBytes_ -= extent.value->size();
}

bool MessageLog::put(std::string_view key, const std::vector<std::string_view>& parts) {
    std::lock_guard guard(lock_);
    std::string record;
    if (!append(PutRecord, key, parts, &record))
        return false;
    // The value is the record's tail and end_ has just moved past it. Example: with end_ at 500, a
    // 3-byte key and a 10-byte value make a 26-byte record, end_ becomes 526 and the value starts
    // at 516.
    const std::uint64_t valueStart = HeaderSize + key.size();
    const auto valueLength = static_cast<std::uint32_t>(record.size() - valueStart);
    // try_emplace keeps an existing entry so that its old extent can be forgotten before it is
    // overwritten.
    auto [entry, added] = index_.try_emplace(std::string(key));
    if (!added)
        forget(entry->second);
    entry->second = Extent{end_ - valueLength, valueLength, record.size(), std::nullopt};
    // A copy is held only while all held values stay within MemoryLimit; past that, the value is
    // read back from the buffer or the file.
    if (heldBytes_ + valueLength <= MemoryLimit) {
        entry->second.value = record.substr(valueStart);
        heldBytes_ += valueLength;
    }
    liveBytes_ += record.size();
    compactIfMostlyDead();
    return true;
}

std::optional<std::string> MessageLog::get(std::string_view key) const {
    std::lock_guard guard(lock_);
    const auto found = index_.find(std::string(key));
    // nullopt both for a missing key and for a failed read.
    if (found == index_.end())
        return std::nullopt;
    std::string value;
    if (!readValue(found->second, value))
        return std::nullopt;
    return value;
}

bool MessageLog::remove(std::string_view key) {
    std::lock_guard guard(lock_);
    const auto found = index_.find(std::string(key));
    // A missing key appends nothing and returns false, and a failed append leaves the entry in
    // place.
    if (found == index_.end())
        return false;
    if (!append(RemoveRecord, key, {}, nullptr))
        return false;
    forget(found->second);
    index_.erase(found);
    compactIfMostlyDead();
    return true;
}

bool MessageLog::contains(std::string_view key) const {
    std::lock_guard guard(lock_);
    return index_.count(std::string(key)) != 0;
}

std::vector<std::string> MessageLog::keys() const {
    std::lock_guard guard(lock_);
    std::vector<std::string> all;
    all.reserve(index_.size());
    for (const auto& [key, extent] : index_)
        all.push_back(key);
    return all;
}

bool MessageLog::clear() {
    std::lock_guard guard(lock_);
    // Buffered records are dropped along with the file, and the compaction floor returns to its
    // starting value.
    if (fd_ < 0 || ftruncate(fd_, 0) != 0)
        return false;
    index_.clear();
    unwritten_.clear();
    end_ = 0;
    written_ = 0;
    liveBytes_ = 0;
    heldBytes_ = 0;
    compactFloor_ = CompactFloor;
    return true;
}

std::uint64_t MessageLog::fileSize() const {
    std::lock_guard guard(lock_);
    // Counts buffered bytes not yet written, so it can exceed the file's size on disk.
    return end_;
}

void MessageLog::compactIfMostlyDead() {
    // With end_ at 10 MB and 4 MB live, the dead 6 MB outweigh the live bytes, so it compacts;
    // with 6 MB live it waits. A failed compaction at 10 MB moves the floor to 20 MB.
    if (fd_ < 0 || end_ < compactFloor_ || end_ - liveBytes_ <= liveBytes_)
        return;
    // A rewrite that failed is tried again only once the file has grown as much again.
    if (!compact())
        compactFloor_ = end_ * 2;
}

// Writes the live entries to a new file that replaces the old one in one rename, so a crash
// leaves either file whole.
bool MessageLog::compact() {
    std::string why;
    // Flushing first puts every offset below written_, so values that are not held are read from
    // the file.
    if (!flushLocked(why))
        return false;
    const std::string temporary = path_ + ".new";
    // O_TRUNC clears whatever an interrupted earlier compaction left under the temporary name.
    const int fd = open(temporary.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::unordered_map<std::string, Extent> moved;
    moved.reserve(index_.size());
    std::uint64_t at = 0;
    std::string value;
    bool written = true;
    // Entries go out in the index's order; each one becomes a fresh put record, so removes and
    // replaced values do not reach the new file.
    for (const auto& [key, extent] : index_) {
        written = readValue(extent, value);
        if (!written)
            break;
        const std::vector<std::string_view> parts{value};
        std::string record(HeaderSize, '\0');
        record[0] = PutRecord;
        putU32(record.data() + 1, static_cast<std::uint32_t>(key.size()));
        putU32(record.data() + 5, extent.length);
        putU32(record.data() + 9, recordCrc(record.data(), key, parts));
        record.append(key);
        record.append(value);
        written = writeAllAt(fd, record, at);
        if (!written)
            break;
        moved.emplace(
            key, Extent{at + HeaderSize + key.size(), extent.length, record.size(), extent.value});
        at += record.size();
    }
    // On any failure the temporary file is removed, and the old file, fd_ and the index stay
    // untouched.
    if (!written || fsync(fd) != 0 || std::rename(temporary.c_str(), path_.c_str()) != 0) {
        close(fd);
        unlink(temporary.c_str());
        return false;
    }
    // The directory is synced so the rename itself lasts.
    syncFolderOf(path_);
    close(fd_);
    fd_ = fd;
    index_ = std::move(moved);
    end_ = at;
    written_ = at;
    liveBytes_ = at;
    compactFloor_ = CompactFloor;
    return true;
}
