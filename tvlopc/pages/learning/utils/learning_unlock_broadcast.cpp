/*
 * Keeps one stream object for the whole process and posts each published id to its event loop
 * instead of emitting directly.
 */
#include "pages/learning/utils/learning_unlock_broadcast.h"

LearningArticleUnlockedStream& LearningArticleUnlockedStream::instance() {
    static LearningArticleUnlockedStream stream;
    return stream;
}

void LearningArticleUnlockedStream::publish(qint64 articleId) {
    QMetaObject::invokeMethod(
        this, [this, articleId] { Q_EMIT articleUnlocked(articleId); }, Qt::QueuedConnection);
}
