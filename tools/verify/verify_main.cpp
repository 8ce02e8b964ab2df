// weighdisplay-verify: checks a record file against its chain and seals, or the audit trail, and
// sets up the sealing keys. One verdict on standard output; exit 0 intact, 1 not intact, 2 cannot
// check.
#include "chain_check.h"
#include "chain_text.h"
#include "digest.h"
#include "epoch_key.h"
#include "file_bytes.h"
#include "record_chain.h"
#include "seal_key.h"
#include "terminal_qr.h"
#include "trail_check.h"
#include "trail_marks.h"
#include "user_folders.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

constexpr int Intact = 0;
constexpr int CannotCheck = 2;

int usage(const std::string& Problem) {
    if (!Problem.empty())
        std::fprintf(stderr, "weighdisplay-verify: %s\n", Problem.c_str());
    std::fprintf(stderr,
                 "usage: weighdisplay-verify FILE.TXT [--key KEY] [--head N:HEX] [--trail FOLDER] "
                 "[--epoch N]\n"
                 "       weighdisplay-verify --trail FOLDER [--key KEY] [--epoch N]\n"
                 "       weighdisplay-verify --setup-keys [--minutes M]\n"
                 "       weighdisplay-verify --show-epoch\n"
                 "KEY is K0/START/SECONDS as --setup-keys printed it (64 hex digits alone for "
                 "keys of the older form).\n");
    return CannotCheck;
}

// Paths and other names from outside are shown with their control characters escaped.
std::string shown(const std::string& Text) {
    return quotedLine(Text);
}

int setUpKeys(std::int64_t Minutes) {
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
    const EpochClock clock{std::chrono::system_clock::to_time_t(now), Minutes * 60};
    const std::string path = sealKeyPath(folder);
    if (!SealKey::setUp(path, key0, clock, reason)) {
        wipe(key0);
        std::fprintf(stderr, "weighdisplay-verify: %s\n", reason.c_str());
        return CannotCheck;
    }
    std::string text = verificationKeyText(key0, clock);
    wipe(key0);
    std::printf("Verification key, shown this once: K_0, the first epoch's start and the epoch's "
                "length in\nseconds. Keep it off this machine: whoever holds it can check the "
                "seals, and this machine\nkeeps only the key of the current epoch.\n\n  %s\n\n%s\n"
                "Sealing state: %s (epoch 0 from %s, epochs of %lld minutes)\n",
                text.c_str(), terminalQr(text).c_str(), path.c_str(), utcTimeText(now).c_str(),
                static_cast<long long>(Minutes));
    std::fill(text.begin(), text.end(), '0');
    return Intact;
}

// The epoch this machine's sealing state has reached, for --epoch; the key itself is not shown.
int showEpoch() {
    const StateFolder state = stateFolder();
    std::string reason = state.Problem;
    const auto key =
        state.Path.empty() ? std::nullopt : SealKey::open(sealKeyPath(state.Path), reason);
    if (!key) {
        std::fprintf(stderr, "weighdisplay-verify: %s\n",
                     reason.empty() ? "no keys are set up" : reason.c_str());
        return CannotCheck;
    }
    std::printf("%llu\n", static_cast<unsigned long long>(key->epoch()));
    return Intact;
}

std::optional<WitnessedHead> parseHead(const std::string& Text) {
    const std::size_t colon = Text.find(':');
    if (colon == std::string::npos || colon == 0 || colon > 19)
        return std::nullopt;
    for (std::size_t i = 0; i < colon; ++i)
        if (Text[i] < '0' || Text[i] > '9')
            return std::nullopt;
    const auto head = digestFromHex(std::string_view(Text).substr(colon + 1));
    if (!head)
        return std::nullopt;
    return WitnessedHead{std::stoull(Text.substr(0, colon)), *head, "the witnessed head"};
}

