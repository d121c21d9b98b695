/*
 * Builds the learning page: a toolbar, a rail of sections and a content area that shows either the
 * home or one section. Switching to this tab starts _loadHome if it has not been requested yet;
 * picking a rail entry or card goes through _selectSection to _loadSection, and the pager goes to
 * _loadArticles. The loaders write replies into shared fields and call rebuild, which redraws from
 * those fields. Two guards keep late replies out: the mixin's request key, and _requestGeneration,
 * which section and article loads raise and compare after waiting.
 */
#include "pages/learning/learning_page.h"
#include "utils/string_util.h"

#include "data/http/http.h"
#include "event/events.h"
#include "pages/learning/dialogs/learning_book_dialogs.h"
#include "pages/learning/utils/learning_article_actions.h"
#include "pages/learning/utils/learning_display_util.h"
#include "pages/learning/utils/learning_home_util.h"
#include "pages/learning/utils/learning_unlock_broadcast.h"
#include "pages/learning/widgets/learning_banner_carousel.h"
#include "pages/learning/widgets/learning_buttons.h"
#include "pages/learning/widgets/learning_channel_filter.h"
#include "pages/learning/widgets/learning_list_items.h"
#include "pages/learning/widgets/learning_pager.h"
#include "pages/learning/widgets/learning_style.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/motion_preferences.h"
#include "utils/theme_util.h"
#include "widget/account_refresh.h"
#include "widget/mouse_hover.h"
#include "widget/press_control.h"
#include "widget/small_views.h"
#include "widget/svg_asset_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

namespace {

QColor lpgAlpha(const QColor& c, double alpha) {
    QColor out = c;
    out.setAlphaF(float(alpha));
    return out;
}

void lpgToast(const QString& text) { ErrorZone::spawn(HUDUtil::showToast(text)); }

// The icon is rendered with the pixel ratio of the device being painted, then drawn into the
// logical box; a painter without a device counts as ratio 1.
void lpgDrawIcon(QPainter& p, const QString& asset, const QRectF& box, const QColor& color) {
    const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const QImage image = SvgAssetWidget::render(asset, box.size(), color, dpr);
    p.drawImage(box, image);
}

QFont lpgFont(const QFont& base, int px, QFont::Weight weight = QFont::Normal) {
    QFont f = base;
    f.setPixelSize(px);
    f.setWeight(weight);
    return f;
}

// A height of 0 leaves the box free to stretch with its layout, as in the rail and the page
// content. The section body passes 260, which gives the spinner room inside a scrolled column.
QWidget* lpgSpinnerArea(int height, int size, QWidget* parent) {
    auto* box = new QWidget(parent);
    if (height > 0) box->setFixedHeight(height);
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(new LearningSpinner(size, 2, [] { return ThemeUtil::accentColor(); }, box), 0, Qt::AlignCenter);
    return box;
}

// "重新加载" under the reason a home load failed: a press control named by its text.
QWidget* lpgReloadLink(std::function<void()> action, QWidget* parent) {
    auto* link = new MouseHover(parent);
    link->setObjectName(QStringLiteral("learningHomeReload"));
    link->setAccessibleName(QStringLiteral("重新加载"));
    link->setCursor(Qt::PointingHandCursor);
    auto* text = new QLabel(QStringLiteral("重新加载"), link);
    // The label fills the link, so it lets mouse events through to the MouseHover beneath it,
    // which holds the tap handler.
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont f = text->font();
    f.setPixelSize(13);
    f.setWeight(QFont::Medium);
    text->setFont(f);
    QPalette pal = text->palette();
    pal.setColor(QPalette::WindowText, ThemeUtil::accentColor());
    text->setPalette(pal);
    auto* layout = new QHBoxLayout(link);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(text);
    link->setOnTap([action = std::move(action)](QWidget*, QPoint) {
        if (action) action();
    });
    return link;
}

QWidget* lpgHomeErrorArea(const QString& message, std::function<void()> reload, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("learningHomeError"));
    auto* layout = new QVBoxLayout(box);
    layout->addStretch(1);
    auto* text = new QLabel(message, box);
    text->setObjectName(QStringLiteral("learningHomeErrorText"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    QFont f = text->font();
    f.setPixelSize(14);
    text->setFont(f);
    ThemeUtil::follow(text, [text] {
        QPalette pal = text->palette();
        pal.setColor(QPalette::WindowText, ThemeUtil::mutedTextColor());
        text->setPalette(pal);
    });
    layout->addWidget(text);
    layout->addSpacing(10);
    layout->addWidget(lpgReloadLink(std::move(reload), box), 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return box;
}

// An indeterminate 2-high line: a segment sweeping across (still under reduced motion).
class LearningPageProgressLine : public QWidget {
public:
    explicit LearningPageProgressLine(QWidget* parent) : QWidget(parent) {
        setFixedHeight(2);
        setAccessibleName(QStringLiteral("正在加载当前栏目"));
        // With animations disabled no animation is created, so _phase keeps its initial 0.35 and
        // the line shows a still segment.
        if (MotionPreferences::animationsDisabled()) return;
        auto* animation = new QVariantAnimation(this);
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        animation->setDuration(1200);
        // A count of -1 loops without end; the animation is a child of the line and is destroyed
        // with it.
        animation->setLoopCount(-1);
        connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            _phase = v.toDouble();
            update();
        });
        animation->start();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QColor color = ThemeUtil::titleColor();
        p.fillRect(rect(), lpgAlpha(color, 0.12));
        const double w = width() * 0.3;
        // The segment starts and ends outside the line, which hides the jump when the loop
        // restarts. At width 100 it is 30 wide, and x runs from -30 at phase 0 to 100 at phase 1;
        // the resting phase 0.35 gives 15.5.
        const double x = -w + (width() + w) * _phase;
        p.fillRect(QRectF(x, 0, w, height()), color);
    }

private:
    double _phase = 0.35;
};

// A framed box on the container colour with an optional 46-high header.
class LearningPagePanel : public QWidget {
public:
    // The panel takes over body, whatever its parent was. Without a header the title and action
    // are not used. The column's 1 px margins keep the children off the painted border.
    LearningPagePanel(const QString& title, const QString& action, std::function<void()> onAction, QWidget* body,
                      QWidget* parent, bool header = true)
        : QWidget(parent), _header(header) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(1, 1, 1, 1);
        column->setSpacing(0);
        if (header) {
            auto* bar = new QWidget(this);
            bar->setFixedHeight(46);
            auto* row = new QHBoxLayout(bar);
            row->setContentsMargins(16, 0, 12, 0);
            auto* label = new OverflowTooltipText(title, bar);
            QFont f = lpgFont(label->font(), 15, QFont::DemiBold);
            label->setFont(f);
            QPalette pal = label->palette();
            pal.setColor(QPalette::WindowText, ThemeUtil::titleColor());
            label->setPalette(pal);
            row->addWidget(label, 1);
            if (!action.isEmpty()) row->addWidget(new LearningPlainButton(action, std::move(onAction), bar));
            column->addWidget(bar);
        }
        body->setParent(this);
        column->addWidget(body);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(LearningStyle::borderColor(), 1));
        p.setBrush(ThemeUtil::containerColor());
        p.drawRoundedRect(r, 8, 8);
        if (_header) {
            p.setPen(QPen(LearningStyle::borderColor(), 1));
            // The 1 px margin puts the 46 px bar on pixel rows 1 to 46, so a 1 px line centred at
            // 46.5 covers the bar's last row.
            p.drawLine(QPointF(1, 46.5), QPointF(width() - 1, 46.5));
        }
    }

