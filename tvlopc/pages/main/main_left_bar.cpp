/*
 * Draws the main page's side column and reports clicks on it through three std::function members,
 * without acting on them itself. The constructor builds the user card, one view per item of
 * entries() and the button row; refreshUser() and setCurrentTab() then fill in account data and
 * colours. _currentTab is shared: setCurrentTab() writes it and the entry painters read it at
 * paint time. heightFor() and fitToHeight() pick gaps and entry height between two sizes, on a
 * resize and after refreshUser(), since hiding the badge changes the height needed.
 */
#include "pages/main/main_left_bar.h"

#include "data/account/account.h"
#include "utils/theme_util.h"
#include "widget/mouse_hover.h"
#include "widget/svg_asset_widget.h"
#include "widget/user_decoration_views.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QSpacerItem>

#include <algorithm>
#include <cmath>
#include <QVBoxLayout>

namespace {
// The top byte is alpha, so the colour is opaque. It is used in light and dark mode alike.
const QColor kMarked = QColor::fromRgba(0xFF3A69B6);
}  // namespace

// The position in this list is the index that onEntryClicked reports, while tabIndex names the
// page in the main page's stack. The two differ: position 5 has tabIndex 1. MainPage::clickEntry
// tells the two web entries apart by position, so reordering here also needs a change there.
const QList<MainLeftBarEntry>& MainLeftBar::entries() {
    static const QList<MainLeftBarEntry> list = {
        {QStringLiteral("码字台"), QStringLiteral("assets/svgs/bookshelf.svg"), 0},
        {QStringLiteral("拼字房间"), QStringLiteral("assets/svgs/spelling.svg"), 2},
        {QStringLiteral("网文社区"), QStringLiteral("assets/svgs/wechat_timeline.svg"), 3},
        {QStringLiteral("学习成长"), QStringLiteral("assets/svgs/learning.svg"), 4},
        {QStringLiteral("青年之家"), QStringLiteral("assets/svgs/youth_home.svg"), 5},
        {QStringLiteral("数据统计"), QStringLiteral("assets/svgs/statistic.svg"), 1},
        {QStringLiteral("行业资讯"), QStringLiteral("assets/svgs/news.svg"), -1},
        {QStringLiteral("作家交流群"), QStringLiteral("assets/svgs/qq_fill.svg"), -1},
    };
    return list;
}

