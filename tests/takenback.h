#pragma once

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "fileops/words/operationerror.h"

namespace zorvaku::test {

// What a failed join or split is expected to have thrown: the step that
// failed (any, where none is given), the file and the errno.
struct ExpectedFailure {
    std::optional<Action> action;
    std::string file;
    int err = 0;
};

// Whether error is the failure expected, reported as such and not as
// success, with everything taken back: the error says so (undone) and names
// nothing that could not be put back.
inline testing::AssertionResult TakenBack(const std::optional<OperationError>& error, const ExpectedFailure& expected)
{
    if (!error)
        return testing::AssertionFailure() << "no error: the failure passed as success";
    if (expected.action && error->action() != *expected.action)
        return testing::AssertionFailure() << "failed at action " << static_cast<int>(error->action()) << ", not "
                                           << static_cast<int>(*expected.action);
    if (error->file() != expected.file)
        return testing::AssertionFailure() << "names " << error->file() << ", not " << expected.file;
    if (error->err() != expected.err)
        return testing::AssertionFailure() << "errno " << error->err() << ", not " << expected.err;
    if (!error->undone())
        return testing::AssertionFailure() << "not taken back";
    if (!error->notPutBack().empty())
        return testing::AssertionFailure() << error->notPutBack().size() << " files not put back";
    return testing::AssertionSuccess();
}

}  // namespace zorvaku::test
