/*
 * Builds and drives the community page: a top bar, a filter bar, an optional topic banner, a paged
 * post feed and a column of side cards. A tap, event or account change writes the page's state
 * (tab, topic, keyword, lists, busy flags), then calls rebuild(), which redraws the sections from
 * that state. Loaders are coroutines: each sends a request, checks after the await that the page
 * still exists and the reply is still wanted, stores it and rebuilds again. Request counters and
 * account predicates keep late replies out. Long posts are parsed and cut on a worker thread;
 * widgets stay on the UI thread.
 */
#include "pages/circle/circle_page.h"

#include "data/account/account.h"
#include "data/http/http.h"
#include "event/events.h"
#include "pages/circle/utils/circle_feed_util.h"
#include "pages/circle/utils/circle_post_action_util.h"
#include "pages/circle/widgets/circle_keyed_column.h"
#include "pages/circle/widgets/circle_post_list_item.h"
#include "utils/string_util.h"
#include "pages/circle/widgets/circle_search_dialog.h"
#include "pages/circle/widgets/circle_small_views.h"
#include "pages/circle/widgets/circle_style.h"
#include "pages/circle/widgets/circle_topic_dialog.h"
#include "pages/learning/widgets/learning_style.h"
#include "pages/main/login_dialog.h"
#include "services/community/circle_feed_preferences.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/account_refresh.h"
#include "widget/app_hud.h"
#include "widget/choice_group.h"
#include "widget/mouse_hover.h"
#include "widget/press_control.h"
#include "widget/small_views.h"
#include "widget/svg_asset_widget.h"

#include <QFuture>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace {

void cpgToast(const QString& text) { ErrorZone::spawn(HUDUtil::showToast(text)); }

// Takes fractional sizes but sets whole pixels, because setPixelSize accepts an int: 12.5 becomes
// 13, 13.5 becomes 14 and 10.5 becomes 11. Code that measures a text must ask for the same size
// and weight as the code that paints it, or the fixed widths computed here no longer fit.
QFont cpgFont(const QFont& base, double px, QFont::Weight weight = QFont::Normal) {
    QFont f = base;
    f.setPixelSize(qRound(px));
    f.setWeight(weight);
    return f;
}

HudSpinner* cpgSpinner(int size, QWidget* parent) {
    HudSpinnerStyle style;
    style.size = size;
    style.track = [] { return QColor(0, 0, 0, 0); };
    style.arc = [] { return CircleStyle::accentColor(); };
    return new HudSpinner(parent, style);
}

// Moves the child into a new box that centres it, so the child may be created without a parent. A
// height of zero or less leaves the box free to size itself; the feed footer passes 44 or 46 to
// reserve a fixed strip.
QWidget* cpgCentred(QWidget* child, int height, QWidget* parent) {
    auto* box = new QWidget(parent);
    if (height > 0) {
        box->setFixedHeight(height);
    }
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    child->setParent(box);
    layout->addWidget(child, 0, Qt::AlignCenter);
    return box;
}

// A bordered community panel (shadow in the light theme) holding a layout.
class CpgPanel : public QWidget {
public:
    // Without a fill the panel is drawn by CircleStyle::paintPanel with the container colour and a
    // radius of 8; the border and radius arguments are read only when a fill is given. Both
    // colours are functions called at each paint, so a colour looked up inside them follows the
    // theme at the next repaint.
    explicit CpgPanel(QWidget* parent, std::function<QColor()> fill = {}, std::function<QColor()> border = {},
                      double radius = 8)
        : QWidget(parent), _fill(std::move(fill)), _border(std::move(border)), _radius(radius) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half a pixel is taken off each side because a pen of width 1 is centred on the path. On
        // whole coordinates the antialiased line would spread over two pixel rows and its outer
        // half would fall outside the widget.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        if (_fill) {
            p.setPen(QPen(_border ? _border() : CircleStyle::borderColor(), 1));
            p.setBrush(_fill());
            p.drawRoundedRect(r, _radius, _radius);
            return;
        }
        CircleStyle::paintPanel(p, r, ThemeUtil::containerColor(), 8);
    }

private:
    std::function<QColor()> _fill;
    std::function<QColor()> _border;
    double _radius;
};

// A toolbar button: icon and label (the label hides in the compact bar), 36 high.
class CpgToolbarButton : public MouseHover {
public:
    CpgToolbarButton(const QString& icon, const QString& label, bool primary, std::function<void()> action,
                     QWidget* parent)
        : MouseHover(parent), _icon(icon), _label(label), _primary(primary) {
        setObjectName(QStringLiteral("circleToolbarButton"));
        setAccessibleName(label);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(36);
        setOnTap([action = std::move(action)](QWidget*, QPoint) {
            if (action) {
                action();
            }
        });
        setPainter([this](QPainter& p, const QRect& r, bool hovering) { paintButton(p, r, hovering); });
        setShowLabel(true);
    }
    QString label() const { return _label; }
    bool showsLabel() const { return _showLabel; }
    // Switches between the wide and the compact form. The label's width comes from the same 13
    // pixel medium font that paintButton uses, so the two have to change together.
    void setShowLabel(bool show) {
        _showLabel = show;
        const int text = QFontMetrics(cpgFont(font(), 13, QFont::Medium)).horizontalAdvance(_label);
        // The sum is left padding, icon, gap, text and right padding. A label 52 wide gives 12 +
        // 18 + 6 + 52 + 14 = 102; paintButton then starts the text at 12 + 18 + 6 = 36 and has 66
        // left, the text plus its right padding. Without the label the button is a 36 square with
        // the icon at (36 - 18) / 2 = 9.
        setFixedWidth(show ? 12 + 18 + 6 + text + 14 : 36);
        update();
    }

private:
    void paintButton(QPainter& p, const QRect& r, bool hovering) {
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5);
        QColor content;
        if (_primary) {
            p.setPen(Qt::NoPen);
            p.setBrush(hovering ? LearningStyle::primaryActionHoverColor() : ThemeUtil::titleColor());
            content = ThemeUtil::containerColor();
        } else {
            p.setPen(QPen(CircleStyle::borderColor(), 1));
            p.setBrush(hovering ? LearningStyle::hoverColor() : ThemeUtil::pageBgColor());
            content = ThemeUtil::titleColor();
        }
        p.drawRoundedRect(box, 8, 8);
        const double dpr = devicePixelRatioF();
        const QRectF iconBox(_showLabel ? 12 : (r.width() - 18) / 2.0, (r.height() - 18) / 2.0, 18, 18);
        p.drawImage(iconBox, SvgAssetWidget::render(_icon, QSizeF(18, 18), content, dpr));
        if (_showLabel) {
            p.setFont(cpgFont(font(), 13, QFont::Medium));
            p.setPen(content);
            p.drawText(QRectF(iconBox.right() + 6, 0, r.width() - iconBox.right() - 6, r.height()),
                       Qt::AlignLeft | Qt::AlignVCenter, _label);
        }
    }

    QString _icon;
    QString _label;
    bool _primary;
    bool _showLabel = true;
};

// The unread count: a red pill over a button's top right corner, 5 beyond each edge.
class CpgBadge : public QLabel {
public:
    // The badge must be a sibling of the button, not its child: place() uses the button's
    // geometry, which is in the coordinates of the common parent, and a child would be clipped at
    // the button's edges. The event filter makes the badge follow when the layout moves the button
    // or the compact mode resizes it.
    CpgBadge(QWidget* button, QWidget* parent) : QLabel(parent), _button(button) {
        setObjectName(QStringLiteral("unreadBadge"));
        setAlignment(Qt::AlignCenter);
        setFont(cpgFont(font(), 10.5, QFont::DemiBold));
        setFixedHeight(17);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        button->installEventFilter(this);
        hide();
    }
    void setCount(const QString& text) {
        setText(text);
        // The minimum width equals the fixed height of 17, so one digit sits in a circle (the
        // corner radius is 8.5), and longer text such as "99+" widens it to a pill with 5 on each
        // side. An empty text hides the badge. The width has to be set before place(), which
        // aligns the right edge from it.
        setFixedWidth(std::max(17, fontMetrics().horizontalAdvance(text) + 10));
        setVisible(!text.isEmpty());
        place();
        raise();
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Move || e->type() == QEvent::Resize) {
            place();
        }
        // Returning false lets the button still receive the event; the badge only observes it.
        return false;
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(CircleStyle::redAccent());
        p.drawRoundedRect(QRectF(rect()), 8.5, 8.5);
        p.setPen(Qt::white);
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    void place() {
        if (!_button) {
            return;
        }
        const QRect g = _button->geometry();
        // QRect::right() is the last pixel inside the rectangle, hence the + 1. For a button at x
        // 600 and 36 wide, right() is 635; a badge 17 wide goes to 635 + 1 + 5 - 17 = 624 and ends
        // at 641, which is 5 past the button's edge at 636.
        move(g.right() + 1 + 5 - width(), g.top() - 5);
    }
    QPointer<QWidget> _button;
};

// A pill chip of the filter bar.
class CpgChip : public MouseHover {
public:
    CpgChip(const QString& label, std::function<void()> action, QWidget* parent) : MouseHover(parent), _label(label) {
        setObjectName(QStringLiteral("circleTabChip"));
        setAccessibleName(label);
        setCursor(Qt::PointingHandCursor);
        // The size is fixed once from the DemiBold metrics plus 32 of padding. Selecting a chip
        // changes the painted weight but not its width, so its neighbours do not shift. The action
        // is called without a test, so it must not be empty.
        setFixedSize(QFontMetrics(cpgFont(font(), 13, QFont::DemiBold)).horizontalAdvance(label) + 32, 32);
        setOnTap([action = std::move(action)](QWidget*, QPoint) { action(); });
        setPainter([this](QPainter& p, const QRect& r, bool hovering) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(_selected ? ThemeUtil::titleColor() : hovering ? LearningStyle::hoverColor() : ThemeUtil::pageBgColor());
            p.drawRoundedRect(QRectF(r), 16, 16);
            p.setFont(cpgFont(font(), 13, _selected ? QFont::Bold : QFont::Normal));
            p.setPen(_selected ? ThemeUtil::containerColor() : ThemeUtil::titleColor());
            p.drawText(r, Qt::AlignCenter, _label);
        });
    }
    void setSelected(bool selected) {
        _selected = selected;
        setAccessibleChecked(selected);
        update();
    }
    bool isSelected() const { return _selected; }

private:
    QString _label;
    bool _selected = false;
};

// Small text in the secondary colour, the accent under the pointer.
MouseHover* cpgTextAction(const QString& name, const QString& label, std::function<void()> action, QWidget* parent) {
    // The hit area is the text width plus 8 by 22 high, measured once with the font that the
    // painter captures. Unlike cpgWideButton, the action is called unconditionally, so callers
    // have to pass one that is set.
    auto* button = new MouseHover(parent);
    button->setObjectName(name);
    button->setAccessibleName(label);
    button->setCursor(Qt::PointingHandCursor);
    const QFont f = cpgFont(button->font(), 12.5);
    button->setFixedSize(QFontMetrics(f).horizontalAdvance(label) + 8, 22);
    button->setOnTap([action = std::move(action)](QWidget*, QPoint) { action(); });
    button->setPainter([label, f](QPainter& p, const QRect& r, bool hovering) {
        p.setFont(f);
        p.setPen(hovering ? CircleStyle::accentColor() : CircleStyle::secondaryTextColor());
        p.drawText(r, Qt::AlignCenter, label);
    });
    return button;
}