MainLeftBar::MainLeftBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("MainLeftBar"));
    setFixedWidth(barWidth);
    auto* column = new QVBoxLayout(this);
    _column = column;
    // These margins and the spacing, like the 24 of _cardGap and the 44 of the entries' height,
    // repeat fullMetrics. _metrics starts as fullMetrics and fitToHeight() returns early when its
    // result equals _metrics, so a number changed here alone would stay in force at full height.
    column->setContentsMargins(12, 40, 12, 24);
    column->setSpacing(6);

    auto* avatarHover = new MouseHover();
    avatarHover->setObjectName(QStringLiteral("userAvatar"));
    avatarHover->setAccessibleName(QStringLiteral("个人信息"));
    auto* avatarLayout = new QVBoxLayout(avatarHover);
    avatarLayout->setContentsMargins(0, 0, 0, 0);
    auto* avatar = new UserAvatarWithFrame(QString(), 65, 1.22);
    avatarLayout->addWidget(avatar);
    avatarHover->setCursor(Qt::PointingHandCursor);
    // The member is read at click time, so the owner can assign it after construction. Calling an
    // empty std::function would throw, hence the test.
    avatarHover->setOnTap([this](QWidget*, QPoint) {
        if (onAvatarClicked) {
            onAvatarClicked();
        }
    });
    _avatar = avatar;
    _avatarHover = avatarHover;
    column->addWidget(avatarHover, 0, Qt::AlignHCenter);

    _nickname = new UserNickname(QString());
    _nickname->setObjectName(QStringLiteral("userNickname"));
    _nickname->setAlignment(Qt::AlignCenter);
    _nickname->setFixedWidth(barWidth - 24);
    column->addWidget(_nickname, 0, Qt::AlignHCenter);
    _badge = new UserBadgeWidget(18);
    _badge->setObjectName(QStringLiteral("userBadge"));
    column->addWidget(_badge, 0, Qt::AlignHCenter);
    // The layout owns the spacer; the pointer is kept because fitToHeight() resizes it later.
    _cardGap = new QSpacerItem(0, 24, QSizePolicy::Minimum, QSizePolicy::Fixed);
    column->addSpacerItem(_cardGap);

    // buildEntry() appends to _entryViews, so calling it in list order is what makes view i belong
    // to entries()[i] in setCurrentTab().
    for (int i = 0; i < entries().size(); ++i) {
        column->addWidget(buildEntry(i));
    }
    column->addStretch(1);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(18);
    buttons->addStretch();
    // The order is a contract: the position goes to onButtonClicked, picks the accessible name in
    // buildButton() and puts the red dot on button 2.
    const QStringList icons = {
        QStringLiteral("assets/svgs/phone.svg"), QStringLiteral("assets/svgs/question_mark.svg"),
        QStringLiteral("assets/svgs/notice.svg"), QStringLiteral("assets/svgs/settings_stroke.svg")};
    for (int i = 0; i < icons.size(); ++i) {
        buttons->addWidget(buildButton(i, icons[i]));
    }
    buttons->addStretch();
    column->addLayout(buttons);
    _buttonRow = buttons;
    // Has to follow the assignments of _column, _cardGap and _buttonRow, because it ends in
    // fitToHeight().
    refreshUser();
    setCurrentTab(0);
    // The entries' icons and labels hold their colour: a theme switch paints them anew.
    QObject::connect(&ThemeUtil::notifier(), &ThemeNotifier::themeChanged, this,
                     [this] { setCurrentTab(_currentTab); });
}

QWidget* MainLeftBar::buildEntry(int index) {
    const MainLeftBarEntry entry = entries()[index];
    auto* hover = new MouseHover();
    hover->setObjectName(QStringLiteral("leftBarEntry%1").arg(index));
    // The bar's width less the 12 pixel margin on either side: 210 - 24 = 186.
    hover->setFixedSize(barWidth - 24, 44);
    hover->setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(hover);
    row->setContentsMargins(28, 0, 12, 0);
    row->setSpacing(12);
    auto* icon = new SvgAssetWidget(entry.icon, 20, ThemeUtil::titleColor());
    icon->setObjectName(QStringLiteral("icon"));
    auto* label = new QLabel(entry.label);
    label->setObjectName(QStringLiteral("label"));
    QFont f = label->font();
    f.setPixelSize(15);
    label->setFont(f);
    row->addWidget(icon);
    row->addWidget(label, 1);
    hover->setPainter([this, index](QPainter& p, const QRect& rect, bool hovering) {
        const MainLeftBarEntry& e = entries()[index];
        // Web entries carry -1; the first test keeps them unmarked even if _currentTab were -1.
        const bool marked = e.tabIndex >= 0 && e.tabIndex == _currentTab;
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect), 8, 8);
        if (marked) {
            QLinearGradient g(rect.topLeft(), rect.topRight());
            const bool dark = ThemeUtil::isDarkMode();
            // Alpha 0xCC is 204 of 255, so in dark mode the same gradient lets 20% of the
            // background through.
            g.setColorAt(0, QColor::fromRgba(dark ? 0xCCA1C4FD : 0xFFA1C4FD));
            g.setColorAt(1, QColor::fromRgba(dark ? 0xCCC2E9FB : 0xFFC2E9FB));
            p.fillPath(path, g);
        } else if (hovering) {
            p.fillPath(path, ThemeUtil::containerColor());
        }
    });
    hover->setOnTap([this, index](QWidget*, QPoint) {
        if (onEntryClicked) {
            onEntryClicked(index);
        }
    });
    // An entry that shows a page is a tab, selected while its page is the one shown.
    if (entry.tabIndex >= 0) hover->setAccessibleRole(QAccessible::PageTab);
    _entryViews.append(hover);
    return hover;
}

