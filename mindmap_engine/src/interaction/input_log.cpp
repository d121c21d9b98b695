/*
 * Defines the logging category object that the input code writes to.
 */
#include "mindmap_engine/src/interaction/input_log.h"

namespace mindmap {
Q_LOGGING_CATEGORY(mindMapInputLog, "tavlio.mindmap.input")
} // namespace mindmap
