/*
 * A coroutine that awaits nothing and finishes with its empty list.
 */
#include "mindmap_engine/src/utils/image_picker.h"

namespace mindmap {

QCoro::Task<QStringList> pickLocalImages() { co_return QStringList{}; }

} // namespace mindmap
