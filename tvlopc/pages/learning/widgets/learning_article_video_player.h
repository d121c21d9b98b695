#pragma once
// A playable media item of an article: an idle face until the reader clicks it, then the
// item's source resolved and played through libmpv in a box with our own controls, an error
// face with "重新加载" and "外部打开", and a full-screen dialog that puts the window into full
// screen and gives it back afterwards. Results of an older attempt are dropped by generation.
#include "platform/video/video_view.h"
#include "platform/window/window_manager.h"
#include "services/learning/learning_article_video_source.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

using LearningArticleVideoSourceFunction =
    std::function<QCoro::Task<std::optional<LearningArticleVideoSource>>(LearningArticleEmbedData item)>;

// The controls' settings for the article box (compact or regular) or the full-screen dialog.
VideoControlsTheme buildLearningArticleVideoControlsTheme(std::function<QWidget*(QWidget* parent)> bufferingIndicator,
                                                          bool compact, bool fullscreen,
                                                          std::function<void()> fullscreenAction,
                                                          std::optional<QMargins> padding = std::nullopt);

// The round spinner of the loading face and the buffering indicator.
class LearningArticleVideoSpinner : public QWidget {
public:
    LearningArticleVideoSpinner(int side, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {_side, _side}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void timerEvent(QTimerEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    int _side;
    int _angle = 0;
    int _timer = 0;
};

// A button of the error face: primary (filled) or secondary (outlined).
class LearningArticleVideoAction : public QAbstractButton {
public:
    LearningArticleVideoAction(const QString& label, bool primary, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }

private:
    bool _primary;
};

class LearningArticleVideoPlayer : public QWidget {
    Q_OBJECT
public:
    enum class Face { idle, loading, error, video, fullscreen };

    LearningArticleVideoPlayer(LearningArticleEmbedData item, bool compact, LearningArticleVideoSourceFunction source,
                               QWidget* parent = nullptr);
    ~LearningArticleVideoPlayer() override;

    // Another address starts over at the idle face; the same one changes nothing.
    void setItem(const LearningArticleEmbedData& item);
    void setCompact(bool compact);
    const LearningArticleEmbedData& item() const { return _item; }

    // The box for an available width (inf: unbounded); its height is 9/16 of its width.
    static QSizeF boxSize(qreal available, bool compact);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QRect boxRect() const;

    Face face() const;
    QWidget* faceWidget() const { return _faceWidget; }
    VideoView* videoView() const;
    std::optional<QString> errorText() const { return _errorText; }
    QString externalAddress() const { return _externalAddress; }
    MpvPlayer* player() const { return _player; }
    bool inFullscreen() const { return _inFullscreen; }
    QString fullscreenTag() const;

    // Starts an attempt (the idle face's click, "重新加载").
    QCoro::Task<void> _load();
    void _openExternally();
    QCoro::Task<void> _openFullscreen();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    bool event(QEvent* e) override;

private:
    void _disposePlayer();
    void rebuild();
    void fail(const QString& text);

    LearningArticleEmbedData _item;
    bool _compact;
    LearningArticleVideoSourceFunction _source;
    MpvPlayer* _player = nullptr;
    bool _started = false;
    bool _loading = false;
    std::optional<QString> _errorText;
    QString _externalAddress;
    int _generation = 0;
    bool _inFullscreen = false;
    mutable QString _fullscreenTag;
    QPointer<QWidget> _faceWidget;
};

// The player of an item, keyed "learning-article-video-" + its address.
QWidget* buildLearningArticleVideoPlayer(const LearningArticleEmbedData& item, bool compact, QWidget* parent);

class LearningArticleVideoFullscreen {
public:
    // Opens the dialog over a black mask, puts the window into full screen after the next
    // frame when it is not already, waits until the dialog closed and then leaves the full
    // screen that it entered.
    static QCoro::Task<void> show(MpvPlayer* controller, QString title, QString tag);
    static QCoro::Task<void> dismiss(QString tag);
};

class LearningArticleVideoFullscreenContent : public QWidget, public WindowListener {
    Q_OBJECT
public:
    LearningArticleVideoFullscreenContent(QString tag, MpvPlayer* controller, QString title, QWidget* parent = nullptr);
    ~LearningArticleVideoFullscreenContent() override;
    VideoView* videoView() const { return _view; }
    // Closes the dialog once; later requests do nothing.
    void _dismiss();
    void onWindowLeaveFullScreen() override { _dismiss(); }
    // The whole window.
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    QString _tag;
    VideoView* _view = nullptr;
    bool _dismissing = false;
};