private:
    bool _header;
};

// A section card: the icon tile, name, entry line and a chevron, tinted by the accent.
class LearningSectionCard : public MouseHover {
public:
    LearningSectionCard(const LearningSectionEntity& section, QColor accent, std::function<void()> onTap, QWidget* parent)
        : MouseHover(parent), _icon(learningSectionIconAsset(section)), _name(StringUtil::boundedName(section.sectionName.value_or(QString()))),
          _subtitle(StringUtil::boundedName(learningSectionEntrySubtitle(section))), _accent(accent) {
        setAccessibleName(_name);
        setOnTap([tap = std::move(onTap)](QWidget*, QPoint) {
            if (tap) tap();
        });
        setPainter([this](QPainter& p, const QRect& r, bool hovering) { paintCard(p, r, hovering); });
    }

private:
    void paintCard(QPainter& p, const QRect& r, bool hovering) {
        const bool dark = ThemeUtil::isDarkMode();
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(lpgAlpha(_accent, dark ? 0.22 : 0.14), 1));
        p.setBrush(hovering ? lpgAlpha(_accent, dark ? 0.14 : 0.08) : LearningStyle::softBackgroundColor());
        p.drawRoundedRect(box, 8, 8);
        // The tile leaves 12 px above and below until it reaches 44: a 60 px high card gets a 36
        // px tile, a 98 px high one gets 44.
        const double tile = std::min(44.0, r.height() - 24.0);
        const QRectF tileBox(16, (r.height() - tile) / 2.0, tile, tile);
        p.setPen(Qt::NoPen);
        p.setBrush(lpgAlpha(_accent, 0.12));
        p.drawRoundedRect(tileBox, 8, 8);
        const double iconSize = tile * 0.5;
        lpgDrawIcon(p, _icon, QRectF(tileBox.center() - QPointF(iconSize / 2, iconSize / 2), QSizeF(iconSize, iconSize)),
                    _accent);
        const double textX = tileBox.right() + 12;
        // Text starts 12 px after the tile and ends 36 px before the right edge, 6 px short of the
        // chevron. On a 260 px card with a 44 px tile, textX is 72 and 152 px remain; a very
        // narrow card gets 0 instead of a negative width.
        const double textW = std::max(0.0, r.width() - textX - 36);
        p.setFont(lpgFont(font(), 15, QFont::DemiBold));
        p.setPen(ThemeUtil::titleColor());
        const QFontMetricsF nameMetrics(p.font());
        // The name's box ends at the card's middle and the subtitle's starts 2 px below it.
        // Together they reach from 22 px above the middle to 22 px below, so the pair stays
        // centred at other card heights.
        p.drawText(QRectF(textX, r.height() / 2.0 - 22, textW, 22), Qt::AlignLeft | Qt::AlignVCenter,
                   nameMetrics.elidedText(_name, Qt::ElideRight, textW));
        p.setFont(lpgFont(font(), 12));
        p.setPen(ThemeUtil::subtitleColor());
        const QFontMetricsF subMetrics(p.font());
        p.drawText(QRectF(textX, r.height() / 2.0 + 2, textW, 20), Qt::AlignLeft | Qt::AlignVCenter,
                   subMetrics.elidedText(_subtitle, Qt::ElideRight, textW));
        lpgDrawIcon(p, QStringLiteral("assets/svgs/chevron_right.svg"), QRectF(r.width() - 30, r.height() / 2.0 - 8, 16, 16),
                    _accent);
    }

    QString _icon, _name, _subtitle;
    QColor _accent;
};

// The section cards: floor(width / 260) columns within 2 … 4, 12 apart, cells 2.65 wide to 1 high.
class LearningSectionGrid : public QWidget {
public:
    explicit LearningSectionGrid(QWidget* parent) : QWidget(parent) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    // The grid owns the cards as their parent; the list records their order. Only resizeEvent
    // positions them, so cards are added before the grid is laid out.
    void add(LearningSectionCard* card) {
        card->setParent(this);
        _cards << card;
    }
    // Integer division comes first, then the clamp: 200 gives 0 and becomes 2, 800 gives 3, 1300
    // gives 5 and becomes 4. The lower bound also keeps the callers from dividing by 0.
    static int columnsFor(int width) { return std::clamp(width / 260, 2, 4); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        const int columns = columnsFor(width);
        // Rounds up, so a last row that is not full still counts: seven cards in three columns
        // give (7 + 2) / 3 = 3 rows.
        const int rows = int((_cards.size() + columns - 1) / columns);
        if (rows == 0) return 0;
        return rows * cellHeight(width) + (rows - 1) * 12;
    }
    QSize sizeHint() const override { return {800, heightForWidth(800)}; }

protected:
    void resizeEvent(QResizeEvent*) override {
        const int columns = columnsFor(width());
        // The fractional cell width is kept until each x is rounded, so rounding errors do not add
        // up. At 800 wide a cell is 258.67; the columns start at 0, 271 and 541, each 259 wide,
        // and the last one ends exactly at 800.
        const double cellW = (width() - 12.0 * (columns - 1)) / columns;
        const int cellH = cellHeight(width());
        for (int i = 0; i < _cards.size(); ++i) {
            const int row = i / columns, col = i % columns;
            _cards[i]->setGeometry(QRect(qRound(col * (cellW + 12)), row * (cellH + 12), qRound(cellW), cellH));
        }
    }

private:
    // heightForWidth and resizeEvent share this, so the height promised to the layout is the
    // height the rows use. At 800 wide, 258.67 / 2.65 = 97.6 is rounded to 98.
    static int cellHeight(int width) {
        const int columns = columnsFor(width);
        return qRound((width - 12.0 * (columns - 1)) / columns / 2.65);
    }
    QList<LearningSectionCard*> _cards;
};

