#pragma once
// The small shared pieces of the community views: author avatar and badge, icons, the
// load-more footer, the points-unlock badge, placeholder and card, and the image viewer of
// a post's pictures. None of them keeps state between builds.
#include "entity/circle/circle_post_entity.h"
#include "widget/elided_text_view.h"
#include "widget/press_control.h"
#include "widget/svg_asset_widget.h"
#include "widget/user_decoration_views.h"

#include <QLabel>
#include <QHash>
#include <QWidget>
#include <functional>
#include <optional>

class QHBoxLayout;
class QPainter;

// Plain text (never rich: server texts), one pixel size and weight.
QLabel* circleLabel(const QString& text, double px, const QColor& color, QFont::Weight weight = QFont::Normal,
                    QWidget* parent = nullptr);

// The rounded hover background of the community's icon buttons and rows.
std::function<void(QPainter&, const QRect&, bool)> circleHoverPainter(double radius);

// Wrapped text cut after a number of lines with "…", sized by its width in layouts.
class CircleElidedText : public ElidedTextView {
    Q_OBJECT
public:
    CircleElidedText(const QString& text, double px, QFont::Weight weight, QColor color, int maxLines,
                     QWidget* parent = nullptr);
    QString text() const { return _full; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    QString _full;
    int _maxLines;
    // Layouts ask the same few widths again and again; shaping colour emoji is costly.
    mutable QHash<int, int> _heights;
};

// A rounded text button of the community's dialogs: filled (in `fill`, label in the container
// colour, dimmed to 45 % when inactive) or plain (hover background). Clicks reach the action
// only while it is active.
class CircleDialogButton : public PressableWidget {
    Q_OBJECT
public:
    CircleDialogButton(const QString& label, bool filled, std::function<void()> onTap, QWidget* parent = nullptr);
    void setLabel(const QString& label);
    QString label() const { return _label; }
    void setActive(bool active);
    bool isActive() const { return _active; }
    bool canPress() const override { return true; }
    void press() override;
    // The fill of a filled button (the title colour unless set).
    void setFillColor(std::function<QColor()> fill) { _fill = std::move(fill); update(); }
    // Chips: a filled look without dimming and a border when plain.
    void setSelected(bool selected);
    void setBordered(bool bordered) { _bordered = bordered; update(); }
    void setHeight(int height);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    QString _label;
    bool _filled;
    bool _active = true;
    bool _bordered = false;
    bool _hovering = false;
    int _height = 34;
    std::function<void()> _onTap;
    std::function<QColor()> _fill;
};

// With an action a button named by the author's nickname; without, an inert picture.
class CircleAuthorAvatar : public PressableView<AvatarWithFrame> {
    Q_OBJECT
public:
    CircleAuthorAvatar(const std::optional<CircleAuthorEntity>& author, double size,
                       std::function<void()> onTap = {}, double frameScale = 1.18, QWidget* parent = nullptr);
    bool isTappable() const { return static_cast<bool>(_onTap); }
    bool canPress() const override { return isTappable(); }
    void press() override;

protected:
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    std::function<void()> _onTap;
    bool _pressed = false;
};

// The worn badge at 1.7 × the base size; hidden (no space) without a badge picture.
class CircleAuthorBadgeIcon : public QWidget {
    Q_OBJECT
public:
    CircleAuthorBadgeIcon(const std::optional<CircleAuthorEntity>& author, double baseSize,
                          QWidget* parent = nullptr);
    QString badgeUrl() const { return _url; }

private:
    QString _url;
};

class CircleSvgIcon : public SvgAssetWidget {
    Q_OBJECT
public:
    CircleSvgIcon(const QString& assetPath, double size, const QColor& color, QWidget* parent = nullptr);
    QString assetPath() const { return _asset; }

private:
    QString _asset;
};

// The footer of paged lists: enabled exactly when it has an action.
class CircleLoadMoreButton : public PressableWidget {
    Q_OBJECT
public:
    CircleLoadMoreButton(const QString& label, std::function<void()> onTap = {}, QWidget* parent = nullptr);
    QString label() const { return _label; }
    bool isActive() const { return static_cast<bool>(_onTap); }
    bool canPress() const override { return isActive(); }
    void press() override;
    bool isHovering() const { return _hovering; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    QString _label;
    std::function<void()> _onTap;
    bool _hovering = false;
};

class CirclePointsUnlockBadge : public QWidget {
    Q_OBJECT
public:
    CirclePointsUnlockBadge(qint64 price, bool compact, bool unlocked, QWidget* parent = nullptr);
    QString text() const;
    static QString textFor(qint64 price, bool unlocked);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QLabel* _label;
};

class CircleLockedImagePlaceholder : public QWidget {
    Q_OBJECT
public:
    CircleLockedImagePlaceholder(qint64 count, std::optional<double> width, double height,
                                 QWidget* parent = nullptr);
    QString text() const { return _text; }
    // 40 px from a height of 120 on, 32 px below.
    double badgeSize() const { return _large ? 40 : 32; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString _text;
    bool _large;
};

struct CirclePointsUnlockCardTexts {
    QString detail;
    QString button;
    bool active = false;
    bool shortfall = false; // the detail line in the red accent
};

class CirclePointsUnlockCard : public QWidget {
    Q_OBJECT
public:
    CirclePointsUnlockCard(qint64 price, qint64 unlockCount, qint64 balance, bool signedIn, bool unlocking,
                           std::function<void()> onUnlock, QWidget* parent = nullptr);
    static CirclePointsUnlockCardTexts textsFor(qint64 price, qint64 unlockCount, qint64 balance, bool signedIn,
                                                bool unlocking);
    const CirclePointsUnlockCardTexts& texts() const { return _texts; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    CirclePointsUnlockCardTexts _texts;
};

class CircleImagePreviewDialog {
public:
    static constexpr const char* fileNamePrefix = "circle-image";
    static void show(const QList<CirclePostImageEntity>& images, int index);
};
