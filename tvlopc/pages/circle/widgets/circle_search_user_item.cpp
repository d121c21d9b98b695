/*
 * Builds one member row from a record, once, in the constructor: static helpers turn the optional
 * fields into texts, and a private button class shows the follow state. Row and button each carry
 * their own callback, and the button accepts its mouse events so that a tap on it does not also
 * open the member. Nothing here updates the texts or the pending state afterwards, so a changed
 * relation needs a new row.
 */
#include "pages/circle/widgets/circle_search_user_item.h"

#include "pages/circle/widgets/circle_small_views.h"
#include "pages/circle/widgets/circle_style.h"
#include "pages/learning/widgets/learning_style.h"
#include "utils/theme_util.h"
#include "widget/user_decoration_views.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

// The fallback covers a missing nickname only; one that is present but empty stays empty.
QString circleNickOf(const CircleAuthorEntity& user) { return user.nick.value_or(QStringLiteral("用户")); }

// The follow button: outlined while the member is followed, filled otherwise; taps are
// ignored while a request runs, and the look of the relation before it stays.
class CircleFollowButton : public PressableWidget {
public:
    // The parent must not be null, because its circleNick property is read here for the accessible
    // name. The members are used below instead of the parameters, which have been moved from.
    CircleFollowButton(QString text, bool outlined, bool pending, std::function<void()> onFollow, QWidget* parent)
        : PressableWidget(parent), _text(std::move(text)), _outlined(outlined), _pending(pending),
          _onFollow(std::move(onFollow)) {
        setObjectName(QStringLiteral("followButton"));
        QFont f = font();
        f.setPixelSize(12);
        f.setWeight(QFont::Medium);
        setFont(f);
        setFixedHeight(30);
        // The text gets 28 pixels of room, but the button is never narrower than 72: a 40 pixel
        // text gives 68 and so 72, a 50 pixel text gives 78. sizeHint() returns this minimum, and
        // the fixed size policy holds the layout to it.
        setMinimumWidth(std::max(72, QFontMetrics(f).horizontalAdvance(_text) + 28));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setCursor(pending ? Qt::ArrowCursor : Qt::PointingHandCursor);
        // Not disabled while pending: a disabled button would pass its taps to the row.
        setAccessibleName(_text + QLatin1Char(' ') + parent->property("circleNick").toString());
        setActionDisabled(pending || !_onFollow);
        PressControl::updateFocusPolicy(this, true);
    }
    // Answers true even while a request runs or no callback was given, so press() has to make
    // those checks itself.
    bool canPress() const override { return true; }
    void press() override {
        if (!_pending && _onFollow) {
            // The callback may lead to the list being rebuilt and this button deleted. Running a
            // local copy keeps the closure alive until it returns, and no member is touched after
            // the call.
            const auto follow = _onFollow;
            follow();
        }
    }
    QString text() const { return _text; }
    bool isOutlined() const { return _outlined; }
    QSize sizeHint() const override { return {minimumWidth(), 30}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half pixel inset centres the one pixel outline on whole pixels, so it stays crisp
        // and is not cut off at the edge. A radius of 15 on a height of 30 gives fully round ends.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 15, 15);
        const bool hover = underMouse() && !_pending;
        if (_outlined) {
            p.fillPath(path, hover ? LearningStyle::hoverColor() : ThemeUtil::containerColor());
            p.setPen(QPen(CircleStyle::borderColor(), 1));
            p.drawPath(path);
            p.setPen(CircleStyle::secondaryTextColor());
        } else {
            p.fillPath(path, hover ? LearningStyle::primaryActionHoverColor() : ThemeUtil::titleColor());
            p.setPen(ThemeUtil::containerColor());
        }
        p.drawText(rect(), Qt::AlignCenter, _text);
    }
    // Painting reads underMouse(), so entering and leaving have to ask for a repaint or the hover
    // colour would lag behind.
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }
    // Accepting the press keeps it from the row and makes this button receive the matching release
    // as well.
    void mousePressEvent(QMouseEvent* e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent* e) override {
        e->accept();
        // Releasing outside the button cancels the tap, as does any button but the left.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) press();
    }

private:
    QString _text;
    bool _outlined;
    bool _pending;
    std::function<void()> _onFollow;
};

} // namespace

bool CircleSearchUserItem::isManager(const CircleAuthorEntity& user) {
    // A missing role becomes an empty string, which matches none of the three values. The
    // comparison is exact and case-sensitive, so "Admin" does not count.
    const QString role = user.communityRole.value_or(QString());
    return role == QLatin1String("1") || role == QLatin1String("manager") || role == QLatin1String("admin");
}

QString CircleSearchUserItem::_userMeta(const CircleAuthorEntity& user) {
    QStringList parts;
    parts << QStringLiteral("ID ") + (user.id ? QString::number(*user.id) : QStringLiteral("-"));
    const QString region = user.provinceCity.value_or(QString()).trimmed();
    if (!region.isEmpty()) {
        // "上海-浦东" becomes "上海 浦东". The second trim removes the space that a dash at either end
        // leaves behind: "上海-" ends up as "上海". The replacement works on a copy because region is
        // const.
        parts << QString(region).replace(QLatin1Char('-'), QLatin1Char(' ')).trimmed();
    }
    // Mutual following is tested first and hides the weaker fact, so a member with both flags set
    // gets one part, not two. With neither flag set the part is left out.
    if (user.friend_ == true) {
        parts << QStringLiteral("互相关注");
    } else if (user.followsMe == true) {
        parts << QStringLiteral("关注了你");
    }
    const QString bio = user.bio.value_or(QString()).trimmed();
    if (!bio.isEmpty()) {
        parts << bio;
    }
    return parts.join(QStringLiteral(" · "));
}

