#include "platform/rt/Errors.h"

namespace morvik {

void Abort() {
    throw EAbort();
}

} // namespace morvik
