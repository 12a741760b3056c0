/*
 * Builds OperationError and FilesRefused, whose message text is computed from the object's own
 * fields when it is made; each setter here recomputes text_ after its change, so the message
 * follows the latest state.
 */
#include "fileops/operationerror.h"

#include <utility>

namespace zorvaku {

// This form is a system failure: fault_ is Fault::System and err_ keeps the error number.
OperationError::OperationError(Operation operation, Action action, std::string file, int err)
    : operation_(operation)
    , action_(action)
    , file_(std::move(file))
    , fault_(Fault::System)
    , err_(err)
    , text_(ErrorText(*this))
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
    , text_(ErrorText(*this))
{
}

void OperationError::SetUndone()
{
    undone_ = true;
    text_ = ErrorText(*this);
}

void OperationError::SetEvidence(Evidence evidence)
{
    evidence_ = std::move(evidence);
    text_ = ErrorText(*this);
}

void OperationError::AddNotPutBack(NotPutBack file)
{
    notPutBack_.push_back(std::move(file));
    text_ = ErrorText(*this);
}

void OperationError::SetJoined(std::vector<std::string> joined, std::string stoppedAt)
{
    joined_ = std::move(joined);
    stoppedAt_ = std::move(stoppedAt);
    text_ = ErrorText(*this);
}

// RefusedText reads refused_, not the parameter, because the parameter has been moved from by
// then.
FilesRefused::FilesRefused(std::vector<OperationError> refused)
    : refused_(std::move(refused))
    , text_(RefusedText(refused_))
{
}

}  // namespace zorvaku
