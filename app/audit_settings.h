// The [audit] section in force. An administrator's cfg.ini along XDG_CONFIG_DIRS that has the
// section wins over the user's for the whole section, so a lab can switch auditing on for every
// user and no user can switch it off.
#pragma once

#include "IniFile.h"

#include <string>
#include <vector>

struct AuditSettings {
    bool enabled = false;
    int sealMinutes = 15;
    // The file the section was read from; empty when none has one.
    std::string source;
    // Values that did not read, UTF-8, for the status line.
    std::vector<std::string> problems;
};

inline constexpr int MaxSealMinutes = 24 * 60;

// UserSettings: the settings the window read at start-up.
AuditSettings readAuditSettings(const TIniFile& UserSettings,
                                const TSettingsEnvironment& Environment);
