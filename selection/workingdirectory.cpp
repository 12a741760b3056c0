/*
 * Changes the process's working directory with chdir, reporting failures as OperationError.
 */
#include "selection/workingdirectory.h"

#include <cerrno>

#include <unistd.h>

#include "fileops/words/operationerror.h"

namespace zorvaku {

void SetWorkingDirectory(const std::string& directory)
{
    // An empty name fails with its own fault before chdir is tried.
    if (directory.empty())
        throw OperationError(Operation::Browse, Action::Open, directory, Fault::EmptyName);
    if (::chdir(directory.c_str()) != 0)
        throw OperationError(Operation::Browse, Action::Open, directory, errno);
}

}  // namespace zorvaku
