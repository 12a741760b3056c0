#pragma once

#include <string>

#include "fileops/system/systemcalls.h"  // WorkingDirectory

namespace zorvaku {

// Makes directory the process's working directory. Throws OperationError
// with the system's reason when the system refuses; nothing changes then.
void SetWorkingDirectory(const std::string& directory);

}  // namespace zorvaku