std::optional<std::uint64_t> parseNumber(const std::string& Text, std::uint64_t Limit) {
    if (Text.empty() || Text.size() > 9 ||
        Text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const std::uint64_t value = std::stoull(Text);
    if (value > Limit)
        return std::nullopt;
    return value;
}

// The trail's verdict, and the marks it holds for Path (all of them for an empty Path).
struct TrailReading {
    TrailVerdict verdict;
    std::vector<ChainMark> marks;
};

TrailReading readTrail(const std::string& Folder, const ChainCheckOptions& Options,
                       const std::string& Path) {
    TrailReading reading;
    ChainMarks forPath{Path, {}};
    TrailCheckOptions trailOptions;
    trailOptions.key = Options.key;
    trailOptions.keyEpoch = Options.keyEpoch;
    trailOptions.eachLine = [&](std::string_view Line) {
        if (!Path.empty())
            forPath.take(Line);
        else if (auto mark = chainMarkOf(Line))
            reading.marks.push_back(std::move(*mark));
    };
    reading.verdict = checkTrail(Folder, trailOptions);
    if (!Path.empty())
        reading.marks = std::move(forPath.marks);
    return reading;
}

ChainVerdict checkFile(const std::string& Path, ChainCheckOptions Options) {
    const std::size_t slash = Path.rfind('/');
    Options.fileName = slash == std::string::npos ? Path : Path.substr(slash + 1);
    std::string reason;
    ChainVerdict verdict;
    const int record = openForReading(Path, reason);
    if (record < 0) {
        verdict.finding = ChainFinding::cannotCheck;
        verdict.text = "cannot check " + shown(Path) + ": " + reason;
        return verdict;
    }
    const int chain = openForReading(chainPathOf(Path), reason);
    if (chain < 0) {
        close(record);
        verdict.finding = ChainFinding::cannotCheck;
        verdict.text = "cannot check " + shown(Path) + ": no chain beside it (" +
                       shown(chainPathOf(Path)) + ": " + reason + ")";
        return verdict;
    }
    verdict = checkChainFiles(record, chain, Options);
    close(record);
    close(chain);
    return verdict;
}

void addMarks(ChainCheckOptions& Options, const std::vector<ChainMark>& Marks) {
    for (const ChainMark& mark : Marks)
        Options.witnesses.push_back(
            {mark.line, mark.head, "the trail's " + mark.event + " of " + mark.time});
    if (!Marks.empty() && Marks.back().event == "chain-close")
        Options.closedAt = Marks.back().line;
}

// A file against its chain, and with a trail against every mark the trail holds for it: one the
// trail knows that is missing or has no chain is not intact.
int verifyFile(const std::string& Path, ChainCheckOptions Options,
               const std::optional<std::string>& Trail) {
    if (Trail) {
        char* real = realpath(Path.c_str(), nullptr);
        const std::string absolute = real ? real : Path;
        std::free(real);
        TrailReading reading = readTrail(*Trail, Options, absolute);
        if (reading.marks.empty() && absolute != Path)
            reading = readTrail(*Trail, Options, Path);
        if (reading.verdict.exitStatus() != Intact) {
            std::printf("the trail: %s\n", reading.verdict.text.c_str());
            return reading.verdict.exitStatus();
        }
        addMarks(Options, reading.marks);
        ChainVerdict verdict = checkFile(Path, Options);
        if (!reading.marks.empty() && verdict.finding == ChainFinding::cannotCheck) {
            std::printf("not intact: the trail knows %s and its chain, and %s\n",
                        shown(Path).c_str(), verdict.text.c_str());
            return 1;
        }
        // Checked against nothing from the trail: said, so that no one reads more into it.
        if (reading.marks.empty())
            verdict.text += "; the trail holds no mark for " + shown(absolute);
        std::printf("%s\n", verdict.text.c_str());
        return verdict.exitStatus();
    }
    const ChainVerdict verdict = checkFile(Path, Options);
    std::printf("%s\n", verdict.text.c_str());
    return verdict.exitStatus();
}

// The trail, then every record file it names, each against the trail's marks for it.
int verifyTrail(const std::string& Folder, const ChainCheckOptions& Options) {
    TrailReading reading = readTrail(Folder, Options, {});
    std::printf("%s\n", reading.verdict.text.c_str());
    if (reading.verdict.exitStatus() != Intact)
        return reading.verdict.exitStatus();
    std::vector<std::string> paths;
    for (const ChainMark& mark : reading.marks)
        if (std::find(paths.begin(), paths.end(), mark.path) == paths.end())
            paths.push_back(mark.path);
    int status = Intact;
    for (const std::string& path : paths) {
        // Marks before the last chain-begun belong to an older chain.
        std::vector<ChainMark> marks;
        for (const ChainMark& mark : reading.marks) {
            if (mark.path != path)
                continue;
            if (mark.event == "chain-begun")
                marks.clear();
            marks.push_back(mark);
        }
        ChainCheckOptions options = Options;
        addMarks(options, marks);
        const std::string& name = path;
        ChainVerdict verdict = checkFile(name, options);
        if (verdict.finding == ChainFinding::cannotCheck)
            verdict.text = "not intact: the trail knows it and its chain, and " + verdict.text;
        std::printf("%s: %s\n", shown(name).c_str(), verdict.text.c_str());
        if (verdict.finding != ChainFinding::intact)
            status = 1;
    }
    return status;
}

} // namespace

static int run(int argc, char** argv) {
    std::optional<std::string> file;
    std::optional<std::string> trail;
    std::optional<std::int64_t> minutes;
    ChainCheckOptions options;
    bool setup = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--setup-keys") {
            setup = true;
        } else if (arg == "--show-epoch" && argc == 2) {
            return showEpoch();
        } else if (arg == "--minutes" && hasValue) {
            const auto value = parseNumber(argv[++i], MaxEpochSeconds / 60);
            if (!value || *value == 0)
                return usage("--minutes takes the epoch's length, 1 to " +
                             std::to_string(MaxEpochSeconds / 60));
            minutes = static_cast<std::int64_t>(*value);
        } else if (arg == "--key" && hasValue) {
            options.key = parseVerificationKey(argv[++i]);
            if (!options.key)
                return usage("--key takes K0/START/SECONDS as --setup-keys printed it");
        } else if (arg == "--head" && hasValue) {
            const auto head = parseHead(argv[++i]);
            if (!head)
                return usage("--head takes LINE:HEX, the line number and its 64-digit head");
            options.witnesses.push_back(*head);
        } else if (arg == "--epoch" && hasValue) {
            options.keyEpoch = parseNumber(argv[++i], MaxEpoch);
            if (!options.keyEpoch)
                return usage("--epoch takes the sealing state's epoch number");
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
    if (setup)
        return file || trail || options.key ? usage("--setup-keys stands alone")
                                            : setUpKeys(minutes.value_or(15));
    if (minutes)
        return usage("--minutes goes with --setup-keys");
    if (options.keyEpoch && (!options.key || !options.key->clock))
        return usage("--epoch needs the key with its start and epoch length");
    if (file)
        return verifyFile(*file, options, trail);
    if (trail) {
        if (!options.witnesses.empty())
            return usage("--head goes with a file");
        return verifyTrail(*trail, options);
    }
    return usage("no file to check");
}

// A chain of more lines than memory holds (40 bytes each) cannot be checked here: said, not a
// crash.
int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::printf("cannot check: not enough memory\n");
        return CannotCheck;
    }
}
