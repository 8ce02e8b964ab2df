// weighdisplay-verify: checks a record file against its chain and seals, or the audit trail, and
// sets up the sealing keys. One verdict on standard output; exit 0 intact, 1 not intact, 2 cannot
// check.
#include "chain_check.h"
#include "chain_text.h"
#include "digest.h"
#include "file_bytes.h"
#include "record_chain.h"
#include "seal_key.h"
#include "terminal_qr.h"
#include "trail_check.h"
#include "user_folders.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace {

// Only 0 and 2 are named here; status 1, "not intact", comes from a verdict's exitStatus().
constexpr int Intact = 0;
constexpr int CannotCheck = 2;

// Writes the problem, if any, and the usage to standard error. It always returns CannotCheck so
// callers can return its result; --help prints the same text but exits with Intact.
int usage(const std::string& Problem) {
    if (!Problem.empty())
        std::fprintf(stderr, "weighdisplay-verify: %s\n", Problem.c_str());
    std::fprintf(stderr, "usage: weighdisplay-verify FILE.TXT [--key K0] [--head N:HEX]\n"
                         "       weighdisplay-verify --trail FOLDER [--key K0]\n"
                         "       weighdisplay-verify --setup-keys\n");
    return CannotCheck;
}

// The steps run in a fixed order. First the private state folder is made, then K_0 is drawn from
// the system's random source, then SealKey::setUp writes the sealing state with the current time
// as the start of epoch 0. After that K_0 is shown once, as hex and as a QR code. It is wiped on
// the failure path and after being turned into hex.
int setUpKeys() {
    const StateFolder state = stateFolder();
    std::string reason = state.Problem;
    if (state.Path.empty() || !makePrivateFolders(state.Path, reason)) {
        std::fprintf(stderr, "weighdisplay-verify: no state folder: %s\n", reason.c_str());
        return CannotCheck;
    }
    const std::string& folder = state.Path;
    Digest key0{};
    if (!randomKey(key0)) {
        std::fprintf(stderr, "weighdisplay-verify: the system's random source failed\n");
        return CannotCheck;
    }
    const auto now = std::chrono::system_clock::now();
    const std::string path = sealKeyPath(folder);
    if (!SealKey::setUp(path, key0, std::chrono::system_clock::to_time_t(now), reason)) {
        wipe(key0);
        std::fprintf(stderr, "weighdisplay-verify: %s\n", reason.c_str());
        return CannotCheck;
    }
    std::string hex = toHex(key0);
    wipe(key0);
    std::printf("Verification key K_0, shown this once. Keep it off this machine: whoever holds "
                "it can check\nthe seals, and this machine keeps only the key of the current "
                "epoch.\n\n  %s\n\n%s\nSealing state: %s (epoch 0 from %s)\n",
                hex.c_str(), terminalQr(hex).c_str(), path.c_str(), utcTimeText(now).c_str());
    // The hex copy of K_0 is overwritten after printing, since std::string would otherwise leave
    // it in freed memory.
    std::fill(hex.begin(), hex.end(), '0');
    return Intact;
}

// Accepts "LINE:HEX", for example "42:" followed by 64 hex digits, which gives (42, digest).
// Allowing 1 to 19 digits and nothing else keeps std::stoull from throwing: the largest value,
// 9999999999999999999, fits below 2^64.
std::optional<std::pair<std::uint64_t, Digest>> parseHead(const std::string& Text) {
    const std::size_t colon = Text.find(':');
    if (colon == std::string::npos || colon == 0 || colon > 19)
        return std::nullopt;
    for (std::size_t i = 0; i < colon; ++i)
        if (Text[i] < '0' || Text[i] > '9')
            return std::nullopt;
    const auto head = digestFromHex(std::string_view(Text).substr(colon + 1));
    if (!head)
        return std::nullopt;
    return std::make_pair(std::stoull(Text.substr(0, colon)), *head);
}

// Options comes by value so fileName, the path's last component, can be set for this check only.
// The record is read first, then the chain file that chainPathOf names beside it. Either read
// failing is reported on standard output, where the verdict goes, and gives CannotCheck.
int verifyFile(const std::string& Path, ChainCheckOptions Options) {
    const std::size_t slash = Path.rfind('/');
    Options.fileName = slash == std::string::npos ? Path : Path.substr(slash + 1);
    std::string record;
    std::string chain;
    std::string reason;
    if (!readFileBytes(Path, record, reason)) {
        std::printf("cannot check %s: %s\n", Path.c_str(), reason.c_str());
        return CannotCheck;
    }
    if (!readFileBytes(chainPathOf(Path), chain, reason)) {
        std::printf("cannot check %s: no chain beside it (%s: %s)\n", Path.c_str(),
                    chainPathOf(Path).c_str(), reason.c_str());
        return CannotCheck;
    }
    const ChainVerdict verdict = checkChain(record, chain, Options);
    std::printf("%s\n", verdict.text.c_str());
    return verdict.exitStatus();
}

} // namespace

int main(int argc, char** argv) {
    std::optional<std::string> file;
    std::optional<std::string> trail;
    ChainCheckOptions options;
    bool setup = false;
    // A valued option given last finds hasValue false and falls through to "unexpected argument".
    // The first argument not starting with '-' is the file, and a second such argument is refused.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--setup-keys") {
            setup = true;
        } else if (arg == "--key" && hasValue) {
            options.key = digestFromHex(argv[++i]);
            if (!options.key)
                return usage("--key takes the 64 hex digits of K_0");
        } else if (arg == "--head" && hasValue) {
            options.witness = parseHead(argv[++i]);
            if (!options.witness)
                return usage("--head takes LINE:HEX, the line number and its 64-digit head");
        } else if (arg == "--trail" && hasValue) {
            trail = argv[++i];
        } else if (arg == "--help" || arg == "-h") {
            usage("");
            return Intact;
        } else if (!arg.empty() && arg[0] != '-' && !file) {
            file = arg;
        } else {
            return usage("unexpected argument: " + arg);
        }
    }
    // Key setup shares no work with checking, so giving a file or a trail folder alongside it is a
    // usage error.
    if (setup)
        return file || trail ? usage("--setup-keys stands alone") : setUpKeys();
    // A trail is checked as a whole, so --head, which names one file's line, is refused; --key
    // stays optional.
    if (trail) {
        if (file || options.witness)
            return usage("--trail takes a folder and, at most, --key");
        const TrailVerdict verdict = checkTrail(*trail, options.key);
        std::printf("%s\n", verdict.text.c_str());
        return verdict.exitStatus();
    }
    if (!file)
        return usage("no file to check");
    return verifyFile(*file, options);
}
