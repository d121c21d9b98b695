#include "pages/learning/utils/learning_unlock_broadcast.h"

LearningArticleUnlockedStream& LearningArticleUnlockedStream::instance() {
    static LearningArticleUnlockedStream stream;
    return stream;
}