// A wide button of the side cards, 34 high: filled while it has an action, else plain and muted.
MouseHover* cpgWideButton(const QString& name, const QString& label, std::function<void()> action, QWidget* parent,
                          bool bordered = false, const QString& icon = QString()) {
    auto* button = new MouseHover(parent);
    button->setObjectName(name);
    button->setAccessibleName(label);
    button->setFixedHeight(34);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // This has to be read before the action is moved into the tap handler below; afterwards the
    // parameter no longer tells whether there was one. The painter keeps the result by value, so a
    // button cannot change between active and inactive later: the caller builds a new one, as
    // rebuildSide does.
    const bool active = static_cast<bool>(action);
    button->setCursor(active ? Qt::PointingHandCursor : Qt::ArrowCursor);
    button->setActionDisabled(!active);
    button->setOnTap([action = std::move(action)](QWidget*, QPoint) {
        if (action) {
            action();
        }
    });
    const QFont f = cpgFont(button->font(), 13, QFont::Medium);
    button->setPainter([label, f, active, bordered, icon, button](QPainter& p, const QRect& r, bool hovering) {
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5);
        QColor text;
        if (bordered) {
            p.setPen(QPen(CircleStyle::borderColor(), 1));
            p.setBrush(hovering ? LearningStyle::hoverColor() : ThemeUtil::pageBgColor());
            text = ThemeUtil::titleColor();
        } else if (active) {
            p.setPen(Qt::NoPen);
            p.setBrush(hovering ? LearningStyle::primaryActionHoverColor() : ThemeUtil::titleColor());
            text = ThemeUtil::containerColor();
        } else {
            p.setPen(QPen(CircleStyle::borderColor(), 1));
            p.setBrush(ThemeUtil::pageBgColor());
            text = CircleStyle::mutedTextColor();
        }
        p.drawRoundedRect(box, 8, 8);
        p.setFont(f);
        p.setPen(text);
        const int textWidth = QFontMetrics(f).horizontalAdvance(label);
        double x = (r.width() - textWidth) / 2.0;
        if (!icon.isEmpty()) {
            // Icon and label are centred as one block: 16 for the icon plus a gap of 6 makes 22.
            // In a button 300 wide with a label of 78, x is (300 - 78 - 22) / 2 = 100, the icon
            // covers 100 to 116 and the text starts at 122.
            x = (r.width() - textWidth - 22) / 2.0;
            p.drawImage(QRectF(x, (r.height() - 16) / 2.0, 16, 16),
                        SvgAssetWidget::render(icon, QSizeF(16, 16), text, button->devicePixelRatioF()));
            x += 22;
        }
        p.drawText(QRectF(x, 0, textWidth + 2, r.height()), Qt::AlignLeft | Qt::AlignVCenter, label);
    });
    return button;
}

// A side card: header (accent icon, bold title, trailing control) above the content.
QWidget* cpgSideCard(const QString& name, const QString& icon, const QString& title, QWidget* trailing,
                     QWidget* content, QWidget* parent) {
    // The card becomes the parent of the content and of the trailing control, so callers create
    // both without one and need not delete them. The content is required; a null trailing control
    // and an empty icon path are simply left out of the header.
    auto* card = new CpgPanel(parent);
    card->setObjectName(name);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(10);
    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    if (!icon.isEmpty()) {
        header->addWidget(new CircleSvgIcon(icon, 18, CircleStyle::accentColor(), card));
    }
    auto* titleText = new CircleElidedText(title, 15, QFont::Bold, ThemeUtil::titleColor(), 1, card);
    titleText->setObjectName(QStringLiteral("sideCardTitle"));
    header->addWidget(titleText, 1, Qt::AlignVCenter);
    if (trailing) {
        trailing->setParent(card);
        header->addWidget(trailing);
    }
    column->addLayout(header);
    content->setParent(card);
    column->addWidget(content);
    return card;
}

QLabel* cpgBodyText(const QString& name, const QString& text, QWidget* parent) {
    QLabel* label = circleLabel(text, 12.5, CircleStyle::secondaryTextColor(), QFont::Normal, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    return label;
}

// Builds the row snapshot that rebuildFeed hands to the keyed column. Anything that alters a
// card's look without altering the post's short fields or cut texts has to be appended here, as
// the display mode and theme are: a card in simple mode under the dark theme ends in "|s|d".
QByteArray cpgSnapshot(const CirclePostEntity& post, const CirclePostCardTexts& texts, bool simpleMode) {
    // What the card shows: the post's short fields and the cut texts, never the whole post. The
    // theme is part of it: a switch redraws every card.
    return JsonUtil::dumpQ(CirclePostListItem::withoutLongTexts(post).toJson()).toUtf8() + '|' +
           texts.title.toUtf8() + '|' + texts.summary.toUtf8() + '|' + texts.firstComment.toUtf8() +
           (simpleMode ? "|s" : "|i") + (ThemeUtil::isDarkMode() ? "|d" : "|l");
}

// Which texts a card's cut was made from: the same strings (not copies of them) and the
// fields that choose the visible part.
QByteArray cpgTextSource(const CirclePostEntity& post) {
    // The text itself is never compared: the address and length of each string stand for it.
    // Copies of a QString share their data, so an untouched text keeps its mark when a post is
    // copied, while one that has been parsed again gets a new mark and is cut again, even if it
    // reads the same.
    QByteArray out;
    const auto add = [&out](const std::optional<QString>& text) {
        // An absent text gives "-", while an empty one gives an address and ":0", so the two stay
        // apart. The trailing comma separates the fields: a title of 12 units at address 5000
        // without a summary begins "5000:12,-,".
        out += text ? QByteArray::number(quintptr(text->constData())) + ':' + QByteArray::number(text->size()) : "-";
        out += ',';
    };
    add(post.title);
    add(post.summary);
    add(post.content);
    add(post.firstComment ? post.firstComment->content : std::nullopt);
    add(post.firstComment ? post.firstComment->authorNick : std::nullopt);
    // The unlock flags and the percentage are included because they can change which part of an
    // unchanged text is shown. A post that is not points-locked, is readable in full and has a
    // preview of 30 ends in "01:30"; -1 stands for no percentage and so differs from a real 0.
    out += QByteArray::number(int(post.pointsUnlock.value_or(false))) + QByteArray::number(int(post.canReadFull.value_or(false))) +
           ':' + QByteArray::number(post.previewPercent.value_or(-1));
    return out;
}

// One parsed post together with its finished cut, as handed from the worker back to _loadPostList.
// The record is shared, so the feed and the cards use this same object rather than copies.
struct CpgFeedPost {
    CirclePostRecord record;
    CirclePostCardTexts texts;
};

// A page's list read into posts and their cards' texts, on a worker: a long post is
// converted and cut there, and the list is freed there.
QList<CpgFeedPost> cpgReadFeedList(std::shared_ptr<Json> holder) {
    // Moves the list out of the shared holder into a local, so it is destroyed at the end of this
    // function on the worker. The caller must not read the holder's contents once the job is
    // started.
    const Json list = std::move(*holder);
    QList<CpgFeedPost> out;
    for (const Json& item : list) {
        // Entries that are not objects are skipped, so the result can be shorter than the list
        // received. This loop runs off the UI thread and therefore has to stay away from widgets
        // and from the page's members.
        if (item.is_object()) {
            auto record = std::make_shared<CirclePostEntity>(CirclePostEntity::fromJson(item));
            CirclePostCardTexts texts = CirclePostListItem::cardTexts(*record);
            out.append({std::move(record), std::move(texts)});
        }
    }
    return out;
}

} // namespace

// The position in this list is the tab index: the constructor creates one chip per entry, and
// _tabIndex refers to it. The first entry has to remain "all", because _handlePostSubmitted goes
// back to index 0 to show an unfiltered feed. The codes are sent to the server and compared
// literally in _shouldKeepInCurrentFeed, so a new code that filters needs a case there too.
const QList<CirclePage::FeedTab>& CirclePage::feedTabs() {
    static const QList<FeedTab> tabs = {{QStringLiteral("全部"), QStringLiteral("all")},
                                        {QStringLiteral("热点"), QStringLiteral("hot")},
                                        {QStringLiteral("精华"), QStringLiteral("essence")},
                                        {QStringLiteral("公告"), QStringLiteral("announcement")},
                                        {QStringLiteral("活动"), QStringLiteral("activity")}};
    return tabs;
}

