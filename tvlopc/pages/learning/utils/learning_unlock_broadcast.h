#pragma once
// The ids of articles unlocked with points anywhere in the application, for every screen that
// shows them as locked. Delivery is queued: listeners run after the publisher's synchronous
// part (the unlock dialog's completion and the reopening it starts come first). No history is
// kept: a listener hears only ids published after it connected.
#include <QObject>

class LearningArticleUnlockedStream : public QObject {
    Q_OBJECT
public:
    static LearningArticleUnlockedStream& instance();
    void publish(qint64 articleId);

Q_SIGNALS:
    void articleUnlocked(qint64 articleId);
};

inline LearningArticleUnlockedStream& learningArticleUnlockedStream() {
    return LearningArticleUnlockedStream::instance();
}

inline void learningNotifyArticleUnlocked(qint64 articleId) { learningArticleUnlockedStream().publish(articleId); }