// An entry of the section rail.
class LearningRailEntry : public MouseHover {
public:
    // The selected state is fixed for the entry's life; rebuildRail creates new entries when the
    // selection changes.
    LearningRailEntry(const QString& icon, const QString& label, QColor accent, bool selected, std::function<void()> onTap,
                      QWidget* parent)
        : MouseHover(parent), _icon(icon), _label(label), _accent(accent), _selected(selected) {
        setFixedHeight(40);
        setAccessibleName(label);
        setOnTap([tap = std::move(onTap)](QWidget*, QPoint) {
            if (tap) tap();
        });
        setPainter([this](QPainter& p, const QRect& r, bool hovering) {
            const bool dark = ThemeUtil::isDarkMode();
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            if (_selected) {
                p.setBrush(lpgAlpha(_accent, dark ? 0.18 : 0.10));
                p.drawRoundedRect(QRectF(r), 8, 8);
            } else if (hovering) {
                p.setBrush(LearningStyle::hoverColor());
                p.drawRoundedRect(QRectF(r), 8, 8);
            }
            const QColor iconColor = _selected ? _accent : ThemeUtil::subtitleColor();
            lpgDrawIcon(p, _icon, QRectF(12, r.height() / 2.0 - 9, 18, 18), iconColor);
            p.setFont(lpgFont(font(), 14, _selected ? QFont::Medium : QFont::Normal));
            p.setPen(_selected ? ThemeUtil::titleColor() : ThemeUtil::subtitleColor());
            // 52 is the 40 px text start plus 12 px on the right, so an entry 236 wide leaves 184
            // px before the label is elided.
            const double w = std::max(0.0, r.width() - 52.0);
            p.drawText(QRectF(40, 0, w, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                       QFontMetricsF(p.font()).elidedText(_label, Qt::ElideRight, w));
        });
    }
    bool isSelected() const { return _selected; }

private:
    QString _icon, _label;
    QColor _accent;
    bool _selected;
};

// The top bar's search box and buttons: 36 high, 8-radius frame, hover colour.
class LearningToolbarButton : public MouseHover {
public:
    // placeholder changes only the colour. The search box is a button drawn to look like an empty
    // field, and its tap runs _openSearch instead of taking text.
    LearningToolbarButton(const QString& icon, const QString& label, bool placeholder, std::function<void()> onTap,
                          QWidget* parent)
        : MouseHover(parent), _icon(icon), _label(label), _placeholder(placeholder) {
        setFixedHeight(36);
        setAccessibleName(label);
        setOnTap([tap = std::move(onTap)](QWidget*, QPoint) {
            if (tap) tap();
        });
        setPainter([this](QPainter& p, const QRect& r, bool hovering) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(LearningStyle::borderColor(), 1));
            p.setBrush(hovering ? LearningStyle::hoverColor() : ThemeUtil::pageBgColor());
            p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
            const QColor color = _placeholder ? ThemeUtil::placeholderColor() : ThemeUtil::titleColor();
            if (!_showLabel) {
                lpgDrawIcon(p, _icon, QRectF(r.width() / 2.0 - 9, r.height() / 2.0 - 9, 18, 18), color);
                return;
            }
            lpgDrawIcon(p, _icon, QRectF(12, r.height() / 2.0 - 9, 18, 18), color);
            p.setFont(lpgFont(font(), 14));
            p.setPen(color);
            p.drawText(QRectF(38, 0, r.width() - 48, r.height()), Qt::AlignLeft | Qt::AlignVCenter, _label);
        });
    }
    void setShowLabel(bool show, int width) {
        _showLabel = show;
        setFixedWidth(width);
        update();
    }
    bool showsLabel() const { return _showLabel; }
    // This must match the painter, which starts the text at 38 and gives it the width less 48. A
    // width of 50 plus the measured text therefore leaves 2 px to spare.
    int labelledWidth() const { return 38 + 12 + QFontMetrics(lpgFont(font(), 14)).horizontalAdvance(_label); }

private:
    QString _icon, _label;
    bool _placeholder;
    bool _showLabel = true;
};