// Creates the fixed widgets once; the banner, feed rows and side cards are filled in by rebuild().
// The order at the end matters: rebuild() touches widgets from all sections, so it comes after the
// whole layout, and _refreshAll() comes after _mixin is set, because the loaders ask it for their
// account predicate at once.
CirclePage::CirclePage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("CirclePage"));
    setAutoFillBackground(true);
    _sortType = CircleFeedPreferences::sortType();
    _simpleMode = CircleFeedPreferences::simpleMode();
    QPointer<CirclePage> self(this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // top bar
    _topBar = new CpgPanel(this, [] { return ThemeUtil::containerColor(); }, [] { return QColor(0, 0, 0, 0); }, 0);
    _topBar->setObjectName(QStringLiteral("circleTopBar"));
    auto* barRow = new QHBoxLayout(_topBar);
    barRow->setContentsMargins(24, 14, 24, 14);
    barRow->setSpacing(10);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(2);
    QLabel* title = circleLabel(QStringLiteral("网文社区"), 22, ThemeUtil::titleColor(), QFont::DemiBold, _topBar);
    title->setObjectName(QStringLiteral("circleTitle"));
    PressControl::setHeading(title);
    titles->addWidget(title);
    _subtitle = new OverflowTooltipText(QString(), _topBar);
    _subtitle->setObjectName(QStringLiteral("circleSubtitle"));
    _subtitle->setFont(cpgFont(_subtitle->font(), 13));
    _subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titles->addWidget(_subtitle);
    barRow->addLayout(titles, 1);

    _searchBox = new MouseHover(_topBar);
    _searchBox->setObjectName(QStringLiteral("circleSearchBox"));
    _searchBox->setAccessibleName(QStringLiteral("搜索帖子"));
    _searchBox->setCursor(Qt::PointingHandCursor);
    _searchBox->setFixedSize(270, 36);
    _searchBox->setPainter([](QPainter& p, const QRect& r, bool) {
        p.setRenderHint(QPainter::Antialiasing);
        CircleStyle::paintBox(p, QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), ThemeUtil::pageBgColor(), 8);
    });
    _searchBox->setOnTap([self](QWidget*, QPoint) {
        if (self) {
            self->_showSearchDialog();
        }
    });
    auto* searchRow = new QHBoxLayout(_searchBox);
    searchRow->setContentsMargins(10, 0, 6, 0);
    searchRow->setSpacing(6);
    auto* searchIcon = new CircleSvgIcon(QStringLiteral("assets/svgs/search.svg"), 17, ThemeUtil::placeholderColor(), _searchBox);
    // The icon and the text let the mouse through, so a click on them lands on the search box and
    // opens the dialog. The clear button is left opaque to the mouse and so handles its own tap.
    searchIcon->setAttribute(Qt::WA_TransparentForMouseEvents);
    searchRow->addWidget(searchIcon);
    _searchText = new OverflowTooltipText(QString(), _searchBox);
    _searchText->setObjectName(QStringLiteral("circleSearchText"));
    _searchText->setFont(cpgFont(_searchText->font(), 13.5));
    _searchText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _searchText->setAttribute(Qt::WA_TransparentForMouseEvents);
    searchRow->addWidget(_searchText, 1);
    auto* clear = new MouseHover(_searchBox);
    clear->setObjectName(QStringLiteral("circleSearchClear"));
    clear->setAccessibleName(QStringLiteral("清除搜索"));
    clear->setCursor(Qt::PointingHandCursor);
    clear->setFixedContentSize(QSize(24, 24));
    clear->setIcon(QStringLiteral("assets/svgs/close.svg"), QSizeF(14, 14), [] { return CircleStyle::mutedTextColor(); });
    clear->setPainter(circleHoverPainter(12));
    clear->setOnTap([self](QWidget*, QPoint) {
        if (self) {
            self->_clearSearch();
        }
    });
    searchRow->addWidget(clear);
    _searchClear = clear;
    barRow->addWidget(_searchBox, 0, Qt::AlignVCenter);

    // One table row per toolbar button, with the member function to call on a tap. The order is
    // the order on screen, and _messageButton is taken by position just after the loop, so
    // inserting an entry before the second one would move the unread badge to another button.
    struct ToolbarEntry {
        const char* icon;
        const char* label;
        bool primary;
        void (CirclePage::*action)();
    };
    const ToolbarEntry entries[] = {
        {"assets/svgs/circle_edit_note.svg", "发布帖子", true, &CirclePage::_showPublishDialog},
        {"assets/svgs/circle_mail.svg", "互动", false, &CirclePage::_showMessageDialog},
        {"assets/svgs/gift.svg", "签到", false, &CirclePage::_handleCheckInAction},
        {"assets/svgs/circle_flame.svg", "热门话题", false, &CirclePage::_focusTopicPanel},
        {"assets/svgs/person_outline.svg", "个人主页", false, &CirclePage::_showMyProfileDialog},
    };
    for (const ToolbarEntry& e : entries) {
        // Copied out of the table because the table is local to the constructor, while the tap
        // handler runs long after it has returned.
        const auto action = e.action;
        auto* button = new CpgToolbarButton(QString::fromLatin1(e.icon), QString::fromUtf8(e.label), e.primary,
                                            [self, action] {
                                                if (self) {
                                                    (self.data()->*action)();
                                                }
                                            },
                                            _topBar);
        _toolbarButtons << button;
        barRow->addWidget(button, 0, Qt::AlignVCenter);
    }
    _messageButton = _toolbarButtons[1];
    new CpgBadge(_messageButton, _topBar);
    column->addWidget(_topBar);
    auto* separator = new QWidget(this);
    separator->setFixedHeight(1);
    separator->setObjectName(QStringLiteral("circleTopSeparator"));
    column->addWidget(separator);

    // content row
    auto* body = new QWidget(this);
    auto* bodyRow = new QHBoxLayout(body);
    bodyRow->setContentsMargins(16, 16, 16, 16);
    bodyRow->setSpacing(16);
    auto* feedPanel = new QWidget(body);
    auto* feedColumn = new QVBoxLayout(feedPanel);
    feedColumn->setContentsMargins(0, 0, 0, 0);
    feedColumn->setSpacing(12);

    auto* filterBar = new CpgPanel(feedPanel);
    filterBar->setObjectName(QStringLiteral("circleFilterBar"));
    auto* filterRow = new QHBoxLayout(filterBar);
    filterRow->setContentsMargins(12, 8, 12, 8);
    filterRow->setSpacing(8);
    // Both scroll bars are hidden, so when the window is too narrow for the chips the row can
    // still be scrolled but shows no bar. The height of 34 is a chip's 32 plus the margin of 1
    // above and below it.
    auto* chipScroll = new QScrollArea(filterBar);
    chipScroll->setFrameShape(QFrame::NoFrame);
    chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipScroll->setWidgetResizable(true);
    chipScroll->setFixedHeight(34);
    chipScroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    chipScroll->viewport()->setAutoFillBackground(false);
    auto* chipRowWidget = new QWidget();
    auto* chipRow = new QHBoxLayout(chipRowWidget);
    chipRow->setContentsMargins(0, 1, 0, 1);
    chipRow->setSpacing(8);
    auto* chipGroup = new ChoiceGroup(chipRowWidget, ChoiceGroup::Kind::choices);
    for (int i = 0; i < feedTabs().size(); ++i) {
        auto* chip = new CpgChip(feedTabs()[i].label, [self, i] {
            if (self) {
                self->_selectTab(i);
            }
        }, chipRowWidget);
        _chips << chip;
        chipGroup->add(chip);
        chipRow->addWidget(chip);
    }
    chipRow->addStretch(1);
    chipScroll->setWidget(chipRowWidget);
    // Has to come after setWidget(), because QScrollArea turns autoFillBackground on for the
    // widget it is given. Set earlier, it would be undone and the row would paint an opaque
    // background over the panel. The same order is kept for the feed column and the side column.
    chipRowWidget->setAutoFillBackground(false);
    filterRow->addWidget(chipScroll, 1);
    auto* filter = new CpgToolbarButton(QStringLiteral("assets/svgs/circle_tune.svg"), QStringLiteral("筛选"), false,
                                        [self] {
                                            if (self) {
                                                self->_showFilterMenu();
                                            }
                                        },
                                        filterBar);
    filter->setObjectName(QStringLiteral("circleFilterButton"));
    // Overrides the 36 set by the button's constructor so that it lines up with the refresh button
    // and the chip row. This button is not put in _toolbarButtons, so updateCompact() leaves its
    // label visible at any width.
    filter->setFixedHeight(34);
    _filterButton = filter;
    filterRow->addWidget(filter);
    auto* refresh = new MouseHover(filterBar);
    refresh->setObjectName(QStringLiteral("circleRefreshButton"));
    refresh->setAccessibleName(QStringLiteral("刷新"));
    refresh->setCursor(Qt::PointingHandCursor);
    refresh->setFixedContentSize(QSize(34, 34));
    refresh->setPainter([](QPainter& p, const QRect& r, bool hovering) {
        p.setRenderHint(QPainter::Antialiasing);
        CircleStyle::paintBox(p, QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5),
                              hovering ? LearningStyle::hoverColor() : ThemeUtil::pageBgColor(), 8);
    });
    refresh->setIcon(QStringLiteral("assets/svgs/refresh.svg"), QSizeF(17, 17), [] { return ThemeUtil::titleColor(); });
    refresh->setOnTap([self](QWidget*, QPoint) {
        if (self) {
            self->_refreshAll();
        }
    });
    filterRow->addWidget(refresh);
    feedColumn->addWidget(filterBar);

    _bannerSlot = new QVBoxLayout();
    _bannerSlot->setContentsMargins(0, 0, 0, 0);
    feedColumn->addLayout(_bannerSlot);

    // rebuildFeed() selects the pages of this stack by number, in the order they are added here: 0
    // is the spinner, 1 the empty notice and 2 the list. The stack takes ownership, which is why
    // the pages are created without a parent.
    _feedStack = new QStackedWidget(feedPanel);
    _feedStack->setObjectName(QStringLiteral("circleFeedStack"));
    auto* spinnerPage = new QWidget();
    spinnerPage->setObjectName(QStringLiteral("circleFeedSpinner"));
    auto* spinnerLayout = new QVBoxLayout(spinnerPage);
    spinnerLayout->addWidget(cpgSpinner(28, spinnerPage), 0, Qt::AlignCenter);
    _feedStack->addWidget(spinnerPage);
    auto* emptyPage = new CpgPanel(nullptr, [] { return ThemeUtil::containerColor(); });
    emptyPage->setObjectName(QStringLiteral("circleFeedEmpty"));
    auto* emptyLayout = new QVBoxLayout(emptyPage);
    emptyLayout->addWidget(new EmptyDataPlaceholder(QStringLiteral("暂无帖子"), emptyPage), 0, Qt::AlignCenter);
    _feedStack->addWidget(emptyPage);
    _feedScroll = new QScrollArea();
    _feedScroll->setObjectName(QStringLiteral("circleFeedList"));
    _feedScroll->setFrameShape(QFrame::NoFrame);
    _feedScroll->setWidgetResizable(true);
    _feedScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _feedScroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    _feedScroll->viewport()->setAutoFillBackground(false);
    _feedColumn = new CircleKeyedColumn(12);
    _feedScroll->setWidget(_feedColumn);
    _feedColumn->setAutoFillBackground(false);
    _feedStack->addWidget(_feedScroll);
    feedColumn->addWidget(_feedStack, 1);
    bodyRow->addWidget(feedPanel, 1);

    _sideScroll = new QScrollArea(body);
    _sideScroll->setObjectName(QStringLiteral("circleSidePanel"));
    _sideScroll->setFixedWidth(sidePanelWidth);
    _sideScroll->setFrameShape(QFrame::NoFrame);
    _sideScroll->setWidgetResizable(true);
    _sideScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _sideScroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    _sideScroll->viewport()->setAutoFillBackground(false);
    _side = new QWidget();
    _sideColumn = new QVBoxLayout(_side);
    _sideColumn->setContentsMargins(0, 0, 0, 0);
    _sideColumn->setSpacing(12);
    _sideScroll->setWidget(_side);
    _side->setAutoFillBackground(false);
    bodyRow->addWidget(_sideScroll);
    column->addWidget(body, 1);

    // Both the user's scrolling and changes of the value made in code arrive here. _handleScroll()
    // therefore has to cope with being called in the middle of a reset, which it does by testing
    // the loading flags first.
    connect(_feedScroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { _handleScroll(); });
    _tabSubscription = eventBus().on<MainPageTabSwitchEvent>([self](const MainPageTabSwitchEvent& e) {
        if (!self || e.index != tabIndex) {
            return;
        }
        // Coming back to the tab reloads only when there is nothing to show and nothing on its
        // way. A feed that already has posts is kept as it is, along with its scroll position, and
        // a pending account refresh is left to start the load through its own hook.
        if (!self->_mixin->accountRefreshPending() && self->_posts.isEmpty() && !self->_feedLoader.isLoading()) {
            self->_refreshAll();
        }
    });
    _preferenceConnection = connect(&CircleFeedPreferences::instance(), &CircleFeedPreferences::versionChanged, this,
                                    [this] { _handleFeedPreferenceChanged(); });
    // The hooks split an account change into steps: one drops the old account's data, one loads
    // again, one redraws. onAccountInvalidated() does not redraw by itself, so it relies on the
    // rebuild hook or on a following load.
    AccountRefreshMixin::Hooks hooks;
    hooks.onAccountRefresh = [this] { _refreshAll(); };
    hooks.onAccountInvalidated = [this] { onAccountInvalidated(); };
    hooks.rebuild = [this] { rebuild(); };
    _mixin = new AccountRefreshMixin(this, hooks);
    // The title and the separator are created once and are not touched by rebuild(), so their
    // palettes, like the page background, are set here. The rest takes its theme colours from
    // rebuild(), either by setting palettes again or by creating new widgets.
    ThemeUtil::follow(this, [this, separator, title] {
        QPalette titlePalette = title->palette();
        titlePalette.setColor(QPalette::WindowText, ThemeUtil::titleColor());
        title->setPalette(titlePalette);
        QPalette pal = palette();
        pal.setColor(QPalette::Window, ThemeUtil::pageBgColor());
        setPalette(pal);
        separator->setAutoFillBackground(true);
        QPalette sp = separator->palette();
        sp.setColor(QPalette::Window, CircleStyle::borderColor());
        separator->setPalette(sp);
        rebuild();
    });
    rebuild();
    _refreshAll();
}

