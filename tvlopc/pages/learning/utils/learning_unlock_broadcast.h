#pragma once
// The ids of articles unlocked with points anywhere in the application, for every screen that
// shows them as locked.
#include <QObject>

class LearningArticleUnlockedStream : public QObject {
    Q_OBJECT
public:
    static LearningArticleUnlockedStream& instance();
    void publish(qint64 articleId) { Q_EMIT articleUnlocked(articleId); }

Q_SIGNALS:
    void articleUnlocked(qint64 articleId);
};

inline LearningArticleUnlockedStream& learningArticleUnlockedStream() {
    return LearningArticleUnlockedStream::instance();
}