// The tests read the page's list replies; `none` is a failed parse.
std::optional<QList<LearningBookSummaryEntity>> lpgParseSectionBooks(const ResponseEntity& reply) {
    // An empty array is a success and gives an empty list; nullopt is kept for a failed reply or a
    // wrong shape, which _loadSection reports as an error.
    if (!reply.isSuccess() || !reply.data.is_array()) return std::nullopt;
    QList<LearningBookSummaryEntity> out;
    // One malformed item rejects the whole list, so a partly read one is not shown.
    try {
        for (const Json& item : reply.data) out << LearningBookSummaryEntity::fromJson(item);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return out;
}

struct LearningArticlePageReply {
    PageEntity page;
    QList<LearningArticleSummaryEntity> articles;
};

std::optional<LearningArticlePageReply> lpgParseSectionArticles(const ResponseEntity& reply) {
    if (!reply.isSuccess() || !reply.data.is_object()) return std::nullopt;
    try {
        LearningArticlePageReply out{PageEntity::fromJson(reply.data), {}};
        // The page record can parse while its list is missing or of another type. That has to
        // count as a failure, not as a page without articles.
        if (!out.page.list.is_array()) return std::nullopt;
        for (const Json& item : out.page.list) out.articles << LearningArticleSummaryEntity::fromJson(item);
        return out;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

QString lpgSectionLoadError(const ResponseEntity& reply, const QString& fallback) {
    // The server's text is used only when the reply is a failure and has one. A successful reply
    // of the wrong shape gets the fallback, since its message would not describe the problem.
    if (!reply.isSuccess() && !reply.message.trimmed().isEmpty()) return reply.message;
    return fallback;
}

Json lpgArticleRequestData(std::optional<qint64> channel, int page, const QString& code) {
    Json body = Json::object();
    body["sectionCode"] = JsonUtil::s(code);
    body["looseOnly"] = true;
    body["page"] = page;
    body["pageSize"] = 10;
    // Without a channel the key is left out altogether rather than sent as null.
    if (channel) body["channelId"] = *channel;
    return body;
}

Json lpgChannelQueryParameters(std::optional<qint64> channel) {
    if (!channel) return nullptr;
    return Json{{"channelId", *channel}};
}

} // namespace

// The constructor builds the frame once: toolbar, rail column and home scroll area. What depends
// on data is filled in by rebuild. It sends no request itself; loading waits for the tab event or
// an account refresh.
LearningPage::LearningPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("LearningPage"));
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(this);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(24, 16, 24, 12);
    barRow->setSpacing(10);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(2);
    _title = LearningStyle::label(QStringLiteral("学习成长"), 22, ThemeUtil::titleColor(), QFont::DemiBold, bar);
    PressControl::setHeading(_title);
    titles->addWidget(_title);
    _subtitle = LearningStyle::label(QString(), 13, ThemeUtil::subtitleColor(), QFont::Normal, bar);
    titles->addWidget(_subtitle);
    barRow->addLayout(titles, 1);
    QPointer<LearningPage> self(this);
    _searchBox = new LearningToolbarButton(QStringLiteral("assets/svgs/search.svg"), QStringLiteral("搜索文章、书籍"), true,
                                           [self] {
                                               if (self) self->_openSearch();
                                           },
                                           bar);
    _favoriteButton = new LearningToolbarButton(QStringLiteral("assets/svgs/star_outline.svg"), QStringLiteral("我的收藏"),
                                                false, [self] {
                                                    if (self) self->_openFavorites();
                                                },
                                                bar);
    _refreshButton = new LearningToolbarButton(QStringLiteral("assets/svgs/refresh.svg"), QStringLiteral("刷新"), false,
                                               [self] {
                                                   if (self) ErrorZone::spawn(self->_refresh());
                                               },
                                               bar);
    barRow->addWidget(_searchBox, 0, Qt::AlignVCenter);
    barRow->addWidget(_favoriteButton, 0, Qt::AlignVCenter);
    barRow->addWidget(_refreshButton, 0, Qt::AlignVCenter);
    column->addWidget(bar);

    auto* body = new QWidget(this);
    auto* bodyRow = new QHBoxLayout(body);
    bodyRow->setContentsMargins(16, 0, 16, 16);
    bodyRow->setSpacing(16);
    _rail = new QWidget(body);
    _rail->setObjectName(QStringLiteral("learningSectionRail"));
    _rail->setFixedWidth(236);
    _railColumn = new QVBoxLayout(_rail);
    _railColumn->setContentsMargins(0, 0, 0, 0);
    _railColumn->setSpacing(4);
    bodyRow->addWidget(_rail);
    auto* contentHost = new QWidget(body);
    _contentColumn = new QVBoxLayout(contentHost);
    _contentColumn->setContentsMargins(0, 0, 0, 0);
    _homeScroll = new QScrollArea(contentHost);
    _homeScroll->setObjectName(QStringLiteral("learningHomeList"));
    _homeScroll->setFrameShape(QFrame::NoFrame);
    _homeScroll->setWidgetResizable(true);
    // The bar is always shown, so the viewport's width, and with it the grid's column count, does
    // not change when the content grows past the page.
    _homeScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    _homeScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _homeScroll->viewport()->setAutoFillBackground(false);
    // The scroll area is added to the column here for good and stays hidden until rebuildContent
    // picks it.
    _homeScroll->hide();
    _contentColumn->addWidget(_homeScroll);
    bodyRow->addWidget(contentHost, 1);
    column->addWidget(body, 1);

    _tabSubscription = eventBus().on<MainPageTabSwitchEvent>([self](const MainPageTabSwitchEvent& e) {
        if (self && e.index == tabIndex) self->_ensureHomeLoaded();
    });
    _unlockedSubscription = connect(&learningArticleUnlockedStream(), &LearningArticleUnlockedStream::articleUnlocked, this,
                                    [this](qint64 id) { _handleArticleUnlocked(id); });
    AccountRefreshMixin::Hooks hooks;
    hooks.onAccountRefresh = [this] { ErrorZone::spawn(_refresh()); };
    hooks.onAccountInvalidated = [this] { dropAccountData(); };
    hooks.rebuild = [this] { rebuild(); };
    _mixin = new AccountRefreshMixin(this, hooks);
    rebuild();
    ThemeUtil::follow(this, [this] {
        QPalette pal = palette();
        pal.setColor(QPalette::Window, ThemeUtil::pageBgColor());
        setPalette(pal);
        for (auto [label, color] : {std::pair{_title, ThemeUtil::titleColor()}, std::pair{_subtitle, ThemeUtil::subtitleColor()}}) {
            QPalette lp = label->palette();
            lp.setColor(QPalette::WindowText, color);
            label->setPalette(lp);
        }
        // A theme change needs a rebuild because child widgets such as the panel titles take their
        // colours when they are built.
        rebuild();
    });
}

LearningPage::~LearningPage() {
    ++_requestGeneration;
    _tabSubscription.cancel();
    disconnect(_unlockedSubscription);
}

// Clears the loaded data but keeps the selected section and channel, so that _refresh can load the
// same section again. Raising the generation makes section replies in flight stale, and clearing
// _homeRequested lets the next switch to this tab load the home. Nothing is drawn here; the
// rebuild is a hook of its own.
void LearningPage::dropAccountData() {
    ++_requestGeneration;
    _home.reset();
    _homeError.reset();
    _books.clear();
    _articles.clear();
    _articlePage.reset();
    _homeRequested = false;
    _homeLoading = false;
    _loading = false;
    _sectionLoading = false;
}

void LearningPage::_openFavorites() {
    // Favourites go through the login check, while _openSearch does not. Both openers are
    // optional, and an unset one ends in a toast instead of a call on an empty function.
    requireLearningLogin([this] {
        if (_favoriteOpener) {
            _favoriteOpener();
        } else {
            lpgToast(QStringLiteral("我的收藏暂不可用"));
        }
    });
}

void LearningPage::_openSearch() {
    if (_searchOpener) {
        _searchOpener();
    } else {
        lpgToast(QStringLiteral("搜索暂不可用"));
    }
}

QString LearningPage::_subtitleText() const {
    if (_selectedSection) return _selectedSection->sectionName.value_or(QString()) + QStringLiteral(" · 书籍与独立文章");
    // A missing home and a home without sections both count as 0, which picks the text without a
    // number.
    const qsizetype n = _home && _home->sections ? _home->sections->size() : 0;
    if (n < 1) return QStringLiteral("资料库 · 书籍与独立文章");
    return QString::number(n) + QStringLiteral(" 个版块 · 书籍与独立文章");
}

