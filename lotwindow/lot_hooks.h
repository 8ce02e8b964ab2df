// What the lot window tells the rest of the program: the audit trail and the broker. Both are
// optional; the window works the same without them.
#pragma once

#include "json_text.h"

#include <functional>
#include <string>

struct LotHooks {
    // An entry for the audit trail; set only while auditing is on.
    std::function<void(const std::string& Event, const JsonMembers& Members)> audit;
    // A closed lot's verdict (JSON) for <Topic>/lot/<LotId>; set only while publishing.
    std::function<void(const std::string& LotId, const std::string& Json)> publishVerdict;
};
