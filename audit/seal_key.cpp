/*
 * Keeps one epoch's key in a file of two 192-byte slots, each a text line closed by a SHA-256
 * check and padded with zeros. setUp creates the file with epoch 0 in slot 0. open and moveTo take
 * the file's lock and call readState, which adopts the whole slot of higher epoch and zeroes the
 * other. moveTo writes the next key into the slot not in use and syncs before zeroing the old one,
 * so a stop between the two writes leaves a whole slot for readState to settle.
 */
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

// Slot i starts at byte i * 192, so rewriting one slot in place never shifts the other.
constexpr std::size_t SlotSize = 192;
using Slot = std::array<char, SlotSize>;

struct SlotValue {
    std::uint64_t epoch;
    EpochClock clock;
    Digest key;
};

constexpr std::string_view Magic = "weighdisplay-seal-key 2 ";
constexpr std::string_view OlderMagic = "weighdisplay-seal-key 1 ";

// "weighdisplay-seal-key 2 <epoch> <first start> <seconds> <key hex> <check>\n", then zeros.
// The check, the SHA-256 of the text before it, tells a whole slot from a torn or empty one.
Slot slotOf(const SlotValue& Value) {
    std::string text = std::string(Magic) + std::to_string(Value.epoch) + " " +
                       std::to_string(Value.clock.start) + " " +
                       std::to_string(Value.clock.seconds) + " " + toHex(Value.key);
    // The check covers exactly the text before the space ahead of it, which is the range formOf
    // hashes as body.
    text += " " + toHex(sha256(text)) + "\n";
    Slot slot{};
    text.copy(slot.data(), slot.size());
    std::fill(text.begin(), text.end(), '\0');
    return slot;
}

// Reads one decimal number followed by a single space, and drops both from Rest. It fails on no
// digits, on overflow of T, or on a number that ends the view or is followed by anything else.
// Example: "12 34" gives 12 and leaves "34".
template <typename T> bool takeNumber(std::string_view& Rest, T& Value) {
    const auto [after, error] = std::from_chars(Rest.data(), Rest.data() + Rest.size(), Value);
    if (error != std::errc() || after == Rest.data() + Rest.size() || *after != ' ')
        return false;
    Rest.remove_prefix(static_cast<std::size_t>(after - Rest.data()) + 1);
    return true;
}

enum class SlotForm { none, older, current };

// The 64 characters before the first newline must be the hex SHA-256 of everything before the
// space preceding them, so a zeroed or torn slot reads as none. Example: with the newline at
// offset 150, the check is text[86..149], text[85] must be a space, and body is text[0..84].
SlotForm formOf(const Slot& Bytes, SlotValue& Value) {
    const std::string_view text(Bytes.data(), Bytes.size());
    const std::size_t lf = text.find('\n');
    // Fewer than 65 characters cannot hold a space and 64 hex digits; this test also keeps lf - 65
    // from wrapping.
    if (lf == std::string_view::npos || lf < 65)
        return SlotForm::none;
    const std::string_view body = text.substr(0, lf - 65);
    const auto check = digestFromHex(text.substr(lf - 64, 64));
    if (!check || text[lf - 65] != ' ' || sha256(body) != *check)
        return SlotForm::none;
    if (body.substr(0, OlderMagic.size()) == OlderMagic)
        return SlotForm::older;
    if (body.substr(0, Magic.size()) != Magic)
        return SlotForm::none;
    std::string_view rest = body.substr(Magic.size());
    if (!takeNumber(rest, Value.epoch) || !takeNumber(rest, Value.clock.start) ||
        !takeNumber(rest, Value.clock.seconds) || Value.clock.seconds <= 0)
        return SlotForm::none;
    const auto key = digestFromHex(rest);
    if (!key)
        return SlotForm::none;
    Value.key = *key;
    return SlotForm::current;
}

// The slot goes to its fixed offset and is synced before returning, so any later slot write lands
// after this one is on disk. A short write or a failed sync fills Reason from errno.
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

bool SealKey::setUp(const std::string& Path, const Digest& Key0, const EpochClock& Clock,
                    std::string& Reason) {
    // O_EXCL keeps setUp from ever replacing keys, and O_NOFOLLOW refuses a symbolic link at Path.
    const int fd = ::open(Path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        Reason = errno == EEXIST ? "keys are already set up in " + Path : systemReasonText(errno);
        return false;
    }
    Slot slot = slotOf({0, Clock, Key0});
    const Slot empty{};
    const bool ok = writeSlot(fd, 0, slot, Reason) && writeSlot(fd, 1, empty, Reason);
    slot.fill(0);
    ::close(fd);
    // A half-written file is removed so that a later setUp can try again instead of meeting
    // EEXIST.
    if (!ok)
        unlink(Path.c_str());
    return ok;
}