// ---- loading ----------------------------------------------------------------------------------

void LearningPage::_ensureHomeLoaded() {
    // A pending account refresh is left to do the work, since its hook runs _refresh, which loads
    // the home as well.
    if (_mixin->accountRefreshPending() || _homeRequested || _homeLoading) return;
    // Set before the timer fires, so a second tab event in the same turn cannot queue another
    // load.
    _homeRequested = true;
    QTimer::singleShot(0, this, [this] {
        // The state is tested again because a refresh may have begun between the tab event and
        // this turn of the event loop.
        if (!_mixin->accountRefreshPending() && !_homeLoading) ErrorZone::spawn(_loadHome());
    });
}

QCoro::Task<void> LearningPage::_loadHome() {
    // This test comes before the key is taken: a new key would make the running load stale, and
    // its reply would be dropped with the loading flags left set.
    if (_homeLoading) co_return;
    const std::function<bool()> current = _mixin->accountRequest(QStringLiteral("_loadHome"));
    if (!current()) co_return;
    _homeRequested = true;
    _homeLoading = true;
    _loading = true;
    rebuild();
    QPointer<LearningPage> self(this);
    // An exception is held until the flags are cleared and the page is rebuilt, then thrown on to
    // the awaiting caller. Otherwise a throwing request would leave _homeLoading set and block
    // later loads.
    std::exception_ptr passing;
    try {
        QCoro::Task<ResponseEntity> requesting = Http::request(API::getLearningHome());
        const ResponseEntity reply = co_await std::move(requesting);
        if (self && current()) {
            if (!reply.isSuccess()) {
                lpgToast(reply.message);
                // A failure does not touch _home: a home loaded earlier stays visible, and
                // rebuildContent shows the error text only when there is none.
                _homeError = reply.message;
            } else if (reply.data.is_object()) {
                try {
                    _home = LearningHomeEntity::fromJson(reply.data);
                    _homeError.reset();
                } catch (const std::exception&) {
                    // A home of another shape is a failed load: the shown home stays.
                    lpgToast(QString::fromUtf8(LearningText::loadFailed));
                    _homeError = QString::fromUtf8(LearningText::loadFailed);
                }
            }
        }
    } catch (...) {
        passing = std::current_exception();
    }
    // A stale load leaves the flags alone, as they may belong to a newer request by now.
    if (self && current()) {
        _homeLoading = false;
        _loading = false;
        rebuild();
    }
    if (passing) std::rethrow_exception(passing);
}

// Reloads the home first, then the open section. If a home load is already running, _loadHome
// returns at once and the section is reloaded without waiting for it.
QCoro::Task<void> LearningPage::_refresh() {
    const std::function<bool()> current = _mixin->accountRequest(QStringLiteral("refresh"));
    if (!current()) co_return;
    QPointer<LearningPage> self(this);
    QCoro::Task<void> home = _loadHome();
    co_await std::move(home);
    // The selection is read only after the wait, so the section open by then is the one reloaded,
    // and nothing more happens if the user has gone back to the home.
    if (!self || !current() || !_selectedSection) co_return;
    const LearningSectionEntity section = *_selectedSection;
    QCoro::Task<void> loading = _loadSection(section);
    co_await std::move(loading);
}

// No section means a return to the home. The old section's data is cleared at once so that it does
// not show under the new title, and raising the generation voids replies still on their way.
void LearningPage::_selectSection(std::optional<LearningSectionEntity> section) {
    ++_requestGeneration;
    _selectedSection = section;
    _selectedChannel.reset();
    _books = {};
    _articles = {};
    _articlePage.reset();
    // Set before the rebuild, so the first draw of a section shows the spinner and not the text
    // for an empty list.
    _sectionLoading = section.has_value();
    _loadedSectionCode.reset();
    _loadedChannel.reset();
    rebuild();
    if (section) ErrorZone::spawn(_loadSection(*section));
}

// Unlike _selectSection, this keeps the old books and articles on show while loading, and it asks
// _loadSection to put the old channel back if the request fails.
void LearningPage::_changeChannel(std::optional<qint64> channelId) {
    if (channelId == _selectedChannel) return;
    _selectedChannel = channelId;
    _sectionLoading = true;
    rebuild();
    if (_selectedSection) ErrorZone::spawn(_loadSection(*_selectedSection, true));
}

// The generation detects a newer load or selection. The section code and channel must also still
// be the ones the request was sent for.
bool LearningPage::_isCurrentSectionRequest(std::optional<qint64> channel, int generation, const QString& code) const {
    return generation == _requestGeneration && _selectedSection &&
           _selectedSection->sectionCode.value_or(QString()) == code && _selectedChannel == channel;
}

QCoro::Task<void> LearningPage::_loadSection(LearningSectionEntity section, bool restoreChannelOnFailure) {
    const std::function<bool()> current = _mixin->accountRequest(QStringLiteral("_loadSection"));
    if (!current()) co_return;
    // _loadArticles raises the same counter, so a page request and a section load replace each
    // other. If this load runs as 5, a page tap makes the counter 6 and the replies to 5 are
    // dropped.
    const int g = ++_requestGeneration;
    const QString c = section.sectionCode.value_or(QString());
    const std::optional<qint64> h = _selectedChannel;
    _sectionLoading = true;
    rebuild();
    QPointer<LearningPage> self(this);
    HttpRequestArgs bookArgs;
    bookArgs.queryParameters = lpgChannelQueryParameters(h);
    HttpRequestArgs articleArgs;
    articleArgs.data = lpgArticleRequestData(h, 1, c);
    const API previewApi = API::getLearningSectionBookPreview(c);
    // Both go out before either reply is awaited.
    QCoro::Task<ResponseEntity> booksRequest = Http::request(previewApi, bookArgs);
    QCoro::Task<ResponseEntity> articlesRequest = Http::request(API::getLearningArticleList(), articleArgs);
    const ResponseEntity booksReply = co_await std::move(booksRequest);
    // Nothing is applied until both replies are in, so the slower one decides when the section
    // changes.
    const ResponseEntity articlesReply = co_await std::move(articlesRequest);
    if (!self || !current() || !_isCurrentSectionRequest(h, g, c)) co_return;
    const std::optional<QList<LearningBookSummaryEntity>> books = lpgParseSectionBooks(booksReply);
    const std::optional<LearningArticlePageReply> articles = lpgParseSectionArticles(articlesReply);
    QStringList errors;
    if (!books) errors << lpgSectionLoadError(booksReply, QStringLiteral("书籍加载失败"));
    if (!articles) {
        const QString text = lpgSectionLoadError(articlesReply, QStringLiteral("文章加载失败"));
        // Two requests that fail for the same reason give the same text, which is then shown once.
        if (!errors.contains(text)) errors << text;
    }
    for (const QString& text : errors) lpgToast(text);
    if (!_isCurrentSectionRequest(h, g, c)) co_return;
    // The halves are applied together or not at all, so one failed request does not leave new
    // books beside old articles. _loadedSectionCode and _loadedChannel record which section load
    // succeeded last.
    if (books && articles) {
        _books = *books;
        _articlePage = articles->page;
        _articles = articles->articles;
        _loadedSectionCode = c;
        _loadedChannel = h;
    } else if (restoreChannelOnFailure && _loadedSectionCode == c) {
        // If channel 3 is loaded and a switch to 5 fails, the selection goes back to 3, matching
        // the rows still shown. When this section has not loaded before, there is nothing to go
        // back to and the new channel stays selected.
        _selectedChannel = _loadedChannel;
    }
    _sectionLoading = false;
    rebuild();
}

