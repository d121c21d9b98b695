#pragma once
// Wraps a page that shows one book or group and replaces it by a notice as soon as that item
// is hidden or no longer available, or the account session changed under it. Before the page
// goes, its unsaved edits are written and the keyboard focus is released. Only the latest of
// overlapping checks may change what is shown.
#include "event/event_bus.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QLabel;
class QStackedLayout;

class ContentVisibilityGuard : public QWidget {
public:
    ContentVisibilityGuard(const QString& targetType, const QString& targetId, QWidget* child,
                           QWidget* parent = nullptr);
    ~ContentVisibilityGuard() override;

    // The page rebuilt for another item: checks again when the type or id changed.
    void setTarget(const QString& targetType, const QString& targetId);

    bool isContentVisible() const { return _visible; }
    bool isResolved() const { return _resolved; }
    std::optional<QString> errorText() const { return _error; }
    // Whether the child page is the one on screen.
    bool showsChild() const;
    QLabel* noticeLabel() const { return _notice; }
    QLabel* linkLabel() const { return _link; }
    // A click on the link: retry after an error, else back out of the page's route.
    void clickLink();
    // A page that lives on a stack of its own (not a route of the application) backs out
    // through this instead.
    void setOnBack(std::function<void()> onBack) { _onBack = std::move(onBack); }

    QCoro::Task<void> check();

    static constexpr const char* checkFailedText = "保存或读取失败，点击重试";

private:
    void rebuild();
    void startCheck();

    QString _targetType;
    QString _targetId;
    QPointer<QWidget> _child;
    QStackedLayout* _stack = nullptr;
    QWidget* _blocked = nullptr;
    QLabel* _notice = nullptr;
    QLabel* _link = nullptr;
    bool _visible = false;
    bool _resolved = false;
    std::optional<QString> _error;
    int _checks = 0;
    std::optional<int> _session;
    std::function<void()> _onBack;
    std::vector<EventSubscription> _subscriptions;
};
