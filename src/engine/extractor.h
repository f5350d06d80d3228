// One ZE_Exec run: asks the host for the archive, the specifications and the destination,
// selects entries, and extracts (or tests) each one with its own checks, reporting progress,
// skips and messages through the host.
#pragma once

#include <cstdint>

#include "host.h"
#include "zipeng/zipeng.h"

namespace atualiza::engine {

// Runs the command; returns the number of entries processed or throws RunEnd.
std::int32_t RunExtraction(const ZE_CmdRec& command, Host& host);

}  // namespace atualiza::engine
