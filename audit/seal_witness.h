// A seal as a witness off the machine keeps it (for instance retained on the MQTT broker under
// <Topic>/chain): whoever later holds the machine cannot take back what the witness has seen.
#pragma once

#include "digest.h"

#include <cstdint>
#include <functional>
#include <string>

struct SealNotice {
    std::uint64_t epoch = 0;
    std::string time; // UTC
    std::string file; // the record file's path
    std::uint64_t line = 0;
    Digest head{};
};

// {"epoch":…,"time":"…","file":"…","line":…,"head":"…"}; --head LINE:HEAD takes line and head.
std::string sealNoticeJson(const SealNotice& Notice);

// Called on the window's thread after each record file's seal is on disk; it must not block.
using SealWitness = std::function<void(const SealNotice& Notice)>;
