#pragma once
// The cloud-sync button: an animated icon while a sync runs, a small dot (red: conflicts or a
// failed sync to look at; blue: something to sync either way) and a one-word label. A click
// opens the chapter conflict list while conflicts exist, else starts a sync (a retry after a
// failure; in the editor, which has no pill, a failure a retry may mend shows its text and retry
// first, and the tool tip follows a running sync). Every look is read from the engine at paint. Type 1 is the bookshelf form (icon beside the label),
// type 2 the editor form (a 54 x 40 box, icon above label); any other type is an empty box that takes no
// clicks.
#include "event/event_bus.h"
#include "pages/bookshelf/widgets/sync_progress_tally.h"
#include "widget/mouse_hover.h"

#include <QColor>
#include <functional>
#include <memory>
#include <vector>

class LottieAnimation;
class QVariantAnimation;
struct SyncStateUpdateEvent;

class SyncHandleWidget : public MouseHover {
    Q_OBJECT
public:
    static constexpr int desktopType = 1;
    static constexpr int editorType = 2;
    static constexpr int iconSize = 16;
    static constexpr QRgb blueDot = 0xFF0099FF;

    // The host sees every sync state event before the button reacts to it. The editor passes
    // its chrome hover colour; without one the page background is used.
    SyncHandleWidget(int type, std::function<void(const SyncStateUpdateEvent&)> onSyncStateUpdate,
                     std::function<QColor()> editorHoverColor = {}, QWidget* parent = nullptr);
    ~SyncHandleWidget() override;

    int type() const { return _type; }
    // What the button shows now, from the account and the engine's flags.
    bool hasSyncAttention() const;
    QString syncStatusText() const;
    // Transparent when no dot is drawn.
    QColor syncIndicatorColor() const;
    // The icon should animate / is animating (the file may not have loaded yet).
    bool isAnimating() const { return _isAnimating; }
    bool isAnimationRunning() const;
    bool isServerAhead() const { return _serverAhead; }
    // The animation file has been read (a damaged or missing one leaves the still icon).
    bool isAnimationLoaded() const { return _animation != nullptr; }
    // The latest failure's text for the writer, as the pill shows it (also the tool tip);
    // empty without a failure.
    QString syncFailureText() const;
    // The editor form's tool tip while a sync runs, the bookshelf pill's texts: what the sync
    // does and how far it is ("上传本地数据\n当前进度：219/1530"); empty otherwise.
    QString syncProgressText() const;
    // The click of both forms; nothing for other types. After a failure a plain retry may mend,
    // the editor form shows the failure's text with the pill's retry instead of syncing.
    void click();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool isFormType() const { return _type == desktopType || _type == editorType; }
    void loadAnimation();
    void handleSyncAnimationLoaded(std::shared_ptr<LottieAnimation> animation);
    void startSyncAnimation();
    void stopSyncAnimation();
    void checkServerData();
    void showSyncFailure();
    void handleSyncStateUpdate(const SyncStateUpdateEvent& event);
    void rebuild();
    QFont labelFont() const;
    QRectF iconRect() const;

    int _type;
    std::function<void(const SyncStateUpdateEvent&)> _onSyncStateUpdate;
    std::function<QColor()> _editorHoverColor;
    QVariantAnimation* _syncAnimController;
    std::shared_ptr<LottieAnimation> _animation;
    QString _animationPath;
    double _frame = 0;
    bool _isAnimating = false;
    bool _serverAhead = false;
    QString _paintedLook;
    SyncProgressTally _tally;
    std::vector<EventSubscription> _subscriptions;
};
