#pragma once
// The strip of channel chips above a section's articles and the book list: "全部栏目" and one
// chip per channel, arrows when the chips need more room than the strip has, and scrolling
// that keeps the selected chip in view. The owner sets the selection.
#include "entity/learning/learning_home_records.h"
#include "pages/learning/widgets/learning_motion.h"

#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QHBoxLayout;
class QScrollArea;
class MouseHover;

class LearningChannelFilter : public QWidget {
    Q_OBJECT
public:
    using OnChanged = std::function<void(std::optional<qint64> channelId)>;
    static constexpr qint64 scrollAnimationMs = 180;

    LearningChannelFilter(const QList<LearningChannelEntity>& channels, std::optional<qint64> selectedId,
                          OnChanged onChanged, QWidget* parent = nullptr);
    void setInputs(const QList<LearningChannelEntity>& channels, std::optional<qint64> selectedId);

    QScrollArea* scrollView() const { return _scroll; }
    LearningArrowButton* previousButton() const { return _previous; }
    LearningArrowButton* nextButton() const { return _next; }
    QList<MouseHover*> items() const { return _items; }
    bool arrowsShown() const { return _arrowsShown; }
    int scrollOffset() const;
    // An arrow's step for a visible width: 0.45 × width, within 140 … 240.
    static double arrowStep(double visibleWidth);
    // The entry of the selection: 0 for none, 1 + the channel's position, −1 when unknown.
    int selectedIndex() const;
    void scrollByArrow(bool forward);

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void buildItems();
    void scheduleUpdate();
    void updateScrollState();
    void scheduleReveal(int index, bool animate);
    void reveal(int index, bool animate);
    void scrollTo(double target, bool animate);
    bool isSelected(int index) const;

    QList<LearningChannelEntity> _channels;
    std::optional<qint64> _selected;
    OnChanged _onChanged;
    QScrollArea* _scroll;
    QWidget* _row = nullptr;
    QHBoxLayout* _rowLayout = nullptr;
    QList<MouseHover*> _items;
    LearningArrowButton* _previous;
    LearningArrowButton* _next;
    bool _arrowsShown = false;
    bool _previousEnabled = false;
    bool _nextEnabled = false;
    double _lastVisibleWidth = -1;
    bool _updateScheduled = false;
    bool _revealScheduled = false;
    int _pendingReveal = -1;
    bool _pendingAnimate = false;
    LearningEasedValue _motion;
};