// Copies of the program may share the key (two balances on one machine): each takes the file's
// lock for a step and reads the state afresh under it. Each keeps in memory the key its own
// unsealed lines need, so one copy moving the stored key on never leaves another without one.
std::optional<SealKey> SealKey::open(const std::string& Path, std::string& Reason) {
    // No value with an empty Reason means there is no file at Path; callers tell "no keys" from
    // "unusable file" by this.
    Reason.clear();
    const int fd = ::open(Path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT)
            Reason = systemReasonText(errno);
        return std::nullopt;
    }
    SealKey key(fd);
    const FileLock lock(fd);
    if (!key.readState(Reason)) {
        Reason = "the sealing key file " + Path + " " + Reason;
        return std::nullopt;
    }
    return key;
}

// Reads both slots under the caller's lock and keeps those in the current form whose check holds.
// It adopts the one with the higher epoch and zeroes the other on disk. Example: slot 0 has epoch
// 7 and slot 1 has epoch 8 (a move stopped before its second write); slot 1 is adopted and slot 0
// is zeroed.
bool SealKey::readState(std::string& Reason) {
    std::array<Slot, 2> slots{};
    std::array<std::optional<SlotValue>, 2> values;
    bool older = false;
    for (std::size_t i = 0; i < 2; ++i) {
        SlotValue value{};
        if (pread(descriptor, slots[i].data(), SlotSize, static_cast<off_t>(i * SlotSize)) ==
            static_cast<ssize_t>(SlotSize)) {
            const SlotForm form = formOf(slots[i], value);
            older = older || form == SlotForm::older;
            if (form == SlotForm::current)
                values[i] = value;
        }
        slots[i].fill(0);
        wipe(value.key);
    }
    if (!values[0] && !values[1]) {
        Reason = older ? "holds keys of the older form, whose epochs do not follow the clock: "
                         "remove it and set up keys again (weighdisplay-verify --setup-keys)"
                       : "holds no whole key";
        return false;
    }
    // Slot 0 is chosen only when slot 1 is absent or slot 0's epoch is strictly higher; equal
    // epochs choose slot 1.
    const std::size_t newer =
        !values[1] || (values[0] && values[0]->epoch > values[1]->epoch) ? 0 : 1;
    // Stopped between the two steps of a move: the old key goes now.
    const bool wiped = !values[1 - newer] || writeSlot(descriptor, 1 - newer, Slot{}, Reason);
    // The fields are replaced even when the zeroing write failed: the caller gets false, but key()
    // already holds the newer key.
    wipe(current);
    epochNumber = values[newer]->epoch;
    slotInUse = newer;
    epochs = values[newer]->clock;
    current = values[newer]->key;
    for (auto& value : values)
        if (value)
            wipe(value->key);
    return wiped;
}

SealKey::SealKey(int Descriptor) : descriptor(Descriptor) {}

SealKey::SealKey(SealKey&& Other) noexcept
    : descriptor(Other.descriptor), epochNumber(Other.epochNumber), slotInUse(Other.slotInUse),
      epochs(Other.epochs), current(Other.current) {
    Other.descriptor = -1;
    wipe(Other.current);
}

SealKey::~SealKey() {
    wipe(current);
    if (descriptor >= 0)
        ::close(descriptor);
}

// Rereads the state first, because another copy may already have moved past Epoch. The next key
// comes from keyForward applied to the stored key. Example: stored epoch 5 in slot 0 and Epoch 8:
// the key of 8 is written to slot 1, then slot 0 is zeroed.
bool SealKey::moveTo(std::uint64_t Epoch, std::string& Reason) {
    const FileLock lock(descriptor);
    if (!readState(Reason))
        return false;
    if (Epoch <= epochNumber)
        return true;
    std::optional<Digest> next = keyForward(current, epochNumber, Epoch);
    if (!next) {
        Reason = "epoch " + std::to_string(Epoch) + " is beyond the keys' reach";
        return false;
    }
    const std::size_t oldSlot = slotInUse;
    Slot slot = slotOf({Epoch, epochs, *next});
    // Until this write is synced the old slot is untouched. A stop here leaves either the old slot
    // alone or both slots whole, for readState to settle.
    const bool written = writeSlot(descriptor, 1 - oldSlot, slot, Reason);
    slot.fill(0);
    if (!written) {
        wipe(*next);
        return false;
    }
    wipe(current);
    current = *next;
    wipe(*next);
    epochNumber = Epoch;
    slotInUse = 1 - oldSlot;
    // If this zeroing fails, memory already holds the new state. The next readState still picks
    // the newer slot and zeroes the old one.
    return writeSlot(descriptor, oldSlot, Slot{}, Reason);
}
