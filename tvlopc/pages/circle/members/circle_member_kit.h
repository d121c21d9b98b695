#pragma once
// What the member dialogs (profile, member lists, badges, check-in, messages) share: the
// dialog card with its top bar, spinners, the paged-list footer, the small buttons and chips,
// page reading, and the one place where a post opens from them.
#include "data/http/response_entity.h"
#include "entity/circle/circle_post_entity.h"

#include "widget/press_control.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QHBoxLayout;
class QLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class MouseHover;

// How a post detail is asked for from the member dialogs.
struct CirclePostDetailOpening {
    qint64 postId = 0;
    bool scrollToComments = false;
    bool manageMode = false;
    std::function<void(const std::optional<CirclePostEntity>&)> onPostChanged;
    std::function<void()> onChanged;
    std::function<void()> onListChanged;
    std::function<void(const CircleTopicEntity&)> onTopicSelected;
};

class CircleMemberPostDetail {
public:
    static constexpr const char* unavailableText = "帖子详情暂不可用";
    // Opens the post through the current opener (until the detail dialog is wired in, a toast).
    static void open(const CirclePostDetailOpening& opening);
    static std::function<void(const CirclePostDetailOpening&)>& opener();
};

void circleMemberToast(const QString& text);
// Opens the sign-in dialog for a signed-out viewer; true when signed in.
bool circleMemberDemandSignIn();
// A community manager: the signed-in user's communityRole is "1".
bool circleMemberIsManager();

// The page of a status-200 reply whose data is a map, else none.
std::optional<PageEntity> circleMemberPage(const ResponseEntity& reply);

QWidget* circleMemberSpinner(QWidget* parent, int size = 24);
MouseHover* circleMemberIconButton(const QString& name, const QString& label, const QString& icon,
                                   QWidget* parent);
QWidget* circleMemberSeparator(QWidget* parent, bool vertical = false);
// The end of a paged list: a spinner while loading more, "加载更多" while pages remain, else
// "没有更多了" (or nothing when endLine is false).
QWidget* circleMemberFooter(QWidget* parent, bool loadingMore, bool pagesRemain,
                            std::function<void()> loadMore, bool endLine = true);
// Calls `reached` whenever the list is scrolled to within `distance` of its end.
void circleMemberWatchEnd(QScrollArea* scroll, int distance, std::function<void()> reached);
QScrollArea* circleMemberScrollArea(QWidget* parent, QWidget** content, QVBoxLayout** layout);
// Removes every item of the layout, deleting its views.
void circleMemberClear(QLayout* layout);

// A small rounded text button of the member dialogs; a chip is checked while selected.
class CircleMemberButton : public PressableWidget {
    Q_OBJECT
public:
    enum class Look { filled, outlined, danger, chip, chipSelected };
    CircleMemberButton(const QString& label, Look look, std::function<void()> onTap,
                       QWidget* parent = nullptr);
    QString label() const { return _label; }
    Look look() const { return _look; }
    bool isActive() const { return static_cast<bool>(_onTap) && _enabled; }
    void setEnabledAction(bool enabled);
    bool canPress() const override { return true; }
    void press() override;
    void setMinimumContentWidth(int w) {
        _minWidth = w;
        updateGeometry();
    }
    void setButtonHeight(int h) {
        _height = h;
        setFixedHeight(h);
        updateGeometry();
    }
    void setPixelSize(double px) {
        _px = px;
        updateGeometry();
        update();
    }
    // A count badge at the top right ("99+" from 100 on); none at 0.
    void setBadgeCount(qint64 count) {
        _badge = count;
        update();
    }
    QString badgeText() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    QString _label;
    Look _look;
    std::function<void()> _onTap;
    bool _enabled = true;
    bool _hovering = false;
    int _minWidth = 0;
    int _height = 30;
    double _px = 12.5;
    qint64 _badge = 0;
};

// The card of a member dialog: shadow room, a rounded panel, a top bar (icon, title, room for
// more actions, "刷新" when given, "关闭" closing the tag) and a body below a separator.
class CircleMemberDialogFrame : public QWidget {
    Q_OBJECT
public:
    static constexpr int shadowRoom = 16;
    struct Size {
        int width;
        double widthShare;
        std::optional<int> height; // none: as tall as the window share
        double heightShare;
    };
    CircleMemberDialogFrame(const QString& tag, const QString& icon, const QColor& iconColor,
                            const QString& title, Size size, std::function<void()> onRefresh);
    QString tag() const { return _tag; }
    QHBoxLayout* actions() const { return _actions; }
    QVBoxLayout* body() const { return _body; }
    QWidget* card() const { return _card; }
    QLabel* titleLabel() const { return _title; }
    QSize sizeHint() const override;
    // The card takes its share of the window, whatever its content would wrap to.
    bool hasHeightForWidth() const override { return false; }

private:
    QString _tag;
    Size _size;
    QWidget* _card = nullptr;
    QLabel* _title = nullptr;
    QHBoxLayout* _actions = nullptr;
    QVBoxLayout* _body = nullptr;
};
