#include "audit_settings.h"

#include "IniFile.h"

#include <charconv>
#include <optional>

namespace {

// A sentinel no value can equal: the section is there when any of its keys is, or when a key
// asked for with the sentinel comes back empty (an empty value).
constexpr const char* Missing = "\x01";

bool hasAuditSection(const TIniFile& Ini) {
    return Ini.ReadString("audit", "Enabled", Missing) != Missing ||
           Ini.ReadString("audit", "SealMinutes", Missing) != Missing;
}

} // namespace

AuditSettings readAuditSettings(const TIniFile& UserSettings,
                                const TSettingsEnvironment& Environment) {
    std::optional<TIniFile> administrators;
    for (const std::string& file : systemSettingsFiles(Environment)) {
        if (hasAuditSection(administrators.emplace(file)))
            break;
        administrators.reset();
    }
    const TIniFile& ini = administrators ? *administrators : UserSettings;
    AuditSettings settings;
    if (!hasAuditSection(ini))
        return settings;
    settings.source = ini.SourceFileName();
    settings.enabled = ini.ReadString("audit", "Enabled", "false") == "true";
    const std::string minutes = ini.ReadString("audit", "SealMinutes", "15");
    int value = 0;
    const auto [end, error] =
        std::from_chars(minutes.data(), minutes.data() + minutes.size(), value);
    if (error == std::errc() && end == minutes.data() + minutes.size() && value >= 1 &&
        value <= MaxSealMinutes)
        settings.sealMinutes = value;
    else
        settings.problems.push_back("[audit] SealMinutes=" + minutes +
                                    " is not a number of minutes from 1 to " +
                                    std::to_string(MaxSealMinutes) + "; 15 is used");
    return settings;
}
