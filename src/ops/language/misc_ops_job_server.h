#pragma once
// The job-server and user-object operators of the miscellaneous family.
//
// startjob and exitserver end the current job and start a new one,
// encapsulated in a fresh save level or not, once the job-server password
// (the StartJobPassword system parameter) has been presented and no save
// of the job itself is still open. The user objects live in the array
// `UserObjects` of userdict, addressed by small integers.

#include <span>

#include "ops/op_def.h"

namespace vorn_core {
class PsObject;
}

namespace vorn_ops::misc_ops {

// Whether the operand (a string, or an integer taken as its decimal text)
// is the job-server password. False for every other type.
bool check_start_job_password(const Context& ctx, const vorn_core::PsObject& password);

std::span<const OpDef> job_server_definitions();

}  // namespace vorn_ops::misc_ops