// Ends the sources that could still call into the page while its members are being destroyed. Qt
// would drop the preference connection by itself only in the QObject destructor, which runs after
// the members of this class are gone.
CirclePage::~CirclePage() {
    _feedLoader.dispose();
    _tabSubscription.cancel();
    disconnect(_preferenceConnection);
}

// ---- state -------------------------------------------------------------------------------------

QString CirclePage::_currentTabCode() const {
    // An index outside the list falls back to "all", so the request body and the filter rules get
    // a usable code in that case as well.
    return feedTabs().value(_tabIndex, FeedTab{QString(), QStringLiteral("all")}).code;
}

// Zero and negative counts give an empty text, which makes CpgBadge::setCount hide the pill. 99 is
// shown as "99", and from 100 on it reads "99+", so the badge never holds more than three
// characters.
QString CirclePage::badgeText(qint64 count) {
    if (count <= 0) {
        return {};
    }
    return count >= 100 ? QStringLiteral("99+") : QString::number(count);
}

// The first match wins: an open topic, then a search, then the hint for visitors, and last the
// count with the sort order. The count is the number of posts loaded so far, not the server's
// total, so it grows as further pages arrive.
QString CirclePage::_subtitleText() const {
    if (_topic) {
        return QStringLiteral("正在查看话题 #") + _topic->name.value_or(QString());
    }
    if (!_keyword.isEmpty()) {
        return QStringLiteral("搜索：") + _keyword;
    }
    if (!Account::instance().isLogin()) {
        return QStringLiteral("未登录也可浏览公开内容");
    }
    return QString::number(_posts.size()) + QStringLiteral(" 条帖子 · ") + CircleFeedUtil::sortLabel(_sortType);
}

QString CirclePage::_postTitle(const CirclePostEntity& post) {
    // A pinned row shows one line: only the start of a long text is copied, cut between clusters.
    const qsizetype maxUnits = CirclePostListItem::maxExcerptUnits;
    // Takes the first of title, summary and content that has something other than white space, so
    // a title of blanks falls through to the summary. Trimming works on a view and copies nothing.
    for (const std::optional<QString>* text : {&post.title, &post.summary, &post.content}) {
        if (!*text) {
            continue;
        }
        const QStringView trimmed = QStringView(**text).trimmed();
        if (!trimmed.isEmpty()) {
            // The view is shortened before toString(), so a very long post costs at most maxUnits
            // + 4096 copied units. The margin beyond maxUnits gives shownStart more text than it
            // has to show when it looks for the place to cut.
            return StringUtil::shownStart(trimmed.left(maxUnits + 4096).toString(), maxUnits);
        }
    }
    return QStringLiteral("无标题帖子");
}

// Merges both pinned lists, announcements first, and shows a post found in both only once, at its
// announcement position. With announcements 1, 2, 3 and tops 3, 4, 5, 6, 7 the result is 1 to 7.
// Posts without an id cannot be compared and are kept.
QList<CirclePostRecord> CirclePage::_pinnedPosts() const {
    QList<CirclePostRecord> out;
    QSet<qint64> seen;
    const auto add = [&](const QList<CirclePostRecord>& list, int limit) {
        // The limit counts positions in the source list, not posts added: a duplicate uses up one
        // of the five places for tops and is not replaced by the sixth. The result thus has at
        // most 3 + 5 = 8 rows.
        for (int i = 0; i < std::min<int>(limit, list.size()); ++i) {
            const CirclePostRecord& post = list[i];
            if (post->id) {
                if (seen.contains(*post->id)) {
                    continue;
                }
                seen.insert(*post->id);
            }
            out << post;
        }
    };
    add(_announcements, 3);
    add(_tops, 5);
    return out;
}

// Decides whether a post changed in the detail view may stay in the list. A post without a status
// passes this first test; one with a status must have "2". After that the rule of the current tab
// applies.
bool CirclePage::_shouldKeepInPublicFeed(const CirclePostEntity& post) const {
    if (post.status && *post.status != QLatin1String("2")) {
        return false;
    }
    return _shouldKeepInCurrentFeed(post);
}

// Mirrors on the client the filter of the tabs that have a matching flag. The flags are optional,
// and comparing with true makes an absent flag count as false. On the essence tab, for example, a
// post that has lost its essence flag is taken out, while in a topic and on the "all" and "hot"
// tabs it stays.
bool CirclePage::_shouldKeepInCurrentFeed(const CirclePostEntity& post) const {
    if (_topic) {
        return true;
    }
    const QString code = _currentTabCode();
    if (code == QLatin1String("announcement")) {
        return post.announcement == true;
    }
    if (code == QLatin1String("activity")) {
        return post.activity == true;
    }
    if (code == QLatin1String("essence")) {
        return post.essence == true;
    }
    return true;
}

// Clears what belongs to the old account and keeps the tab, topic and keyword. The busy flags and
// pending likes must be reset here: _doCheckIn and _togglePostLike return early once their account
// predicate fails and do not undo their own marks, so a button or post would otherwise stay
// blocked.
void CirclePage::onAccountInvalidated() {
    _feedLoader.invalidate();
    // Raising the number makes a page that is still being parsed on the worker fail its check in
    // _loadPostList, so posts of the old account cannot return to the list cleared below.
    ++_feedRequest;
    _posts.clear();
    _announcements.clear();
    _tops.clear();
    _pendingLikePostIds.clear();
    _currentPage = 1;
    _totalPage = 1;
    _loadingFirst = false;
    _loadingMore = false;
    _checkInBusy = false;
    _checkInStatus.reset();
    _unreadTotal = 0;
}

// ---- loading -----------------------------------------------------------------------------------

void CirclePage::_refreshAll() {
    // Starts five independent loads. None waits for another, and each redraws the page when its
    // own reply arrives, so sections fill in whatever order the server answers.
    ErrorZone::spawn(_loadPinnedData());
    ErrorZone::spawn(_loadTopicRank());
    ErrorZone::spawn(_loadCheckInStatus());
    ErrorZone::spawn(_loadMessageUnreadCounts());
    ErrorZone::spawn(_loadPostList(true));
}

// With force the feed starts over from the first page, even while another load is running; without
// it the next page is added, and the call does nothing while the loader is busy or on its last
// page. The part before the first await runs at once, so callers can rely on the loading flags
// being set when the call returns.
QCoro::Task<void> CirclePage::_loadPostList(bool force) {
    if (!force && (_feedLoader.isLoading() || _feedLoader.currentPage() >= _feedLoader.totalPage())) {
        co_return;
    }
    if (force) {
        _loadingFirst = true;
        _loadingMore = false;
        if (_feedScroll->isVisible()) {
            // Setting the value emits valueChanged, which calls _handleScroll(). _loadingFirst is
            // already true at this point, so that call returns at once instead of asking for a
            // further page of the list that is being replaced.
            _feedScroll->verticalScrollBar()->setValue(0);
        }
    } else {
        _loadingMore = true;
    }
    rebuild();
    Json body = Json::object();
    body["pageSize"] = pageSize;
    body["sortType"] = JsonUtil::s(_sortType);
    // A topic and a tab exclude each other in the request, while a keyword is added to either.
    // This matches the chips, none of which is selected while a topic is open.
    if (_topic && _topic->id) {
        body["topicId"] = *_topic->id;
    } else {
        body["tab"] = JsonUtil::s(_currentTabCode());
    }
    if (!_keyword.isEmpty()) {
        body["keyword"] = JsonUtil::s(_keyword);
    }
    QPointer<CirclePage> self(this);
    // A forced load takes a new number, and a load of the next page carries the current one. If
    // page 2 is asked for under number 5 and the user then switches tabs, the forced load makes it
    // 6; when page 2 has been parsed, 5 no longer equals 6 and its posts are dropped instead of
    // being mixed into the new tab.
    const int request = force ? ++_feedRequest : _feedRequest;
    const std::optional<Json> data = body;
    QCoro::Task<std::optional<ResponseEntity>> loading = _feedLoader.load(API::getCirclePostList(), force, data);
    std::optional<ResponseEntity> reply = co_await loading;
    if (!self || !reply) {
        co_return;
    }
    if (reply->isSuccess() && reply->data.is_object()) {
        // The list goes to a worker whole; the page object keeps only its numbers here.
        auto list = std::make_shared<Json>(std::move(reply->data["list"]));
        reply->data["list"] = Json::array();
        const PageEntity page = PageEntity::fromJson(reply->data); // the loader has read it already
        QFuture<QList<CpgFeedPost>> reading = QtConcurrent::run(cpgReadFeedList, list);
        // Only the worker's reference is left after this. The numbers of the page have already
        // been read above from the object whose list was swapped for an empty array.
        list.reset();
        const QList<CpgFeedPost> incoming = co_await reading;
        if (!self || request != self->_feedRequest) {
            // A newer load or an account change owns the feed and its flags now.
            co_return;
        }
        QList<CirclePostRecord> records;
        for (const CpgFeedPost& post : incoming) {
            records << post.record;
            // Stores the cuts made on the worker before rebuild() asks for them, so the UI thread
            // does not have to cut long texts again. The key is the address of the record that
            // goes into the feed; a merge that keeps a different record would make cardTextsOf()
            // compute a new entry.
            _cardTexts.insert(post.record.get(),
                              CardTexts{post.record, cpgTextSource(*post.record), post.texts});
        }
        // The last argument is true just for page 1. It uses the page number from the reply, not
        // the force flag, so the merge follows what the server actually sent.
        mergeCircleItems(
            _posts, records, [](const CirclePostRecord& r) { return r->id; }, page.currentPage == 1);
        _currentPage = page.currentPage;
        _totalPage = page.totalPage;
    } else {
        cpgToast(reply->message);
    }
    _loadingFirst = false;
    _loadingMore = false;
    rebuild();
}

// Returns a cached cut or makes a new one. The key is a bare address, which another record can get
// after the first is freed, so the entry's weak pointer must still lead to this very record; the
// source mark catches a record whose texts were replaced in place. The reference points into the
// hash, so use it before the next insertion, which may move the entries.
const CirclePostCardTexts& CirclePage::cardTextsOf(const CirclePostRecord& post) {
    auto it = _cardTexts.find(post.get());
    const QByteArray source = cpgTextSource(*post);
    if (it == _cardTexts.end() || it->record.lock() != post || it->source != source) {
        // A record written here (a detail's report, a more-menu action): its cut is made now.
        it = _cardTexts.insert(post.get(), CardTexts{post, source, CirclePostListItem::cardTexts(*post)});
    }
    return it->texts;
}