// Pages through the articles only; the books are not requested again. On failure the old rows and
// page record stay, so the pager is handed the old page again.
QCoro::Task<void> LearningPage::_loadArticles(int page) {
    const std::function<bool()> current = _mixin->accountRequest(QStringLiteral("_loadArticles"));
    if (!current() || !_selectedSection) co_return;
    const int g = ++_requestGeneration;
    const QString c = _selectedSection->sectionCode.value_or(QString());
    const std::optional<qint64> h = _selectedChannel;
    _sectionLoading = true;
    rebuild();
    QPointer<LearningPage> self(this);
    HttpRequestArgs args;
    args.data = lpgArticleRequestData(h, page, c);
    QCoro::Task<ResponseEntity> requesting = Http::request(API::getLearningArticleList(), args);
    const ResponseEntity reply = co_await std::move(requesting);
    if (!self || !current() || !_isCurrentSectionRequest(h, g, c)) co_return;
    if (const std::optional<LearningArticlePageReply> parsed = lpgParseSectionArticles(reply)) {
        _articlePage = parsed->page;
        _articles = parsed->articles;
    } else {
        lpgToast(lpgSectionLoadError(reply, QStringLiteral("文章加载失败")));
    }
    _sectionLoading = false;
    rebuild();
}

// ---- taps -------------------------------------------------------------------------------------

void LearningPage::openBook(qint64 bookId) {
    QPointer<LearningPage> self(this);
    LearningBookDetailDialog(bookId, [self] {
        if (self) ErrorZone::spawn(self->_refresh());
    }).show();
}

void LearningPage::tapArticle(const LearningArticleSummaryEntity& article) {
    QPointer<LearningPage> self(this);
    LearningArticleTapCallbacks callbacks;
    callbacks.onUnlocked = [self](const LearningArticleSummaryEntity& s) {
        // An unlock is applied by id to the data already held, without a request, whereas
        // onChanged reloads from the server.
        if (self && s.id) self->_handleArticleUnlocked(*s.id);
    };
    callbacks.onChanged = [self] {
        if (self) ErrorZone::spawn(self->_refresh());
    };
    ErrorZone::spawn(handleLearningArticleTap(article, callbacks));
}

void LearningPage::_handleBannerTap(const LearningBannerEntity& banner) {
    if (!banner.targetId) return;
    const QString type = banner.targetType.value_or(QString());
    if (type == QStringLiteral("article")) {
        // A banner carries a target id and a title but no article record, so a minimal one is made
        // here with locked set to false. Target types other than article and book do nothing.
        LearningArticleSummaryEntity summary;
        summary.id = banner.targetId;
        summary.title = banner.title;
        summary.locked = false;
        tapArticle(summary);
    } else if (type == QStringLiteral("book")) {
        openBook(*banner.targetId);
    }
}

void LearningPage::_openArticleBook(const LearningArticleSummaryEntity& article) {
    if (article.bookId) openBook(*article.bookId);
}

void LearningPage::_handleArticleUnlocked(qint64 articleId) {
    // Both results are computed before they are combined: inside one short-circuit expression, a
    // hit in the home would skip the update of the section's articles.
    const bool inHome = learningApplyArticleUnlockedStateInHome(_home, articleId);
    const bool inSection = learningApplyArticleUnlockedStateInSummaries(_articles, articleId);
    if (inHome || inSection) rebuild();
}

// ---- views ------------------------------------------------------------------------------------

void LearningPage::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    updateCompact();
}

void LearningPage::updateCompact() {
    _compact = width() < compactWidth;
    // The cast holds because the constructor creates these three buttons as LearningToolbarButton,
    // a class local to this source file.
    auto* search = static_cast<LearningToolbarButton*>(_searchBox);
    search->setShowLabel(true, _compact ? 210 : 270);
    for (MouseHover* b : {_favoriteButton, _refreshButton}) {
        auto* button = static_cast<LearningToolbarButton*>(b);
        // Compact buttons shrink to 36 wide, a square with their fixed height; otherwise the width
        // follows the label.
        button->setShowLabel(!_compact, _compact ? 36 : button->labelledWidth());
    }
}

// Reads the fields and sends no request. Each loader calls it twice, once after setting its
// loading flag and once after clearing it.
void LearningPage::rebuild() {
    _subtitle->setText(_subtitleText());
    updateCompact();
    rebuildRail();
    rebuildContent();
}

