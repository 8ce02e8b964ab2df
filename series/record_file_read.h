// Reading a record file the operator chose, on a thread of its own: a regular file only, a piece
// at a time, with its progress and a way to stop it that another thread can follow.
#pragma once

#include "record_reader.h"

#include <atomic>
#include <cstdint>
#include <string>

struct RecordFileProgress {
    std::atomic<std::uint64_t> bytesRead{0};
    // The size when opened; a file still growing may pass it.
    std::atomic<std::uint64_t> size{0};
    std::atomic<bool> cancelled{false};
};

enum class RecordFileStatus { read, cancelled, notRegularFile, failed };

struct RecordFileRead {
    RecordFileStatus status = RecordFileStatus::read;
    // The system's error for a failure.
    int error = 0;
    std::uint64_t unrecognised = 0;
};

// A FIFO, a device or a folder is refused without waiting for a peer or touching the device.
// Memory stays at what Into holds, whatever the file's size.
RecordFileRead readRecordFile(const std::string& Path, const TimeTextReader& LocaleTime,
                              WeightSeries& Into, RecordFileProgress& Progress);
