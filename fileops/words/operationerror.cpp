/*
 * Builds the failure records the core throws: one constructor for a system errno, which always
 * carries Fault::System, one for a fault the core found itself, with err left 0. The setters add
 * facts that are learnt after the failure, as the step backs out.
 */
#include "fileops/words/operationerror.h"

#include <utility>

namespace zorvaku {

OperationError::OperationError(Operation operation, Action action, std::string file, int err)
    : operation_(operation)
    , action_(action)
    , file_(std::move(file))
    , fault_(Fault::System)
    , err_(err)
{
}

OperationError::OperationError(Operation operation, Action action, std::string file, Fault fault, std::string record,
    std::uint64_t recorded)
    : operation_(operation)
    , action_(action)
    , file_(std::move(file))
    , fault_(fault)
    , err_(0)
    , record_(std::move(record))
    , recorded_(recorded)
{
}

void OperationError::AddNotPutBack(const std::string& file, int err) noexcept
{
    // The push_back can throw on allocation, and letting that escape a noexcept function would
    // call std::terminate, so every exception is caught here instead.
    try {
        notPutBack_.push_back({file, err});
    } catch (...) {
        notAllNoted_ = true;  // the memory ran out: the file is counted, if not named
    }
}

void OperationError::SetEvidence(Evidence evidence)
{
    evidence_ = std::move(evidence);
}

void OperationError::SetJoined(std::vector<std::string> joined, std::string stoppedAt)
{
    joined_ = std::move(joined);
    stoppedAt_ = std::move(stoppedAt);
}

FilesRefused::FilesRefused(std::vector<OperationError> refused)
    : refused_(std::move(refused))
{
}

}  // namespace zorvaku