void LearningPage::rebuildRail() {
    while (QLayoutItem* item = _railColumn->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Old entries are hidden now and deleted later, because this can run inside the tap
            // handler of one of them; deleting it at once would destroy a widget still in use.
            w->hide();
            w->deleteLater();
        }
        // takeAt hands the layout item to the caller, and that includes the stretch, which has no
        // widget.
        delete item;
    }
    const QList<LearningSectionEntity> sections =
        _home ? _home->sections.value_or(QList<LearningSectionEntity>()) : QList<LearningSectionEntity>();
    // The spinner fills the rail only while no sections are known; a reload keeps the old entries
    // usable.
    if (_loading && sections.isEmpty()) {
        _railColumn->addWidget(lpgSpinnerArea(0, 22, _rail), 1);
        return;
    }
    QPointer<LearningPage> self(this);
    _railColumn->addWidget(new LearningRailEntry(QStringLiteral("assets/svgs/learning_dashboard.svg"),
                                                 QStringLiteral("全部内容"), ThemeUtil::titleColor(), !_selectedSection,
                                                 [self] {
                                                     if (self) self->_selectSection(std::nullopt);
                                                 },
                                                 _rail));
    for (int i = 0; i < sections.size(); ++i) {
        const LearningSectionEntity& s = sections[i];
        // Sections are matched by code because _selectedSection is a copy and may be older than
        // the same section in a reloaded home.
        const bool selected = _selectedSection && _selectedSection->sectionCode == s.sectionCode;
        // The accent depends on the section and its index. buildHomeBody passes the same pair, so
        // a section has one colour in the rail and on its card.
        _railColumn->addWidget(new LearningRailEntry(learningSectionIconAsset(s), s.sectionName.value_or(QString()),
                                                     learningSectionAccentColor(s, i), selected,
                                                     [self, s] {
                                                         if (self) self->_selectSection(s);
                                                     },
                                                     _rail));
    }
    _railColumn->addStretch(1);
}

// Picks one view in this order: first-load spinner, selected section, load error, empty
// placeholder, home. An earlier case wins, so a selected section is shown even if the home failed
// to load.
void LearningPage::rebuildContent() {
    QWidget* next = nullptr;
    if (_loading && !_home) {
        next = lpgSpinnerArea(0, 26, _contentColumn->parentWidget());
    } else if (_selectedSection) {
        const QString code = _selectedSection->sectionCode.value_or(QString());
        // The view is kept while the section code stays the same, so its scroll area, filter and
        // pager survive the rebuilds that a channel or page change causes.
        if (!_sectionView || _sectionViewCode != code) {
            if (_sectionView) {
                _sectionView->hide();
                _sectionView->deleteLater();
            }
            _sectionViewCode = code;
            _sectionView = new QWidget(_contentColumn->parentWidget());
            _sectionView->setObjectName(QStringLiteral("learning-section-content-") + code);
            auto* column = new QVBoxLayout(_sectionView);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(0);
            _sectionScroll = new QScrollArea(_sectionView);
            _sectionScroll->setFrameShape(QFrame::NoFrame);
            _sectionScroll->setWidgetResizable(true);
            _sectionScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            _sectionScroll->viewport()->setAutoFillBackground(false);
            auto* inner = new QWidget();
            inner->setAutoFillBackground(false);
            _sectionColumn = new QVBoxLayout(inner);
            _sectionColumn->setContentsMargins(0, 0, 8, 0);
            _sectionColumn->setSpacing(0);
            const QList<LearningChannelEntity> channels =
                _selectedSection->channels.value_or(QList<LearningChannelEntity>());
            QPointer<LearningPage> self(this);
            if (!channels.isEmpty()) {
                _filter = new LearningChannelFilter(channels, _selectedChannel, [self](std::optional<qint64> id) {
                    if (self) self->_changeChannel(id);
                }, inner);
                _filter->setObjectName(QStringLiteral("learning-channel-filter-") + code);
                _sectionColumn->addWidget(_filter);
            }
            _progressSlot = new QWidget(inner);
            auto* slotColumn = new QVBoxLayout(_progressSlot);
            slotColumn->setContentsMargins(0, 0, 0, 0);
            slotColumn->addWidget(new LearningPageProgressLine(_progressSlot), 0, Qt::AlignTop);
            // Below a filter the slot is 12 high and doubles as the gap to the content; without
            // one it takes just the 2 px of the line.
            _progressSlot->setFixedHeight(channels.isEmpty() ? 2 : 12);
            _sectionColumn->addWidget(_progressSlot);
            _sectionColumn->addStretch(1);
            _sectionScroll->setWidget(inner);
            column->addWidget(_sectionScroll, 1);
            // The pager sits outside the scroll area, so it stays in view while the rows scroll.
            _pager = new LearningPager(_articlePage, _sectionLoading, [self](int page) {
                if (self) ErrorZone::spawn(self->_loadArticles(page));
            }, _sectionView);
            column->addWidget(_pager);
            _contentColumn->addWidget(_sectionView, 1);
        }
        // An article page counts as content even when it is empty, so a section known to be empty
        // reloads under the progress line. buildSectionBody applies the same test for its spinner,
        // so a load shows one of the two and not both.
        const bool hasContent = _articlePage || !_books.isEmpty() || !_articles.isEmpty();
        const bool hasChannels = !_selectedSection->channels.value_or(QList<LearningChannelEntity>()).isEmpty();
        if (_filter) _filter->setInputs(_selectedSection->channels.value_or(QList<LearningChannelEntity>()), _selectedChannel);
        const bool lineShown = _sectionLoading && hasContent;
        // The line is the slot's only direct child widget, which is why a search without a name
        // finds it.
        if (auto* line = _progressSlot->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) line->setVisible(lineShown);
        // With a filter the slot stays even when the line is hidden, so the content below does not
        // jump when a load starts or ends.
        _progressSlot->setVisible(hasChannels || lineShown);
        QWidget* body = buildSectionBody();
        if (_sectionBody) {
            _sectionColumn->replaceWidget(_sectionBody, body);
            _sectionBody->hide();
            _sectionBody->deleteLater();
        } else {
            _sectionColumn->insertWidget(_sectionColumn->count() - 1, body);
        }
        _sectionBody = body;
        _pager->setInputs(_articlePage, _sectionLoading);
        next = _sectionView;
    } else if (!_home && _homeError) {
        QPointer<LearningPage> self(this);
        next = lpgHomeErrorArea(*_homeError, [self] {
            if (self) ErrorZone::spawn(self->_loadHome());
        }, _contentColumn->parentWidget());
    } else if (!_home) {
        next = new EmptyDataPlaceholder(QStringLiteral("暂无学习资料"), _contentColumn->parentWidget());
    } else {
        QScrollBar* bar = _homeScroll->verticalScrollBar();
        const int keep = bar->value();
        // The old body is taken out before the new one is set, because setWidget would delete it
        // at once, while a row inside it may still be running its tap handler.
        QWidget* old = _homeScroll->takeWidget();
        if (old) old->deleteLater();
        _homeScroll->setWidget(buildHomeBody());
        // The list keeps its place across rebuilds, as it does across tab switches.
        QPointer<QScrollArea> scroll(_homeScroll);
        bar->setValue(keep);
        // The setValue above is clamped to the current range, which can be too short until the new
        // body is laid out; this one repeats it on a later turn of the event loop.
        QTimer::singleShot(0, this, [scroll, keep] {
            if (scroll) scroll->verticalScrollBar()->setValue(keep);
        });
        next = _homeScroll;
    }
    if (_content != next) {
        // The home scroll area and the section view are reused and merely hidden. Spinners,
        // placeholders and error areas are made anew on each rebuild, so they are deleted once
        // replaced.
        if (_content && _content != _homeScroll && _content != _sectionView) {
            _content->hide();
            _content->deleteLater();
        } else if (_content) {
            _content->hide();
        }
        // The two lasting views were added to the column when they were created, so only a
        // temporary one is added here.
        if (next != _homeScroll && next != _sectionView) _contentColumn->addWidget(next, 1);
        _content = next;
    }
    next->show();
    // By now _content points to the new view, so the section view dropped here is not the one on
    // display.
    if (!_selectedSection && _sectionView) {
        _sectionView->hide();
        _sectionView->deleteLater();
        _sectionView = nullptr;
        _sectionViewCode.reset();
        _filter = nullptr;
        _pager = nullptr;
    }
}

