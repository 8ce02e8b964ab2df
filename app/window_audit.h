// The audit a run gets from its settings: a session when [audit] Enabled=true is in force, none
// otherwise (then a trail that exists is told, once, that auditing was switched off).
#pragma once

#include "audit_session.h"

#include <memory>

class TForm1;

std::unique_ptr<AuditSession> startWindowAudit(TForm1& Form);