QWidget* MainLeftBar::buildButton(int index, const QString& iconPath) {
    auto* hover = new MouseHover();
    hover->setObjectName(QStringLiteral("leftBarButton%1").arg(index));
    // Icons without labels: named by what they open.
    static const char* const names[] = {"官方网站", "帮助中心", "活动公告", "设置"};
    if (index >= 0 && index < int(std::size(names))) hover->setAccessibleName(QString::fromUtf8(names[index]));
    hover->setFixedSize(28, 28);
    hover->setCursor(Qt::PointingHandCursor);
    auto* layout = new QVBoxLayout(hover);
    layout->setContentsMargins(3, 3, 3, 3);
    auto* icon = new SvgAssetWidget(iconPath, 22, ThemeUtil::titleColor());
    layout->addWidget(icon);
    QPointer<SvgAssetWidget> iconPtr = icon;
    hover->setPainter([iconPtr](QPainter&, const QRect&, bool hovering) {
        if (iconPtr) {
            QColor c = hovering ? ThemeUtil::accentColor() : ThemeUtil::titleColor();
            // Painting runs often, so the colour is set only when it differs. As the title colour
            // is read anew here, a theme switch reaches these icons with their next paint.
            if (iconPtr->color() != c) {
                iconPtr->setColor(c);
            }
        }
    });
    // The dot is a child of the button but not in its layout, so move() places it over the icon's
    // upper right corner. It stays hidden until setNoticeDot(true).
    if (index == 2) {
        auto* dot = new RedDotWidget(6, hover);
        dot->setObjectName(QStringLiteral("noticeRedDot"));
        dot->move(20, 2);
        dot->setVisible(false);
        _dot = dot;
    }
    hover->setOnTap([this, index](QWidget*, QPoint) {
        if (onButtonClicked) {
            onButtonClicked(index);
        }
    });
    return hover;
}

// There is no early return for an unchanged tab: the theme handler calls this with the current one
// to recolour everything. Icon and label are found by the object names given in buildEntry(), so a
// renamed one would silently keep its old colour.
void MainLeftBar::setCurrentTab(int tab) {
    _currentTab = tab;
    for (int i = 0; i < _entryViews.size(); ++i) {
        MouseHover* view = _entryViews[i];
        if (!view) {
            continue;
        }
        const MainLeftBarEntry& e = entries()[i];
        const bool marked = e.tabIndex >= 0 && e.tabIndex == tab;
        if (e.tabIndex >= 0) view->setAccessibleChecked(marked);
        const QColor color = marked ? kMarked : ThemeUtil::titleColor();
        if (auto* icon = view->findChild<SvgAssetWidget*>(QStringLiteral("icon"))) {
            icon->setColor(color);
        }
        if (auto* label = view->findChild<QLabel*>(QStringLiteral("label"))) {
            QPalette p = label->palette();
            p.setColor(QPalette::WindowText, color);
            label->setPalette(p);
        }
        // The background gradient is not stored anywhere; the repaint makes the painter compare
        // with the new _currentTab.
        view->update();
    }
}

void MainLeftBar::setNoticeDot(bool shown) {
    _noticeDot = shown;
    if (_dot) {
        _dot->setVisible(shown);
    }
}

void MainLeftBar::refreshUser() {
    const auto& user = Account::instance().user();
    // Both parts matter: user is dereferenced below, so a login without user data is shown as
    // signed out. A signed-in user without a nick gets an empty name, not the offline text.
    const bool signedIn = Account::instance().isLogin() && user;
    const QString nick = signedIn ? user->nick.value_or(QString()) : QStringLiteral("单机模式·未登录");
    if (_nickname) {
        _nickname->setNickname(nick);
    }
    if (_avatar) {
        _avatar->refresh(signedIn ? user->avatar.value_or(QString()) : QString());
    }
    if (_badge) {
        _badge->refresh();
        _badge->setVisible(signedIn);
    }
    fitToHeight();
}