// Needs a loaded _home, which it dereferences without a check; rebuildContent calls it only in the
// branch where _home is set.
QWidget* LearningPage::buildHomeBody() {
    auto* inner = new QWidget();
    inner->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 12, 0);
    column->setSpacing(16);
    QPointer<LearningPage> self(this);
    auto* carousel = new LearningBannerCarousel(_home->banners.value_or(QList<LearningBannerEntity>()),
                                                [self](const LearningBannerEntity& b) {
                                                    if (self) self->_handleBannerTap(b);
                                                },
                                                inner);
    column->addWidget(carousel);
    const QList<LearningSectionEntity> sections = _home->sections.value_or(QList<LearningSectionEntity>());
    if (!sections.isEmpty()) {
        auto* grid = new LearningSectionGrid(nullptr);
        grid->setObjectName(QStringLiteral("learningSectionGrid"));
        for (int i = 0; i < sections.size(); ++i) {
            // Each card's tap holds its own copy of the section, because a reload can replace
            // _home while the card still exists.
            const LearningSectionEntity s = sections[i];
            grid->add(new LearningSectionCard(s, learningSectionAccentColor(s, i), [self, s] {
                if (self) self->_selectSection(s);
            }, grid));
        }
        auto* padded = new QWidget();
        auto* padding = new QVBoxLayout(padded);
        padding->setContentsMargins(16, 16, 16, 16);
        padding->addWidget(grid);
        column->addWidget(new LearningPagePanel(QString(), QString(), {}, padded, inner, false));
    }
    for (const LearningSectionArticlesEntity& entry : _home->latestSections.value_or(QList<LearningSectionArticlesEntity>())) {
        const QList<LearningArticleSummaryEntity> list = entry.articles.value_or(QList<LearningArticleSummaryEntity>());
        if (list.isEmpty()) continue;
        auto* rows = new QWidget();
        auto* rowColumn = new QVBoxLayout(rows);
        rowColumn->setContentsMargins(0, 0, 0, 0);
        rowColumn->setSpacing(0);
        for (const LearningArticleSummaryEntity& article : list) {
            // Stays an empty function for an article that belongs to no book.
            std::function<void()> onBook;
            if (article.bookId) {
                onBook = [self, article] {
                    if (self) self->_openArticleBook(article);
                };
            }
            rowColumn->addWidget(new LearningArticleListItem(article, [self, article] {
                if (self) self->tapArticle(article);
            }, onBook, rows));
        }
        // Only the code is captured. The full section is looked up at the tap in the home as it is
        // by then, and a code that is no longer there does nothing.
        const std::optional<QString> code = entry.sectionCode;
        column->addWidget(new LearningPagePanel(entry.sectionName.value_or(QString()), QStringLiteral("查看更多"),
                                                [self, code] {
                                                    if (!self || !self->_home) return;
                                                    const std::optional<LearningSectionEntity> match =
                                                        learningFirstWhereOrNull(
                                                            self->_home->sections.value_or(QList<LearningSectionEntity>()),
                                                            [&code](const LearningSectionEntity& s) {
                                                                return s.sectionCode == code;
                                                            });
                                                    if (match) self->_selectSection(match);
                                                },
                                                rows, inner));
    }
    column->addStretch(1);
    return inner;
}

// Expects a selected section: the books panel dereferences _selectedSection, and rebuildContent
// calls this only in that branch.
QWidget* LearningPage::buildSectionBody() {
    auto* body = new QWidget();
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 16);
    column->setSpacing(16);
    const bool hasContent = _articlePage || !_books.isEmpty() || !_articles.isEmpty();
    if (_sectionLoading && !hasContent) {
        column->addWidget(lpgSpinnerArea(260, 18, body));
        return body;
    }
    QPointer<LearningPage> self(this);
    if (!_books.isEmpty()) {
        auto* grid = new LearningBookGrid(_books, [self](const LearningBookSummaryEntity& book) {
            if (self && book.id) self->openBook(*book.id);
        });
        auto* padded = new QWidget();
        auto* padding = new QVBoxLayout(padded);
        padding->setContentsMargins(16, 16, 16, 16);
        padding->addWidget(grid);
        // The section is copied when the panel is built, but the channel is read at the tap, so
        // the full list opens with the channel selected then.
        const LearningSectionEntity section = *_selectedSection;
        column->addWidget(new LearningPagePanel(QStringLiteral("书籍"), QStringLiteral("全部书籍"),
                                                [self, section] {
                                                    if (!self) return;
                                                    LearningBookListDialog(section, self->_selectedChannel, [self] {
                                                        if (self) ErrorZone::spawn(self->_refresh());
                                                    }).show();
                                                },
                                                padded, body));
    }
    QWidget* articles;
    if (_articles.isEmpty()) {
        articles = new QWidget();
        articles->setFixedHeight(220);
        auto* center = new QVBoxLayout(articles);
        center->addWidget(new EmptyDataPlaceholder(QStringLiteral("暂无文章"), articles), 0, Qt::AlignCenter);
    } else {
        articles = new QWidget();
        auto* rows = new QVBoxLayout(articles);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);
        for (const LearningArticleSummaryEntity& article : _articles) {
            // No book callback is passed here, unlike in the home's rows.
            rows->addWidget(new LearningArticleListItem(article, [self, article] {
                if (self) self->tapArticle(article);
            }, {}, articles));
        }
    }
    column->addWidget(new LearningPagePanel(QStringLiteral("独立文章"), QString(), {}, articles, body));
    return body;
}