// Loads the next page when the list is within loadMoreDistance of its end. The flags are tested
// first because this runs on each change of the scroll value, often many times during one load.
void CirclePage::_handleScroll() {
    if (_loadingMore || _loadingFirst || _feedLoader.isLoading() || _currentPage >= _totalPage) {
        return;
    }
    QScrollBar* bar = _feedScroll->verticalScrollBar();
    // If the list fits without scrolling, value and maximum are both 0, and 0 is greater than 0 -
    // loadMoreDistance, so the test passes as well. No scroll signal comes in that case, which is
    // why the footer button also calls this method.
    if (bar->value() > bar->maximum() - loadMoreDistance) {
        ErrorZone::spawn(_loadPostList(false));
    }
}

// Both requests are started before either is awaited, so they run side by side and the wait is
// that of the slower one. Each list is stored on its own: if one request fails, its earlier
// content stays and the other is still updated. The page is checked again after the second wait,
// since it may be closed in between.
QCoro::Task<void> CirclePage::_loadPinnedData() {
    QPointer<CirclePage> self(this);
    const std::function<bool()> announcementsCurrent = _mixin->accountRequest(QStringLiteral("announcements"));
    const std::function<bool()> topsCurrent = _mixin->accountRequest(QStringLiteral("tops"));
    QCoro::Task<ResponseEntity> askingAnnouncements = Http::request(API::getCircleAnnouncementList());
    QCoro::Task<ResponseEntity> askingTops = Http::request(API::getCircleTopList());
    const ResponseEntity announcements = co_await askingAnnouncements;
    if (self && announcementsCurrent() && announcements.isSuccess()) {
        self->_announcements = CircleFeedUtil::recordsOf(CircleFeedUtil::postsOf(announcements.data));
        self->rebuild();
    }
    const ResponseEntity tops = co_await askingTops;
    if (self && topsCurrent() && tops.isSuccess()) {
        self->_tops = CircleFeedUtil::recordsOf(CircleFeedUtil::postsOf(tops.data));
        self->rebuild();
    }
}

// Runs in the background, so a failure shows no message and leaves the topics already listed in
// place. The account predicate is taken before the request and asked after it, because the account
// can change during the wait.
QCoro::Task<void> CirclePage::_loadTopicRank() {
    QPointer<CirclePage> self(this);
    const std::function<bool()> current = _mixin->accountRequest();
    QCoro::Task<ResponseEntity> asking = Http::request(API::getCircleTopicRank());
    const ResponseEntity reply = co_await asking;
    if (!self || !current() || !reply.isSuccess()) {
        co_return;
    }
    self->_hotTopics = CircleFeedUtil::topicsOf(reply.data);
    self->rebuild();
}

QCoro::Task<void> CirclePage::_loadCheckInStatus() {
    QPointer<CirclePage> self(this);
    const std::function<bool()> current = _mixin->accountRequest(QStringLiteral("_loadCheckInStatus"));
    if (!current()) {
        co_return;
    }
    // Visitors get no request. Their status and unread total are cleared at once, which removes
    // the badge and whatever was left from a session that has ended. Nothing has been awaited yet,
    // so the members can be used without a test of the page.
    if (!Account::instance().isLogin()) {
        _checkInStatus.reset();
        _unreadTotal = 0;
        rebuild();
        co_return;
    }
    QCoro::Task<ResponseEntity> asking = Http::request(API::getCircleCheckInStatus());
    const ResponseEntity reply = co_await asking;
    if (!self || !current() || !reply.isSuccess() || !reply.data.is_object()) {
        co_return;
    }
    self->_checkInStatus = CircleCheckInStatusEntity::fromJson(reply.data);
    self->rebuild();
}

QCoro::Task<void> CirclePage::_loadMessageUnreadCounts() {
    QPointer<CirclePage> self(this);
    const std::function<bool()> current = _mixin->accountRequest(QStringLiteral("_loadMessageUnreadCounts"));
    if (!Account::instance().isLogin()) {
        _unreadTotal = 0;
        rebuild();
        co_return;
    }
    QCoro::Task<ResponseEntity> asking = Http::request(API::getCircleMessageUnreadCounts());
    const ResponseEntity reply = co_await asking;
    if (!self || !current() || !reply.isSuccess() || !reply.data.is_object()) {
        co_return;
    }
    const Json& data = reply.data;
    // The total is the sum of the two counters, for example 3 from users and 2 from the system
    // make 5. The object is const, so indexing cannot add a missing key; contains() is asked first
    // and a null value is passed in its place.
    self->_unreadTotal = CircleFeedUtil::countOf(data.contains("user") ? data["user"] : Json()) +
                         CircleFeedUtil::countOf(data.contains("system") ? data["system"] : Json());
    self->rebuild();
}

// ---- topic and keyword -------------------------------------------------------------------------

void CirclePage::_selectTopic(const CircleTopicEntity& topic) {
    // A topic without an id cannot be requested, so it is ignored. Otherwise the search is dropped
    // but _tabIndex stays, which lets _leaveTopic() return to the tab that was open before. The
    // banner first shows the topic as passed in; the detail reply then replaces it, while the
    // posts load at the same time.
    if (!topic.id) {
        return;
    }
    _keyword.clear();
    _topic = topic;
    rebuild();
    ErrorZone::spawn(_loadActiveTopicDetail());
    ErrorZone::spawn(_loadPostList(true));
}

QCoro::Task<void> CirclePage::_loadActiveTopicDetail() {
    const std::function<bool()> current = _mixin->accountRequest();
    if (!_topic || !_topic->id) {
        co_return;
    }
    QPointer<CirclePage> self(this);
    // Each call takes a new number. If refresh is tapped twice, giving 3 and then 4, the reply to
    // 3 finds 4 and is dropped, and only the second one ends the spinner. The members are then
    // checked once more for the same topic id, since the topic can be left or replaced during the
    // wait.
    const int n = ++_topicRequest;
    const qint64 id = *_topic->id;
    _topicLoading = true;
    rebuild();
    QCoro::Task<ResponseEntity> asking = Http::request(API::getCircleTopicDetail(id));
    const ResponseEntity reply = co_await asking;
    if (!self || !current() || self->_topicRequest != n || !self->_topic || self->_topic->id != id) {
        co_return;
    }
    self->_topicLoading = false;
    if (reply.isSuccess() && reply.data.is_object()) {
        self->_topic = CircleTopicEntity::fromJson(reply.data);
    } else {
        cpgToast(reply.message);
    }
    self->rebuild();
}

// Raising the number makes a detail reply that is still on its way be ignored, so it cannot bring
// the topic back. Such a reply no longer clears _topicLoading, which is why it is reset here.
// _selectTab, _applySearchKeyword and _handlePostSubmitted leave a topic with the same three
// steps.
void CirclePage::_leaveTopic() {
    ++_topicRequest;
    _topic.reset();
    _topicLoading = false;
    rebuild();
    ErrorZone::spawn(_loadPostList(true));
}

// Tapping the current chip does nothing, unless a topic is open: then it leaves the topic and
// reloads that tab. The keyword is kept, so a running search continues in the newly chosen tab.
void CirclePage::_selectTab(int index) {
    if (index == _tabIndex && !_topic) {
        return;
    }
    ++_topicRequest;
    _topic.reset();
    _topicLoading = false;
    _tabIndex = index;
    rebuild();
    ErrorZone::spawn(_loadPostList(true));
}

// Blank input is ignored and does not clear a running search; that is done by _clearSearch(). The
// topic is left but the tab stays, so the search covers the current tab. Applying the same keyword
// again reloads the results.
void CirclePage::_applySearchKeyword(const QString& text) {
    const QString kw = text.trimmed();
    if (kw.isEmpty()) {
        return;
    }
    ++_topicRequest;
    _topic.reset();
    _topicLoading = false;
    _keyword = kw;
    rebuild();
    ErrorZone::spawn(_loadPostList(true));
}

void CirclePage::_clearSearch() {
    if (_keyword.isEmpty()) {
        return;
    }
    _keyword.clear();
    rebuild();
    ErrorZone::spawn(_loadPostList(true));
}

void CirclePage::_showSearchDialog() {
    QPointer<CirclePage> self(this);
    CircleSearchDialog dialog;
    dialog.keyword = _keyword;
    dialog.onApplyKeyword = [self](const QString& kw) {
        if (self) {
            self->_applySearchKeyword(kw);
        }
    };
    dialog.onTopicSelected = [self](const CircleTopicEntity& topic) {
        if (self) {
            self->_selectTopic(topic);
        }
    };
    dialog.onChanged = [self] {
        if (self) {
            self->_refreshAll();
        }
    };
    dialog.show();
}

// ---- preferences -------------------------------------------------------------------------------

void CirclePage::_showFilterMenu() {
    QPointer<CirclePage> self(this);
    // The page comes in as a parameter and not as a capture. Parameters are copied into the
    // coroutine's frame, whereas captures live in the lambda object, which is gone when this
    // method returns while the menu is still open. The pointer is tested again after the wait,
    // because the page may be closed meanwhile.
    const auto run = [](QPointer<CirclePage> page) -> QCoro::Task<void> {
        QCoro::Task<std::optional<QString>> showing =
            CircleFeedUtil::showFilterMenu(page->_filterButton, page->_sortType, page->_simpleMode);
        const std::optional<QString> picked = co_await showing;
        if (page && picked) {
            page->_onFilterMenuSelected(*picked);
        }
    };
    ErrorZone::spawn(run(self));
}

void CirclePage::_onFilterMenuSelected(const QString& value) {
    CircleFeedUtil::applyFilterValue(value, _sortType, _simpleMode);
}

// Runs on the store's change signal and compares with the page's own copies, so a signal that
// altered neither value costs nothing. The server does the sorting, so a new sort order needs the
// first page again; a switch of the simple mode only redraws the cards from the posts at hand.
void CirclePage::_handleFeedPreferenceChanged() {
    const QString sort = CircleFeedPreferences::sortType();
    const bool simple = CircleFeedPreferences::simpleMode();
    if (sort == _sortType && simple == _simpleMode) {
        return;
    }
    const bool sortChanged = sort != _sortType;
    _sortType = sort;
    _simpleMode = simple;
    if (sortChanged) {
        ErrorZone::spawn(_loadPostList(true));
    }
    rebuild();
}

// ---- posts -------------------------------------------------------------------------------------

QCoro::Task<void> CirclePage::_togglePostLike(CirclePostRecord post) {
    // The record is passed by value, so the shared pointer in the coroutine's frame keeps the post
    // alive during the request even if the feed has dropped it by then.
    const std::function<bool()> current = _mixin->accountRequest();
    if (!current() || !post) {
        co_return;
    }
    const std::optional<qint64> id = CircleFeedUtil::likeTarget(*post, _pendingLikePostIds);
    if (!id) {
        co_return;
    }
    // Marked before the request so that likeTarget can see a like under way for this id when it is
    // tapped again. The mark is removed after a success as well as after a failure; when the
    // account changes during the wait, onAccountInvalidated() clears the set instead.
    _pendingLikePostIds.insert(*id);
    QPointer<CirclePage> self(this);
    QCoro::Task<ResponseEntity> asking = Http::request(API::toggleCirclePostLike(*id));
    const ResponseEntity reply = co_await asking;
    if (!self || !current()) {
        co_return;
    }
    if (reply.isSuccess()) {
        // Writes into the shared record itself, so the feed needs no replacement entry if it still
        // holds this record. The rebuild then computes a new snapshot from the changed fields.
        CircleFeedUtil::applyLikeReply(*post, reply.data);
        self->rebuild();
    } else {
        cpgToast(reply.message);
    }
    self->_pendingLikePostIds.remove(*id);
}

