#include "backlog_opening.h"

#include "seq_reserve.h"
#include "state_folder.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>

std::uint64_t clockSeq() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

namespace {

bool exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// An empty folder holds no numbering that could be lost.
bool holdsAnything(const std::string& folder) {
    std::error_code failure;
    return std::filesystem::directory_iterator(folder, failure) !=
           std::filesystem::directory_iterator();
}

// Where numbering goes on for a spool and reserve that hold none yet.
std::uint64_t firstSeqOfNewSpool(bool folderWasThere, bool numberingWasThere) {
    // A folder that held a spool's numbering once and lost it: numbers from 1 would repeat.
    if (folderWasThere && !numberingWasThere)
        return clockSeq();
    return 1;
}

} // namespace

OpenedBacklog openBacklog(const MqttSettings& settings, const ReportOnce& report) {
    OpenedBacklog opened;
    const std::uint64_t limitRows = settings.backlogLimit;
    const std::uint64_t limitBytes = settings.backlogBytesLimit;
    std::unique_ptr<SeqReserve> reserve;
    auto inMemory = [&](const std::string& why) {
        const std::uint64_t seq = clockSeq();
        report("spool", "发布：" + why + "，读数暂存内存（最多 " +
                            std::to_string(Backlog::MemoryLimit) + " 条）");
        opened.backlog = std::make_unique<Backlog>(nullptr, std::move(reserve), seq, limitRows,
                                                   limitBytes, report);
        return std::move(opened);
    };

    if (settings.stateFolder.empty())
        return inMemory("没有保存读数的状态文件夹");
    const bool folderWasThere = holdsAnything(settings.stateFolder);
    if (const auto why = makePrivateFolder(settings.stateFolder); !why.empty())
        return inMemory(why);
    opened.lock = std::make_unique<FolderLock>(settings.stateFolder);
    if (opened.lock->heldElsewhere()) {
        report("lock", "发布：客户端 ID " + settings.clientId + " 已由另一个正在运行的程序使用（" +
                           settings.stateFolder + " 已锁定），本程序不发布读数");
        return opened;
    }
    if (!opened.lock->held())
        return inMemory(opened.lock->problem());

    // Made before the spool, while there is room: a full disk later still takes its records.
    const std::string reservePath = settings.stateFolder + "/numbering";
    const bool reserveWasThere = exists(reservePath);
    std::string reserveProblem;
    reserve = SeqReserve::open(reservePath, reserveProblem);
    if (!reserve)
        report("numbering", "发布：" + reserveProblem + "，磁盘无法写入时读数不在内存中发布");
    const bool reserveLost = reserve && reserve->damaged();

    const std::string path = settings.stateFolder + "/spool.db";
    const bool spoolWasThere = exists(path);
    std::string why;
    auto spool = Spool::open(path, why);
    if (!spool)
        return inMemory(why);
    std::uint64_t firstSeq = 1;
    if (reserveLost) {
        // What went out from memory alone is unknown: the clock is above it.
        firstSeq = clockSeq();
        report("numbering",
               "发布：" + reservePath + " 已损坏，从 " + std::to_string(firstSeq) + " 继续编号");
    } else if (spool->highestSeq() == 0 && (!reserve || reserve->recorded() == 0)) {
        firstSeq = firstSeqOfNewSpool(folderWasThere, spoolWasThere && reserveWasThere);
    }
    opened.backlog = std::make_unique<Backlog>(std::move(spool), std::move(reserve), firstSeq,
                                               limitRows, limitBytes, report);
    return opened;
}