// The order of the tests decides the label. The user's own row comes first, even when pending; a
// running request then hides any relation. After that, a member who follows the user but is not
// followed back gives "回关", while followedByMe together with followsMe, but without friend_, gives
// "已关注".
QString CircleSearchUserItem::followText(const CircleAuthorEntity& user, bool pending) {
    if (user.self == true) {
        return {};
    }
    if (pending) {
        return QStringLiteral("处理中");
    }
    if (user.friend_ == true) {
        return QStringLiteral("互关");
    }
    if (user.followedByMe == true) {
        return QStringLiteral("已关注");
    }
    if (user.followsMe == true) {
        return QStringLiteral("回关");
    }
    return QStringLiteral("关注");
}

// The row itself stores only the tap callback; the record is read during construction.
CircleSearchUserItem::CircleSearchUserItem(const CircleAuthorEntity& user, bool pending, std::function<void()> onTap,
                                           std::function<void()> onFollow, QWidget* parent)
    : PressableWidget(parent), _onTap(std::move(onTap)) {
    setObjectName(QStringLiteral("circleSearchUserItem"));
    // Tests the member, since the parameter was emptied by the move above.
    PressControl::updateFocusPolicy(this, static_cast<bool>(_onTap));
    const QString nick = circleNickOf(user);
    // Has to be set before the follow button is created below, as the button's constructor reads
    // it from its parent.
    setProperty("circleNick", nick);
    setAccessibleName(QStringLiteral("用户 ") + nick + QStringLiteral("，ID ") +
                      (user.id ? QString::number(*user.id) : QString()));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    row->addWidget(new CircleAuthorAvatar(user, 40, {}, 1.18, this));

    auto* column = new QVBoxLayout();
    column->setSpacing(4);
    auto* first = new QHBoxLayout();
    first->setSpacing(4);
    QFont nickFont = font();
    nickFont.setPixelSize(14);
    nickFont.setWeight(QFont::DemiBold);
    auto* nickname = new UserNickname(nick, QString(), nickFont, std::nullopt, this);
    nickname->setObjectName(QStringLiteral("userNick"));
    nickname->setColor(ThemeUtil::titleColor());
    first->addWidget(nickname);
    first->addWidget(new CircleAuthorBadgeIcon(user, 14, this));
    if (isManager(user)) {
        const QColor accent = CircleStyle::accentColor();
        QLabel* tag = circleLabel(QStringLiteral("管理"), 10, accent, QFont::Medium, this);
        tag->setObjectName(QStringLiteral("roleTag"));
        tag->setContentsMargins(5, 1, 5, 1);
        // The selector matches by object name, so the name set above and the one in the rule must
        // stay the same; it also keeps the style to this label.
        tag->setStyleSheet(QStringLiteral("QLabel#roleTag { background: rgba(0,153,255,0.12); border-radius: 5px; }"));
        first->addWidget(tag);
    }
    // The stretch takes the spare width, keeping badge and tag next to the nickname instead of
    // spread across the row.
    first->addStretch(1);
    column->addLayout(first);
    auto* meta = new CircleElidedText(_userMeta(user), 12, QFont::Normal, CircleStyle::secondaryTextColor(), 1, this);
    meta->setObjectName(QStringLiteral("userMeta"));
    column->addWidget(meta);
    // A stretch of 1 gives the text column all the width left by the avatar and the control at the
    // end.
    row->addLayout(column, 1);

    if (user.self == true) {
        QLabel* own = circleLabel(QStringLiteral("自己"), 12, ThemeUtil::placeholderColor(), QFont::Normal, this);
        own->setObjectName(QStringLiteral("selfLabel"));
        own->setAlignment(Qt::AlignCenter);
        // Equal to the button's minimum width, so the user's own row lines up with the others.
        own->setFixedWidth(72);
        row->addWidget(own);
    } else {
        // The outline follows followedByMe and not pending, so while a request runs the label
        // reads "处理中" but the previous look remains. The follow callback is handed on only in this
        // branch; for the user's own row it is dropped.
        row->addWidget(new CircleFollowButton(followText(user, pending), user.followedByMe == true, pending,
                                              std::move(onFollow), this));
    }
}

void CircleSearchUserItem::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    CircleStyle::paintBox(p, QRectF(rect()), _hovering ? LearningStyle::hoverColor() : ThemeUtil::pageBgColor(), 8);
}

void CircleSearchUserItem::enterEvent(QEnterEvent*) {
    _hovering = true;
    update();
}

// Qt sends no leave event when the pointer moves onto a child widget, so the row stays highlighted
// while the pointer is over the follow button.
void CircleSearchUserItem::leaveEvent(QEvent*) {
    _hovering = false;
    update();
}

// Acts on release inside the row, so dragging out before letting go cancels the tap.
void CircleSearchUserItem::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) press();
}

// Checks the callback itself because the release handler calls it without asking canPress(). The
// local copy serves the same end as in the follow button: the tap may cause this row to be deleted
// while the closure is still running.
void CircleSearchUserItem::press() {
    if (_onTap) {
        const auto tap = _onTap;
        tap();
    }
}