void CirclePage::_openDetailDialog(const CirclePostRecord& post, bool scrollToComments) {
    if (!post || !post->id) {
        return;
    }
    // Remembered because the detail view can report a change with a null post;
    // _syncPostFromDetail() then uses this id to find the row.
    _lastOpenedPostId = post->id;
    QPointer<CirclePage> self(this);
    CirclePageOpeners::PostDetailArgs args;
    args.postId = *post->id;
    args.initialPost = post;
    args.onPostChanged = [self](CirclePostRecord changed) {
        if (self) {
            self->_syncPostFromDetail(std::move(changed));
        }
    };
    args.onListChanged = [self] {
        if (self) {
            self->_refreshAll();
        }
    };
    args.onTopicSelected = [self](const CircleTopicEntity& topic) {
        if (self) {
            self->_selectTopic(topic);
        }
    };
    args.scrollToComments = scrollToComments;
    CirclePageOpeners::showPostDetail(std::move(args));
}

// Brings a change made elsewhere into the feed. A null post, or one without an id, is matched by
// the id opened last, and a null one removes its row. If neither id exists there is nothing to
// match and the call ends. A post that is not in the feed changes no row, but the pinned lists are
// still reloaded.
void CirclePage::_syncPostFromDetail(CirclePostRecord post) {
    const std::optional<qint64> id = post && post->id ? post->id : _lastOpenedPostId;
    if (!id) {
        return;
    }
    bool removed = false;
    for (qsizetype i = 0; i < _posts.size(); ++i) {
        if (_posts[i]->id != id) {
            continue;
        }
        // Removing inside the loop is sound because the loop stops at the first match, so the
        // shifted indices are never used. When the post stays, the new record takes the old one's
        // place; its address differs, and cardTextsOf() therefore makes a new cut.
        if (!post || !_shouldKeepInPublicFeed(*post)) {
            _posts.removeAt(i);
            removed = true;
            if (_lastOpenedPostId == id) {
                _lastOpenedPostId.reset();
            }
        } else {
            _posts[i] = post;
        }
        break;
    }
    ErrorZone::spawn(_loadPinnedData());
    // If the removed post was the last one shown and the server has more pages, the next page is
    // fetched, so the user is not left with the empty notice. With page 1 of 3 loaded and its only
    // remaining post deleted, page 2 is asked for.
    if (removed && _posts.isEmpty() && _currentPage < _totalPage) {
        ErrorZone::spawn(_loadPostList(false));
    }
    rebuild();
}

// ---- check-in and other dialogs ----------------------------------------------------------------

QCoro::Task<void> CirclePage::_doCheckIn() {
    const std::function<bool()> current = _mixin->accountRequest();
    if (!Account::instance().isLogin()) {
        ErrorZone::spawn(LoginDialog::show());
        co_return;
    }
    // A status already known to be checked in is answered without a request. An unknown status
    // goes on to the server, whose reply then settles it.
    if (_checkInStatus && _checkInStatus->checkedIn == true) {
        cpgToast(QStringLiteral("今日已签到"));
        co_return;
    }
    if (_checkInBusy) {
        co_return;
    }
    // Set before the first wait, so a second tap ends at the test above. The rebuild that follows
    // gives the card a button without an action for as long as the request runs.
    _checkInBusy = true;
    rebuild();
    QPointer<CirclePage> self(this);
    QCoro::Task<ResponseEntity> asking = Http::request(API::circleCheckIn());
    const ResponseEntity reply = co_await asking;
    if (!self || !current()) {
        co_return;
    }
    if (reply.isSuccess() && reply.data.is_object()) {
        const CircleCheckInStatusEntity status = CircleCheckInStatusEntity::fromJson(reply.data);
        self->_checkInStatus = status;
        // The new status is stored before this second request, so it is kept whatever comes of the
        // update. The page and the account are tested again afterwards, because either may have
        // gone during the extra wait.
        QCoro::Task<std::optional<QString>> updating = Account::instance().updateUserInfo();
        co_await updating;
        if (!self || !current()) {
            co_return;
        }
        // Fired after the update has finished, so listeners that read the account find the new
        // values, not those from before the check-in.
        eventBus().fire(UserInfoUpdatedEvent());
        const QString message = status.message.value_or(QString()).trimmed();
        cpgToast(message.isEmpty() ? QStringLiteral("签到成功") : message);
    } else {
        cpgToast(reply.message);
    }
    self->_checkInBusy = false;
    self->rebuild();
}

void CirclePage::_handleCheckInChanged() {
    ErrorZone::spawn([]() -> QCoro::Task<void> {
        QCoro::Task<std::optional<QString>> updating = Account::instance().updateUserInfo();
        co_await updating;
    }());
    eventBus().fire(UserInfoUpdatedEvent());
    _refreshAll();
}

// Returns to the first tab without topic or keyword, so that a filter does not hide the new post.
// The id is remembered only for a post that was really published; otherwise the old one is cleared
// too, and a later null report cannot hit an unrelated row. No rebuild is needed here, since the
// forced feed load does one at its start.
void CirclePage::_handlePostSubmitted(const CirclePostEditorSubmitResult& result) {
    ++_topicRequest;
    _topic.reset();
    _topicLoading = false;
    _tabIndex = 0;
    _keyword.clear();
    _lastOpenedPostId = result.published && result.post ? result.post->id : std::nullopt;
    _refreshAll();
}

void CirclePage::_showPublishDialog() {
    if (!Account::instance().isLogin()) {
        ErrorZone::spawn(LoginDialog::show());
        return;
    }
    QPointer<CirclePage> self(this);
    CirclePageOpeners::showPostEditor([self](const CirclePostEditorSubmitResult& result) {
        if (self) {
            self->_handlePostSubmitted(result);
        }
    });
}

// The three callbacks differ in cost: a change to the lists reloads everything, a change in the
// read state fetches the unread counts alone, and a picked topic opens in the feed behind the
// dialog. Visitors are sent to the login dialog, and the action is not resumed after it.
void CirclePage::_showMessageDialog() {
    if (!Account::instance().isLogin()) {
        ErrorZone::spawn(LoginDialog::show());
        return;
    }
    QPointer<CirclePage> self(this);
    CirclePageOpeners::showMessages(
        0,
        [self] {
            if (self) {
                self->_refreshAll();
            }
        },
        [self] {
            if (self) {
                ErrorZone::spawn(self->_loadMessageUnreadCounts());
            }
        },
        [self](const CircleTopicEntity& topic) {
            if (self) {
                self->_selectTopic(topic);
            }
        });
}

void CirclePage::_handleCheckInAction() {
    if (!Account::instance().isLogin()) {
        ErrorZone::spawn(LoginDialog::show());
        return;
    }
    // Login is tested here and not in the dialog method, because the toolbar button is there for
    // visitors too. The other caller, the check-in card, is built only for a user who is logged
    // in.
    _showCheckInDialog();
}

void CirclePage::_showCheckInDialog() {
    QPointer<CirclePage> self(this);
    CirclePageOpeners::showCheckIn(
        _checkInStatus,
        [self] {
            if (self) {
                self->_handleCheckInChanged();
            }
        },
        [self](const CircleTopicEntity& topic) {
            if (self) {
                self->_selectTopic(topic);
            }
        });
}

void CirclePage::_focusTopicPanel() {
    QPointer<CirclePage> self(this);
    CircleTopicDialog dialog;
    dialog.initialTopics = _hotTopics;
    dialog.onTopicSelected = [self](const CircleTopicEntity& topic) {
        if (self) {
            self->_selectTopic(topic);
        }
    };
    dialog.show();
}

void CirclePage::_showMyProfileDialog() {
    if (!Account::instance().isLogin()) {
        ErrorZone::spawn(LoginDialog::show());
        return;
    }
    const qint64 me = Account::instance().userId();
    // An id of 0 means that the account is logged in but its user data has not arrived yet. The
    // profile cannot be asked for without an id, so the user is told to wait.
    if (me == 0) {
        cpgToast(QStringLiteral("用户信息加载中，请稍后"));
        return;
    }
    QPointer<CirclePage> self(this);
    CirclePageOpeners::showUserProfile(
        me,
        [self] {
            if (self) {
                self->_refreshAll();
            }
        },
        [self](const CircleTopicEntity& topic) {
            if (self) {
                self->_selectTopic(topic);
            }
        });
}

void CirclePage::_showMyBlockListDialog() {
    if (!Account::instance().isLogin()) {
        ErrorZone::spawn(LoginDialog::show());
        return;
    }
    QPointer<CirclePage> self(this);
    CirclePageOpeners::UserListArgs args;
    args.title = QStringLiteral("黑名单");
    args.api = API::getCircleBlockedUsers();
    args.emptyText = QStringLiteral("暂无拉黑用户");
    args.blockMode = true;
    args.onChanged = [self] {
        if (self) {
            self->_refreshAll();
        }
    };
    args.onTopicSelected = [self](const CircleTopicEntity& topic) {
        if (self) {
            self->_selectTopic(topic);
        }
    };
    CirclePageOpeners::showUserList(std::move(args));
}

// ---- views -------------------------------------------------------------------------------------

void CirclePage::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    updateCompact();
}

// Follows the width of the top bar: below compactWidth the search box shrinks from 270 to 210 and
// the buttons drop their labels, which takes each to 36. The cast relies on _toolbarButtons
// holding only CpgToolbarButton objects; the class has no run-time check to catch another type.
void CirclePage::updateCompact() {
    _compact = _topBar->width() < compactWidth;
    _searchBox->setFixedWidth(_compact ? 210 : 270);
    for (QWidget* w : std::as_const(_toolbarButtons)) {
        static_cast<CpgToolbarButton*>(w)->setShowLabel(!_compact);
    }
}

// Redraws the page from its members, so code that changes state has to call it afterwards. The
// bars are updated in place and the feed is matched by key, but the banner and side cards are
// created anew, so no pointer into them may be kept across a call.
void CirclePage::rebuild() {
    rebuildTopBar();
    rebuildFilterBar();
    rebuildBanner();
    rebuildFeed();
    rebuildSide();
}

void CirclePage::rebuildTopBar() {
    const QString subtitle = _subtitleText();
    QPalette subtitlePalette = _subtitle->palette();
    subtitlePalette.setColor(QPalette::WindowText, ThemeUtil::subtitleColor());
    _subtitle->setPalette(subtitlePalette);
    _subtitle->setFullText(subtitle);
    _subtitle->setAccessibleName(subtitle);
    QPalette pal = _searchText->palette();
    pal.setColor(QPalette::WindowText, _keyword.isEmpty() ? ThemeUtil::placeholderColor() : ThemeUtil::titleColor());
    _searchText->setPalette(pal);
    _searchText->setFullText(_keyword.isEmpty() ? QStringLiteral("搜索帖子") : _keyword);
    _searchClear->setVisible(!_keyword.isEmpty());
    // CpgBadge declares no meta object of its own, so a search by type would accept any QLabel
    // below the bar. The object name is what singles out the badge, and no other label there may
    // use it.
    if (auto* badge = _topBar->findChild<CpgBadge*>(QStringLiteral("unreadBadge"))) {
        badge->setCount(badgeText(_unreadTotal));
    }
}