// With the badge shown there are 3 card rows, 8 entries and the button row, so 12 rows and 11
// gaps. Full size then needs 40 + 24 + 24 + 8 * 44 + 11 * 6 + 16 = 522 plus the card's and
// buttons' own heights; compact size needs 376 plus the same. A hidden card row costs neither
// height nor gap.
int MainLeftBar::heightFor(const Metrics& m) const {
    int fixed = 0;
    int shown = 0;
    for (QWidget* w : {static_cast<QWidget*>(_avatarHover), static_cast<QWidget*>(_nickname.data()),
                       static_cast<QWidget*>(_badge.data())}) {
        if (w && !w->isHidden()) {
            fixed += std::max(w->minimumSizeHint().height(), w->sizeHint().height());
            ++shown;
        }
    }
    fixed += _buttonRow ? _buttonRow->sizeHint().height() : 0;
    shown += 1 + int(_entryViews.size());
    // The flexible space keeps at least this much between the last entry and the buttons.
    constexpr int leastFlexibleSpace = 16;
    return m.top + m.bottom + m.cardGap + fixed + int(_entryViews.size()) * m.entryHeight + (shown - 1) * m.spacing +
           leastFlexibleSpace;
}

void MainLeftBar::fitToHeight() {
    if (!_column) {
        return;
    }
    // Under a small screen's window the card, the eight entries and the buttons would not fit
    // at their full size and the layout would push them over one another: the gaps and the
    // entries shrink, in step, until the column fits (or reaches its compact size).
    const Metrics& full = fullMetrics;
    const Metrics& compact = compactMetrics;
    const int need = heightFor(full);
    const int least = heightFor(compact);
    // Here t is 0 for full size and 1 for compact. With need 700, least 554 and a height of 627, t
    // is 73 / 146 = 0.5, giving margins 34 and 18, spacing 4, card gap 17 and entries 40 high. The
    // need <= least case keeps the division from a zero divisor.
    const double t = need <= height() ? 0.0 : need <= least ? 1.0
                                                            : std::clamp(double(need - height()) / (need - least), 0.0, 1.0);
    auto mix = [t](int a, int b) { return int(std::lround(a + (b - a) * t)); };
    const Metrics m{mix(full.top, compact.top), mix(full.bottom, compact.bottom), mix(full.spacing, compact.spacing),
                    mix(full.cardGap, compact.cardGap), mix(full.entryHeight, compact.entryHeight)};
    if (m == _metrics) {
        return;
    }
    _metrics = m;
    _column->setContentsMargins(12, m.top, 12, m.bottom);
    _column->setSpacing(m.spacing);
    _cardGap->changeSize(0, m.cardGap, QSizePolicy::Minimum, QSizePolicy::Fixed);
    for (const QPointer<MouseHover>& entry : std::as_const(_entryViews)) {
        if (entry) {
            entry->setFixedHeight(m.entryHeight);
        }
    }
    // A spacer changed after it was added to a layout takes effect only once the layout is
    // invalidated.
    _column->invalidate();
}

// A resizable scroll area does not shrink its widget below this hint, so at smaller heights the
// bar scrolls at its compact size.
QSize MainLeftBar::minimumSizeHint() const {
    return {barWidth, heightFor(compactMetrics)};
}

void MainLeftBar::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    fitToHeight();
}

QString MainLeftBar::nicknameText() const {
    return _nickname ? _nickname->fullText() : QString();
}

UserAvatarWithFrame* MainLeftBar::avatarView() const { return _avatar; }

UserBadgeWidget* MainLeftBar::badgeView() const { return _badge; }
