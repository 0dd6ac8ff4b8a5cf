#pragma once
// What an object prints in its place when it cannot draw its value (a bar code with a wrong
// check digit, a blob that is no picture, a metafile): a framed box with the reason, so that
// one bad value costs that object and not the document.
#include "platform/report/PageModel.h"

namespace report {

class RenderContext;

// The framed box for object `name` in `rect`; its text (for the text exports) is `message`.
// With `error`, the frame is red and crossed; otherwise (a placeholder) grey and dashed.
PreparedObject ErrorObject(const RenderContext& ctx, const QString& name, const QRectF& rect,
                           const QString& message, bool error = true);

} // namespace report