void CirclePage::rebuildFilterBar() {
    for (int i = 0; i < _chips.size(); ++i) {
        // While a topic is open no chip is selected, although _tabIndex still holds the tab to
        // return to. The cast relies on _chips being filled only with CpgChip objects in the
        // constructor.
        static_cast<CpgChip*>(_chips[i])->setSelected(!_topic && i == _tabIndex);
    }
}

void CirclePage::rebuildBanner() {
    if (_banner) {
        _banner->hide();
        // The old banner is deleted later and not at once, because its own buttons lead here: the
        // leave button calls _leaveTopic(), which rebuilds while the button's tap handler is still
        // running. Hiding it first keeps it from being seen beside its replacement until the event
        // loop removes it.
        _banner->deleteLater();
        _banner = nullptr;
    }
    if (!_topic) {
        return;
    }
    const bool dark = ThemeUtil::isDarkMode();
    auto* banner = new CpgPanel(
        this, [dark] { return CircleStyle::withOpacity(CircleStyle::accentColor(), dark ? 0.16 : 0.08); },
        [] { return CircleStyle::accentColor(); });
    banner->setObjectName(QStringLiteral("circleTopicBanner"));
    auto* column = new QVBoxLayout(banner);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(8);
    auto* first = new QHBoxLayout();
    first->setSpacing(8);
    auto* tile = new QWidget(banner);
    tile->setFixedSize(32, 32);
    tile->setStyleSheet(QStringLiteral("background: %1; border-radius: 8px;")
                            .arg(CircleStyle::withOpacity(CircleStyle::accentColor(), 0.16).name(QColor::HexArgb)));
    auto* tileLayout = new QHBoxLayout(tile);
    tileLayout->setContentsMargins(0, 0, 0, 0);
    tileLayout->addWidget(new CircleSvgIcon(QStringLiteral("assets/svgs/circle_tag.svg"), 17, CircleStyle::accentColor(), tile),
                          0, Qt::AlignCenter);
    first->addWidget(tile);
    auto* name = new CircleElidedText(QStringLiteral("#") + _topic->name.value_or(QString()), 15, QFont::DemiBold,
                                      ThemeUtil::titleColor(), 1, banner);
    name->setObjectName(QStringLiteral("bannerTopicName"));
    first->addWidget(name, 1, Qt::AlignVCenter);
    const QString rankTag = _topic->rankTag.value_or(QString()).trimmed();
    if (!rankTag.isEmpty()) {
        QLabel* tag = circleLabel(rankTag, 11, CircleStyle::orangeAccent(), QFont::Medium, banner);
        tag->setObjectName(QStringLiteral("bannerRankTag"));
        tag->setContentsMargins(6, 1, 6, 1);
        tag->setStyleSheet(QStringLiteral("QLabel#bannerRankTag { background: %1; border-radius: 5px; }")
                               .arg(CircleStyle::withOpacity(CircleStyle::orangeAccent(), 0.12).name(QColor::HexArgb)));
        first->addWidget(tag, 0, Qt::AlignVCenter);
    }
    if (_topicLoading) {
        HudSpinner* spinner = cpgSpinner(14, banner);
        spinner->setObjectName(QStringLiteral("bannerSpinner"));
        first->addWidget(spinner);
    }
    QPointer<CirclePage> self(this);
    first->addWidget(cpgTextAction(QStringLiteral("bannerRefresh"), QStringLiteral("刷新"), [self] {
        if (self) {
            ErrorZone::spawn(self->_loadActiveTopicDetail());
        }
    }, banner));
    first->addWidget(cpgTextAction(QStringLiteral("bannerLeave"), QStringLiteral("退出话题"), [self] {
        if (self) {
            self->_leaveTopic();
        }
    }, banner));
    column->addLayout(first);
    auto* stats = new QHBoxLayout();
    stats->setSpacing(8);
    // The rank heat is preferred and the plain heat is the fallback: with no rank heat and a plain
    // heat of 350 the chip shows 350, and with neither it shows 0. A rank heat of 0 counts as
    // present and is used.
    const qint64 heat = _topic->rankHeatValue ? *_topic->rankHeatValue : _topic->heatValue.value_or(0);
    const QList<std::pair<QString, QString>> chips = {
        {QStringLiteral("热度"), CircleStyle::formatCount(heat)},
        {QStringLiteral("帖子"), CircleStyle::formatCount(_topic->postCount.value_or(0)) + QStringLiteral("篇")},
        {QStringLiteral("排序"), CircleFeedUtil::sortLabel(_sortType)}};
    for (const auto& [label, value] : chips) {
        auto* box = new QWidget(banner);
        box->setObjectName(QStringLiteral("bannerStatChip"));
        box->setAccessibleName(label + QLatin1Char(' ') + value);
        box->setAttribute(Qt::WA_StyledBackground);
        // The selector with the object name limits the background to the chip itself. A bare
        // declaration would be inherited by the two labels inside it, which would then paint their
        // own rounded boxes.
        box->setStyleSheet(QStringLiteral("QWidget#bannerStatChip { background: %1; border-radius: 6px; }")
                               .arg(ThemeUtil::containerColor().name(QColor::HexArgb)));
        auto* boxRow = new QHBoxLayout(box);
        boxRow->setContentsMargins(8, 3, 8, 3);
        boxRow->setSpacing(4);
        boxRow->addWidget(circleLabel(label, 12, CircleStyle::secondaryTextColor(), QFont::Normal, box));
        boxRow->addWidget(circleLabel(value, 12, ThemeUtil::titleColor(), QFont::Bold, box));
        stats->addWidget(box);
    }
    stats->addStretch(1);
    column->addLayout(stats);
    const QString description = _topic->description.value_or(QString()).trimmed();
    if (!description.isEmpty()) {
        auto* text = new CircleElidedText(description, 12.5, QFont::Normal, CircleStyle::secondaryTextColor(), 3, banner);
        text->setObjectName(QStringLiteral("bannerDescription"));
        column->addWidget(text);
    }
    _bannerSlot->addWidget(banner);
    _banner = banner;
}

// Called by the keyed column through the row's build function. The card reports back through the
// hooks instead of changing the feed itself, so opening, liking and syncing go through the page's
// methods and end in a rebuild. toggleLike returns the task, which lets the caller wait for the
// like to finish.
QWidget* CirclePage::buildCard(const CirclePostRecord& post, QWidget* parent) {
    CirclePostCardHooks hooks;
    hooks.owner = this;
    hooks.openDetail = [this](const CirclePostRecord& p, bool scrollToComments) {
        _openDetailDialog(p, scrollToComments);
    };
    hooks.toggleLike = [this](CirclePostRecord p) { return _togglePostLike(std::move(p)); };
    hooks.changed = [this](const CirclePostRecord& p) { _syncPostFromDetail(p); };
    hooks.listChanged = [this] { _refreshAll(); };
    hooks.topicPicked = [this](const CircleTopicEntity& topic) { _selectTopic(topic); };
    auto* card = new CirclePostListItem(*post, cardTextsOf(post), _simpleMode, CircleFeedUtil::cardActions(hooks, post),
                                        parent);
    card->setObjectName(QStringLiteral("circleFeedCard"));
    return card;
}

// Gives the list one of three endings: a spinner while the next page loads, a button while pages
// remain, or the closing line. A new footer is made at each rebuild and has no parent until the
// keyed column takes it.
QWidget* CirclePage::feedFooter() {
    if (_loadingMore) {
        HudSpinner* spinner = cpgSpinner(18, nullptr);
        QWidget* box = cpgCentred(spinner, 46, nullptr);
        box->setObjectName(QStringLiteral("circleFeedFooterSpinner"));
        return box;
    }
    if (_currentPage < _totalPage) {
        QPointer<CirclePage> self(this);
        auto* more = new CircleLoadMoreButton(QStringLiteral("加载更多"), [self] {
            if (self) {
                // _handleScroll() loads only near the end of the list, so a tap with the button in
                // view but farther from the end might start nothing. If it did start a load,
                // _loadingMore is already true when it returns, and the test below prevents a
                // second one for the same page.
                self->_handleScroll();
                if (!self->_loadingMore && !self->_loadingFirst && !self->_feedLoader.isLoading() &&
                    self->_currentPage < self->_totalPage) {
                    ErrorZone::spawn(self->_loadPostList(false));
                }
            }
        });
        more->setObjectName(QStringLiteral("circleFeedLoadMore"));
        return cpgCentred(more, 46, nullptr);
    }
    QLabel* end = circleLabel(QStringLiteral("没有更多了"), 12, CircleStyle::mutedTextColor());
    end->setObjectName(QStringLiteral("circleFeedEnd"));
    return cpgCentred(end, 44, nullptr);
}

void CirclePage::rebuildFeed() {
    if (_posts.isEmpty()) {
        // Without posts the spinner stands for a first load and the empty notice for any other
        // state. During a forced reload with posts still in the list this branch is not taken, so
        // the old posts stay visible until the new ones arrive.
        _feedStack->setCurrentIndex(_loadingFirst ? 0 : 1);
        _feedColumn->sync({}, nullptr);
        return;
    }
    QList<CircleKeyedColumn::Row> rows;
    // Collects the cached texts of the posts still shown and then replaces the cache, so entries
    // of posts that left the feed do not pile up. Each entry is copied right after cardTextsOf()
    // has made sure that it exists.
    QHash<const CirclePostEntity*, CardTexts> kept;
    for (const CirclePostRecord& post : std::as_const(_posts)) {
        CircleKeyedColumn::Row row;
        row.key = post->id.value_or(0);
        row.snapshot = cpgSnapshot(*post, cardTextsOf(post), _simpleMode);
        kept.insert(post.get(), _cardTexts.value(post.get()));
        // The function holds the shared record, so it can still build its card after _posts has
        // changed.
        row.build = [this, post](QWidget* parent) { return buildCard(post, parent); };
        rows << row;
    }
    _cardTexts = std::move(kept);
    // The cache is replaced before this call because the build functions may run inside it:
    // buildCard() asks cardTextsOf() again and then finds the entries just kept.
    _feedColumn->sync(rows, feedFooter());
    _feedStack->setCurrentIndex(2);
}

