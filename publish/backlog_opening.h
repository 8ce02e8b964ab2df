// Everything the publisher keeps for one client id, made ready on the caller's thread so that the
// first reading already has its place: the private state folder, its lock, the spool (or memory
// when the spool cannot be had), the reserve of numbers and the seq to go on from.
#pragma once

#include "backlog.h"
#include "folder_lock.h"
#include "mqtt_settings.h"

#include <functional>
#include <memory>
#include <string>

struct OpenedBacklog {
    std::unique_ptr<FolderLock> lock;
    // None when another copy holds the lock: this one publishes nothing.
    std::unique_ptr<Backlog> backlog;
};

OpenedBacklog openBacklog(const MqttSettings& settings, const ReportOnce& report);

// Above any seq an earlier run can have used at up to a million readings a second: used when the
// numbering that went before is lost.
std::uint64_t clockSeq();
