#pragma once
// Picking a topic to focus the feed on: the page's hot-topic rank (reloadable) or a keyword
// search; a picked row goes to the opener and closes the dialog.
#include "entity/circle/circle_post_entity.h"

#include <QColor>
#include <QList>
#include <QWidget>
#include <functional>
#include <qcoro/qcorotask.h>

class QLabel;
class QLineEdit;
class QVBoxLayout;

class CircleTopicDialog {
public:
    static constexpr const char* tag = "circle_topic_dialog";
    QList<CircleTopicEntity> initialTopics;
    std::function<void(const CircleTopicEntity&)> onTopicSelected;

    void show() const;
    static QColor _rankTagColor(const QString& tagText);
    // "热度 <heat> · <posts>篇": heat from rankHeatValue, else heatValue, else 0.
    static QString heatText(const CircleTopicEntity& topic);
};

class CircleTopicDialogContent : public QWidget {
    Q_OBJECT
public:
    static constexpr int shadowRoom = 16;
    CircleTopicDialogContent(QList<CircleTopicEntity> initialTopics,
                             std::function<void(const CircleTopicEntity&)> onTopicSelected);
    const QList<CircleTopicEntity>& topics() const { return _topics; }
    bool isLoading() const { return _loading; }
    QString keyword() const { return _keyword; }
    QSize sizeHint() const override;

    void _submitSearch();
    void _clearSearch();
    void refresh();

private:
    QCoro::Task<void> _loadRank();
    QCoro::Task<void> _searchTopics();
    void rebuild();
    QWidget* rowView(const CircleTopicEntity& topic, int index);

    std::function<void(const CircleTopicEntity&)> _onTopicSelected;
    QList<CircleTopicEntity> _topics;
    int _generation = 0;
    bool _loading = false;
    QString _keyword;
    QLabel* _title = nullptr;
    QLineEdit* _field = nullptr;
    QWidget* _clearButton = nullptr;
    QWidget* _list = nullptr;
    QVBoxLayout* _listLayout = nullptr;
};