void CirclePage::rebuildSide() {
    // takeAt() hands over the layout item but not its widget, so the two are released separately.
    // The widget is deleted later because a button in one of these cards may have caused the
    // rebuild and still be in its tap handler, as with the check-in button. The stretch at the end
    // has no widget, so only its item is freed.
    while (QLayoutItem* item = _sideColumn->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    _sideColumn->addWidget(pinnedCard(_side));
    _sideColumn->addWidget(hotTopicsCard(_side));
    if (Account::instance().isLogin()) {
        _sideColumn->addWidget(checkInCard(_side));
        _sideColumn->addWidget(profileCard(_side));
    } else {
        _sideColumn->addWidget(signInCard(_side));
    }
    _sideColumn->addStretch(1);
}

QWidget* CirclePage::pinnedCard(QWidget* parent) {
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    const QList<CirclePostRecord> pinned = _pinnedPosts();
    if (pinned.isEmpty()) {
        QLabel* none = circleLabel(QStringLiteral("暂无置顶"), 12.5, CircleStyle::mutedTextColor(), QFont::Normal, content);
        none->setObjectName(QStringLiteral("pinnedEmpty"));
        column->addWidget(none);
    }
    const bool dark = ThemeUtil::isDarkMode();
    QPointer<CirclePage> self(this);
    for (const CirclePostRecord& post : pinned) {
        auto* row = new MouseHover(content);
        row->setObjectName(QStringLiteral("pinnedRow"));
        row->setFixedHeight(34);
        row->setCursor(Qt::PointingHandCursor);
        row->setPainter([](QPainter& p, const QRect& r, bool hovering) {
            if (hovering) {
                p.setRenderHint(QPainter::Antialiasing);
                p.setPen(Qt::NoPen);
                p.setBrush(LearningStyle::hoverColor());
                p.drawRoundedRect(QRectF(r), 6, 6);
            }
        });
        // Captures the shared record, so a tap still opens the right post after _announcements or
        // _tops has been replaced by a newer reply.
        row->setOnTap([self, post](QWidget*, QPoint) {
            if (self) {
                self->_openDetailDialog(post);
            }
        });
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(4, 0, 4, 0);
        layout->setSpacing(8);
        QString chipText = QStringLiteral("置顶");
        QColor chipColor = CircleStyle::orangeAccent();
        // One chip is chosen per row, in the order announcement, activity, then the default for a
        // pinned post. A post with both flags set is therefore shown as an announcement, in red.
        if (post->announcement == true) {
            chipText = QStringLiteral("公告");
            chipColor = CircleStyle::redAccent();
        } else if (post->activity == true) {
            chipText = QStringLiteral("活动");
            chipColor = CircleStyle::accentColor();
        }
        QLabel* chip = circleLabel(chipText, 11, chipColor, QFont::Medium, row);
        chip->setObjectName(QStringLiteral("pinnedChip"));
        chip->setContentsMargins(6, 1, 6, 1);
        chip->setStyleSheet(QStringLiteral("QLabel#pinnedChip { background: %1; border-radius: 5px; }")
                                .arg(CircleStyle::withOpacity(chipColor, dark ? 0.14 : 0.09).name(QColor::HexArgb)));
        layout->addWidget(chip, 0, Qt::AlignVCenter);
        auto* title = new CircleElidedText(_postTitle(*post), 13, QFont::Normal, ThemeUtil::titleColor(), 1, row);
        title->setObjectName(QStringLiteral("pinnedTitle"));
        layout->addWidget(title, 1, Qt::AlignVCenter);
        layout->addWidget(new CircleSvgIcon(QStringLiteral("assets/svgs/chevron_right.svg"), 14, CircleStyle::mutedTextColor(), row));
        column->addWidget(row);
    }
    return cpgSideCard(QStringLiteral("pinnedCard"), QStringLiteral("assets/svgs/push_pin.svg"), QStringLiteral("社区置顶"),
                       nullptr, content, parent);
}

QWidget* CirclePage::hotTopicsCard(QWidget* parent) {
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    if (_hotTopics.isEmpty()) {
        QLabel* none = circleLabel(QStringLiteral("暂无话题"), 12.5, CircleStyle::mutedTextColor(), QFont::Normal, content);
        none->setObjectName(QStringLiteral("hotTopicsEmpty"));
        column->addWidget(none);
    }
    QPointer<CirclePage> self(this);
    for (int i = 0; i < std::min<int>(8, _hotTopics.size()); ++i) {
        // Copied, because the tap handler keeps it beyond this loop and _loadTopicRank() may
        // replace the whole list meanwhile. The card shows at most eight topics; the topic dialog
        // is given the full list.
        const CircleTopicEntity topic = _hotTopics[i];
        // The test that the open topic has an id is needed because two absent optionals compare
        // equal: without it, a listed topic that lacks an id would be highlighted along with an
        // open topic that lacks one.
        const bool focused = _topic && _topic->id && _topic->id == topic.id;
        auto* row = new MouseHover(content);
        row->setObjectName(QStringLiteral("hotTopicRow"));
        row->setFixedHeight(34);
        row->setCursor(Qt::PointingHandCursor);
        row->setPainter([focused](QPainter& p, const QRect& r, bool hovering) {
            if (hovering || focused) {
                p.setRenderHint(QPainter::Antialiasing);
                p.setPen(Qt::NoPen);
                p.setBrush(LearningStyle::hoverColor());
                p.drawRoundedRect(QRectF(r), 6, 6);
            }
        });
        row->setOnTap([self, topic](QWidget*, QPoint) {
            if (self) {
                self->_selectTopic(topic);
            }
        });
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(4, 0, 4, 0);
        layout->setSpacing(8);
        QLabel* rank = circleLabel(QString::number(i + 1), 13, i < 3 ? CircleStyle::orangeAccent() : CircleStyle::mutedTextColor(),
                                   QFont::DemiBold, row);
        rank->setObjectName(QStringLiteral("hotTopicRank"));
        rank->setFixedWidth(18);
        rank->setAlignment(Qt::AlignCenter);
        layout->addWidget(rank);
        auto* name = new CircleElidedText(QStringLiteral("#") + topic.name.value_or(QString()), 13, QFont::Normal,
                                          ThemeUtil::titleColor(), 1, row);
        name->setObjectName(QStringLiteral("hotTopicName"));
        layout->addWidget(name, 1, Qt::AlignVCenter);
        const qint64 heat = topic.heatValue ? *topic.heatValue : topic.rankHeatValue.value_or(0);
        QLabel* heatLabel = circleLabel(CircleStyle::formatCount(heat), 12, CircleStyle::mutedTextColor(), QFont::Normal, row);
        heatLabel->setObjectName(QStringLiteral("hotTopicHeat"));
        layout->addWidget(heatLabel);
        column->addWidget(row);
    }
    MouseHover* reload = cpgTextAction(QStringLiteral("hotTopicsRefresh"), QStringLiteral("刷新"), [self] {
        if (self) {
            ErrorZone::spawn(self->_loadTopicRank());
        }
    }, nullptr);
    return cpgSideCard(QStringLiteral("hotTopicsCard"), QStringLiteral("assets/svgs/circle_flame.svg"),
                       QStringLiteral("热门话题"), reload, content, parent);
}

// Works without a status as well: until the first reply the card shows a general text, a default
// title and zero days, and the button can be used. The rebuild after _loadCheckInStatus() then
// replaces the whole card.
QWidget* CirclePage::checkInCard(QWidget* parent) {
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    const std::optional<CircleCheckInStatusEntity>& status = _checkInStatus;
    const QString message = status ? status->message.value_or(QString()) : QString();
    column->addWidget(cpgBodyText(QStringLiteral("checkInMessage"),
                                  message.isEmpty() ? QStringLiteral("查看今日签到状态") : message, content));
    auto* tiles = new QHBoxLayout();
    tiles->setSpacing(8);
    const QList<std::pair<QString, qint64>> metrics = {
        {QStringLiteral("连续"), status ? status->continuousDays.value_or(0) : 0},
        {QStringLiteral("累计"), status ? status->totalDays.value_or(0) : 0}};
    for (const auto& [label, days] : metrics) {
        auto* tile = new CpgPanel(content, [] { return ThemeUtil::pageBgColor(); });
        tile->setObjectName(QStringLiteral("checkInMetric"));
        tile->setAccessibleName(label + QString::number(days) + QStringLiteral("天"));
        auto* tileColumn = new QVBoxLayout(tile);
        tileColumn->setContentsMargins(10, 8, 10, 8);
        tileColumn->setSpacing(2);
        tileColumn->addWidget(circleLabel(label, 12, CircleStyle::secondaryTextColor(), QFont::Normal, tile));
        tileColumn->addWidget(circleLabel(QString::number(days) + QStringLiteral("天"), 16, ThemeUtil::titleColor(), QFont::DemiBold, tile));
        tiles->addWidget(tile, 1);
    }
    column->addLayout(tiles);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    const bool checkedIn = status && status->checkedIn == true;
    QPointer<CirclePage> self(this);
    // Left empty when the user has checked in or a request is running; cpgWideButton() takes an
    // empty function as the sign to disable the button and paint it muted. The label changes only
    // with the status, so during the request it still offers the check-in.
    std::function<void()> checkIn;
    if (!checkedIn && !_checkInBusy) {
        checkIn = [self] {
            if (self) {
                ErrorZone::spawn(self->_doCheckIn());
            }
        };
    }
    buttons->addWidget(cpgWideButton(QStringLiteral("checkInButton"),
                                     checkedIn ? QStringLiteral("今日已签到") : QStringLiteral("立即签到"), checkIn, content));
    buttons->addWidget(cpgWideButton(QStringLiteral("checkInDetailButton"), QStringLiteral("详情排行"), [self] {
        if (self) {
            self->_showCheckInDialog();
        }
    }, content));
    column->addLayout(buttons);
    const QString taskName = status ? status->taskName.value_or(QString()) : QString();
    return cpgSideCard(QStringLiteral("checkInCard"), QStringLiteral("assets/svgs/gift.svg"),
                       taskName.isEmpty() ? QStringLiteral("网文社区每日签到") : taskName, nullptr, content, parent);
}

QWidget* CirclePage::profileCard(QWidget* parent) {
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(cpgBodyText(QStringLiteral("profileText"), QStringLiteral("查看我的帖子、评论、收藏、赞过和关系。"), content));
    QPointer<CirclePage> self(this);
    column->addWidget(cpgWideButton(QStringLiteral("openProfileButton"), QStringLiteral("打开个人主页"), [self] {
        if (self) {
            self->_showMyProfileDialog();
        }
    }, content));
    // Passing true selects the bordered look, which sets this button apart from the filled one
    // above it. It has an action, so it stays enabled; the border only affects how it is painted.
    column->addWidget(cpgWideButton(QStringLiteral("blockListButton"), QStringLiteral("黑名单管理"), [self] {
        if (self) {
            self->_showMyBlockListDialog();
        }
    }, content, true, QStringLiteral("assets/svgs/circle_block.svg")));
    return cpgSideCard(QStringLiteral("profileCard"), QStringLiteral("assets/svgs/person_outline.svg"),
                       QStringLiteral("个人主页"), nullptr, content, parent);
}

QWidget* CirclePage::signInCard(QWidget* parent) {
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(cpgBodyText(QStringLiteral("signInText"),
                                  QStringLiteral("发布帖子、参与互动和每日签到，也能查看自己的帖子与收藏。"), content));
    // The handler uses nothing of the page, so unlike the other cards it needs no guarded pointer.
    // After a login the card is replaced at the next rebuild, which picks the cards by the login
    // state.
    column->addWidget(cpgWideButton(QStringLiteral("signInButton"), QStringLiteral("立即登录"),
                                    [] { ErrorZone::spawn(LoginDialog::show()); }, content));
    return cpgSideCard(QStringLiteral("signInCard"), QString(), QStringLiteral("登录后参与社区"), nullptr, content, parent);
}
