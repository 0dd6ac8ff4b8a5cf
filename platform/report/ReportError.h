#pragma once
#include "platform/rt/Errors.h"

namespace report {

// Layouts that cannot be read, expressions and scripts that cannot run, exports that fail.
class EReportError : public morvik::EMorvikError {
public:
    using morvik::EMorvikError::EMorvikError;
    const char* ClassName() const noexcept override { return "EReportError"; }
};

} // namespace report
