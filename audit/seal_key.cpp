#include "seal_key.h"

#include "file_bytes.h"
#include "file_lock.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr std::size_t SlotSize = 192;
using Slot = std::array<char, SlotSize>;

struct SlotValue {
    std::uint64_t epoch;
    std::int64_t start;
    Digest key;
};

// "weighdisplay-seal-key 1 <epoch> <start> <key hex> <check>\n", then zeros. The check, the
// SHA-256 of the text before it, tells a whole slot from a torn or empty one.
Slot slotOf(const SlotValue& Value) {
    std::string text = "weighdisplay-seal-key 1 " + std::to_string(Value.epoch) + " " +
                       std::to_string(Value.start) + " " + toHex(Value.key);
    text += " " + toHex(sha256(text)) + "\n";
    Slot slot{};
    text.copy(slot.data(), slot.size());
    std::fill(text.begin(), text.end(), '\0');
    return slot;
}

std::optional<SlotValue> valueOf(const Slot& Bytes) {
    const std::string_view text(Bytes.data(), Bytes.size());
    const std::size_t lf = text.find('\n');
    if (lf == std::string_view::npos || lf < 65)
        return std::nullopt;
    const std::string_view body = text.substr(0, lf - 65);
    const auto check = digestFromHex(text.substr(lf - 64, 64));
    if (!check || text[lf - 65] != ' ' || sha256(body) != *check)
        return std::nullopt;
    constexpr std::string_view magic = "weighdisplay-seal-key 1 ";
    if (body.substr(0, magic.size()) != magic)
        return std::nullopt;
    std::string_view rest = body.substr(magic.size());
    SlotValue value{};
    auto [afterEpoch, e1] = std::from_chars(rest.data(), rest.data() + rest.size(), value.epoch);
    if (e1 != std::errc() || afterEpoch == rest.data() + rest.size() || *afterEpoch != ' ')
        return std::nullopt;
    rest.remove_prefix(afterEpoch - rest.data() + 1);
    auto [afterStart, e2] = std::from_chars(rest.data(), rest.data() + rest.size(), value.start);
    if (e2 != std::errc() || afterStart == rest.data() + rest.size() || *afterStart != ' ')
        return std::nullopt;
    rest.remove_prefix(afterStart - rest.data() + 1);
    const auto key = digestFromHex(rest);
    if (!key)
        return std::nullopt;
    value.key = *key;
    return value;
}

bool writeSlot(int Descriptor, std::size_t Index, const Slot& Bytes, std::string& Reason) {
    const off_t at = static_cast<off_t>(Index * SlotSize);
    if (pwrite(Descriptor, Bytes.data(), Bytes.size(), at) != static_cast<ssize_t>(Bytes.size()) ||
        fdatasync(Descriptor) != 0) {
        Reason = systemReasonText(errno);
        return false;
    }
    return true;
}

} // namespace

std::string sealKeyPath(const std::string& StateFolder) {
    return StateFolder + "/seal-key";
}

bool SealKey::setUp(const std::string& Path, const Digest& Key0, std::int64_t Now,
                    std::string& Reason) {
    const int fd = ::open(Path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        Reason = errno == EEXIST ? "keys are already set up in " + Path : systemReasonText(errno);
        return false;
    }
    Slot slot = slotOf({0, Now, Key0});
    const Slot empty{};
    const bool ok = writeSlot(fd, 0, slot, Reason) && writeSlot(fd, 1, empty, Reason);
    slot.fill(0);
    ::close(fd);
    if (!ok)
        unlink(Path.c_str());
    return ok;
}

// Copies of the program may share the key (two balances on one machine): each takes the file's
// lock for a step and reads the state afresh under it, so no copy seals with a key another has
// already replaced.
std::optional<SealKey> SealKey::open(const std::string& Path, std::string& Reason) {
    Reason.clear();
    const int fd = ::open(Path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT)
            Reason = systemReasonText(errno);
        return std::nullopt;
    }
    SealKey key(fd, 0, 0, Digest{});
    const FileLock lock(fd);
    if (!key.readState(Reason)) {
        Reason = "the sealing key file " + Path + " " + Reason;
        return std::nullopt;
    }
    return key;
}

bool SealKey::readState(std::string& Reason) {
    std::array<Slot, 2> slots{};
    std::array<std::optional<SlotValue>, 2> values;
    for (std::size_t i = 0; i < 2; ++i) {
        if (pread(descriptor, slots[i].data(), SlotSize, static_cast<off_t>(i * SlotSize)) ==
            static_cast<ssize_t>(SlotSize))
            values[i] = valueOf(slots[i]);
        slots[i].fill(0);
    }
    if (!values[0] && !values[1]) {
        Reason = "holds no whole key";
        return false;
    }
    const std::size_t newer =
        !values[1] || (values[0] && values[0]->epoch > values[1]->epoch) ? 0 : 1;
    // Stopped between the two steps of an advance: the old key goes now.
    const bool wiped = !values[1 - newer] || writeSlot(descriptor, 1 - newer, Slot{}, Reason);
    wipe(current);
    epochNumber = values[newer]->epoch;
    start = values[newer]->start;
    current = values[newer]->key;
    for (auto& value : values)
        if (value)
            wipe(value->key);
    return wiped;
}

bool SealKey::sealWith(const std::function<void(std::uint64_t, const Digest&)>& Seal,
                       std::int64_t Now, std::string& Reason) {
    const FileLock lock(descriptor);
    if (!readState(Reason))
        return false;
    Seal(epochNumber, current);
    return advance(Now, Reason);
}

SealKey::SealKey(int Descriptor, std::uint64_t Epoch, std::int64_t Start, const Digest& Key)
    : descriptor(Descriptor), epochNumber(Epoch), start(Start), current(Key) {}

SealKey::SealKey(SealKey&& Other) noexcept
    : descriptor(Other.descriptor), epochNumber(Other.epochNumber), start(Other.start),
      current(Other.current) {
    Other.descriptor = -1;
    wipe(Other.current);
}

SealKey::~SealKey() {
    wipe(current);
    if (descriptor >= 0)
        ::close(descriptor);
}

bool SealKey::advance(std::int64_t Now, std::string& Reason) {
    const FileLock lock(descriptor);
    Digest next =
        sha256(std::string_view(reinterpret_cast<const char*>(current.data()), current.size()));
    const std::size_t oldSlot = epochNumber % 2;
    Slot slot = slotOf({epochNumber + 1, Now, next});
    const bool written = writeSlot(descriptor, 1 - oldSlot, slot, Reason);
    slot.fill(0);
    if (!written)
        return false;
    wipe(current);
    current = next;
    wipe(next);
    ++epochNumber;
    start = Now;
    return writeSlot(descriptor, oldSlot, Slot{}, Reason);
}
