#pragma once
// Choosing the post's topic: the hot topics, or the topics like the typed keyword (one search
// 300 ms after the writer pauses; only the newest answer counts), creating one by name, keeping
// the current one or removing it. The chosen name reaches the editor already normalised.
#include "entity/circle/circle_post_entity.h"
#include "pages/circle/members/circle_member_kit.h"
#include "platform/clock/clock.h"

#include <QList>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

class QLineEdit;
class QScrollArea;
class QVBoxLayout;
class MouseHover;

class CircleTopicSelectDialog {
public:
    static constexpr const char* tag = "circle_topic_select_dialog";
    static constexpr int debounceMs = 300;

    QString initialTopic;
    std::function<void(const QString&)> onSelected; // "" removes the topic

    void show() const;
};

class CircleTopicSelectDialogContent : public CircleMemberDialogFrame {
    Q_OBJECT
public:
    explicit CircleTopicSelectDialogContent(CircleTopicSelectDialog dialog);
    ~CircleTopicSelectDialogContent() override;

    const QList<CircleTopicEntity>& topics() const { return _topics; }
    bool isLoading() const { return _loading; }
    QLineEdit* searchField() const { return _search; }
    QString _initialTopic() const;
    QString _keyword() const;
    bool _hasKeyword() const { return !_keyword().isEmpty(); }
    bool _hasExactMatch() const;

    QCoro::Task<void> _loadTopics();
    void _selectTopic(const QString& text);
    void _selectInputTopic();

private:
    void _onKeywordChanged();
    void rebuild();
    MouseHover* topicRow(const QString& name, const QString& icon, const QColor& iconColor, const QString& title,
                         const QString& subtitle, std::function<void()> onTap);

    CircleTopicSelectDialog _dialog;
    QList<CircleTopicEntity> _topics;
    std::unique_ptr<ClockTimer> _debounceTimer;
    int _requestSerial = 0;
    bool _loading = true;
    QLineEdit* _search = nullptr;
    MouseHover* _clear = nullptr;
    QScrollArea* _scroll = nullptr;
    QWidget* _list = nullptr;
    QVBoxLayout* _listLayout = nullptr;
};
