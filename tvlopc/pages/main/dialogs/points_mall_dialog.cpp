/*
 * Draws the points mall card, with a goods tab and a task tab, and runs the dialogs that lead to
 * an exchange. PointsMallLogic holds the data, the selected tab and the filter, and its changed
 * signal makes the card rebuild its whole body. An exchange goes from the goods card, or from the
 * detail dialog once the goods are looked up again, through a receiver form for physical goods to
 * a confirmation, which starts it. The detail and receiver dialogs answer through callbacks that
 * take effect once and check that the card still exists.
 */
#include "pages/main/dialogs/points_mall_dialog.h"

#include "data/account/account.h"
#include "event/events.h"
#include "pages/learning/widgets/learning_style.h"
#include "pages/main/dialogs/points_detail_dialog.h"
#include "pages/main/dialogs/points_exchange_order_dialog.h"
#include "platform/overlay/overlay_manager.h"
#include "services/navigation/app_jump_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/cached_image.h"
#include "widget/custom_alert_dialog.h"
#include "widget/dialog_frame.h"
#include "widget/small_views.h"
#include "widget/svg_asset_widget.h"
#include "widget/user_decoration_views.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Makes an absent string and an empty one look alike, so callers need a single isEmpty() test
// before they pick a fallback text.
QString pmdText(const std::optional<QString>& s) {
    return s.value_or(QString());
}

// A small tag: text on the accent tint.
QLabel* pmdTag(const QString& text, QWidget* parent) {
    QLabel* tag = pointsLabel(text, 11, ThemeUtil::titleColor, QFont::Medium, parent);
    tag->setObjectName(QStringLiteral("pointsTag"));
    tag->setContentsMargins(6, 1, 6, 1);
    // Both colours are read once and written into the style sheet as text, so a tag shows a new
    // theme's tint only when it is built again.
    QColor tint = pointsAccentTint();
    QColor outline = pointsAccentOutline();
    tag->setStyleSheet(
        QStringLiteral("QLabel#pointsTag{background:%1;border:1px solid %2;border-radius:4px;}")
            .arg(tint.name(QColor::HexArgb), outline.name(QColor::HexArgb)));
    return tag;
}

// Stands in for a goods picture: a rounded square with the gift icon at half its side. Its colours
// are read while painting, so a repaint is enough to follow the theme.
class PmdGiftTile : public QWidget {
public:
    explicit PmdGiftTile(int side, QWidget* parent = nullptr) : QWidget(parent) { setFixedSize(side, side); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(pointsAccentOutline(), 1));
        p.setBrush(pointsAccentTint());
        // A 1 px pen is centred on its path. The half pixel inset keeps the whole outline inside
        // the widget instead of cutting off its outer half.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        // A side of 60 gives an icon of 30, placed (60 - 30) / 2 = 15 from the left and top. The
        // device pixel ratio is passed along so the icon is rendered for the screen's scale.
        const int s = width() / 2;
        p.drawImage(QPointF((width() - s) / 2.0, (height() - s) / 2.0),
                    SvgAssetWidget::render(QStringLiteral("assets/svgs/gift.svg"), QSizeF(s, s),
                                           ThemeUtil::titleColor(), devicePixelRatioF()));
    }
};

// Besides the card it hands back the balance label through number, which lets the caller keep hold
// of it. The pointer is written without a test, so it must not be null.
QWidget* pmdBalanceCard(qint64 balance, QLabel** number, QWidget* parent) {
    auto* card = new QWidget(parent);
    card->setObjectName(QStringLiteral("pointsBalanceCard"));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(16, 14, 16, 14);
    QVBoxLayout* col = nullptr;
    QWidget* left = pointsColumn(&col, 4, card);
    col->addWidget(pmdTag(QStringLiteral("积分账户"), left), 0, Qt::AlignLeft);
    *number = pointsLabel(QString::number(balance), 30, ThemeUtil::titleColor, QFont::Bold, left);
    (*number)->setObjectName(QStringLiteral("pointsBalance"));
    col->addWidget(*number);
    col->addWidget(pointsLabel(QStringLiteral("可用于兑换虚拟道具和实物"), 12, ThemeUtil::subtitleColor,
                               QFont::Normal, left));
    row->addWidget(left, 1);
    auto* coinBox = new QWidget(card);
    coinBox->setFixedSize(64, 64);
    coinBox->setObjectName(QStringLiteral("pointsCoinCircle"));
    coinBox->setStyleSheet(QStringLiteral("QWidget#pointsCoinCircle{background:%1;border-radius:32px;}")
                               .arg(pointsAccentTint().name(QColor::HexArgb)));
    auto* coinLayout = new QVBoxLayout(coinBox);
    coinLayout->setContentsMargins(0, 0, 0, 0);
    coinLayout->addWidget(new PointsCoin(40, coinBox), 0, Qt::AlignCenter);
    row->addWidget(coinBox);
    card->setStyleSheet(
        QStringLiteral("QWidget#pointsBalanceCard{background:%1;border:1px solid %2;border-radius:8px;}")
            .arg(ThemeUtil::pageBgColor().name(QColor::HexArgb),
                 ThemeUtil::containerSeparatorColor().name(QColor::HexArgb)));
    return card;
}

} // namespace

// The box is 68 px but the picture only 60, set at (0, 8). The 8 px left free at the top and right
// let the badge stand out over the picture's corner. Goods cards and the detail dialog share this
// view.
QWidget* pointsGoodsIcon(const PointsGoodsEntity& goods, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setFixedSize(68, 68);
    // An address made only of spaces counts as none and gets the gift tile rather than an image
    // request.
    const QString url = pmdText(goods.iconUrl).trimmed();
    QWidget* picture;
    if (url.isEmpty()) {
        picture = new PmdGiftTile(60, box);
    } else {
        CachedImageOptions o;
        o.url = url;
        o.width = 60;
        o.height = 60;
        o.fit = ImageFit::cover;
        // Waiting and failed images show the same tile as goods without a picture, so the layout
        // keeps its size in all three cases. The tiles get no parent here because these are
        // factories run later by the image view.
        o.placeholder = [] { return new PmdGiftTile(60); };
        o.errorView = [] { return new PmdGiftTile(60); };
        auto* image = new CachedImage(o, box);
        image->setFixedSize(60, 60);
        LearningStyle::roundCorners(image, 8);
        picture = image;
    }
    picture->setObjectName(QStringLiteral("goodsPicture"));
    picture->move(0, 8);
    const QString badge = pmdText(goods.badge);
    if (!badge.isEmpty()) {
        QLabel* tag = pmdTag(badge, box);
        // The tag is in no layout, so it must be sized before its width is used. A tag 30 px wide
        // lands at x = 38 and ends at the box's right edge; one of 80 px would give -12, is held
        // at 0 and loses its right end instead of its start.
        tag->adjustSize();
        tag->move(std::max(0, 68 - tag->width()), 0);
        tag->raise();
    }
    return box;
}

PointsMallContent::PointsMallContent(QWidget* parent)
    : PointsDialogCard(QStringLiteral("我的积分"), pointsCardSize(560, pointsDialogMaxHeight()), {}, parent),
      _logic(PointsMallLogic::create()) {
    setObjectName(QStringLiteral("pointsMallContent"));
    // The cast is unchecked: it relies on the base card giving its header a horizontal box layout
    // with the title and a stretch as the first two items.
    auto* links = static_cast<QHBoxLayout*>(header()->layout());
    int at = 2; // after the title and the stretch
    for (const auto& [label, open] : {std::pair<QString, std::function<void()>>{
                                          QStringLiteral("记录"), [] { PointsExchangeOrderDialog::show(); }},
                                      std::pair<QString, std::function<void()>>{
                                          QStringLiteral("明细"), [] { PointsDetailDialog::show(); }}}) {
        auto* link = new MouseHover(header());
        link->setObjectName(label == QStringLiteral("记录") ? QStringLiteral("ordersLink")
                                                            : QStringLiteral("logLink"));
        link->setAccessibleName(label);
        link->setFixedSize(36, 24);
        link->setCursor(Qt::PointingHandCursor);
        link->setPainter([label](QPainter& p, const QRect& r, bool hovering) {
            QColor c = ThemeUtil::titleColor();
            if (hovering)
                c.setAlphaF(c.alphaF() * 0.6);
            p.setPen(c);
            QFont f = p.font();
            f.setPixelSize(13);
            p.setFont(f);
            p.drawText(r, Qt::AlignCenter, label);
        });
        link->setOnTap([open](QWidget*, QPoint) { open(); });
        // The first link goes to index 2 and the next to 3, which keeps them in loop order and
        // ahead of whatever stood after the stretch.
        links->insertWidget(at++, link);
    }
    // Captures nothing of this view, because the logic can outlive it while an exchange is
    // running.
    _logic->onPhysicalExchanged = [] { PointsExchangeOrderDialog::show(); };
    // With this as the context object, Qt drops the connection when the card is destroyed, even if
    // the logic lives on.
    connect(_logic.get(), &PointsMallLogic::changed, this, [this] { rebuild(); });
    ThemeUtil::follow(this, [this] { rebuild(); });
    // The balance is the signed-in account's: it goes with the sign-out.
    QPointer<PointsMallContent> self(this);
    // The card does not keep a handle to its own overlay, so it looks for the entry whose content
    // it is. The loop ends right after the close, which may alter the set of open dialogs.
    _logout = eventBus().on<LogoutSuccessEvent>([self](const LogoutSuccessEvent&) {
        if (!self) return;
        for (OverlayEntry* entry : OverlayManager::instance().dialogs()) {
            if (entry->content() == self) {
                OverlayManager::instance().closeDialog(entry);
                break;
            }
        }
    });
    // Started last, so that changes reported during the load already reach rebuild().
    ErrorZone::spawn(_logic->loadHome(true));
}

// The confirmation's callback holds its own shared pointer to the logic, so destroying the card
// need not destroy the logic. The flag is how the logic learns that nobody is looking any more.
PointsMallContent::~PointsMallContent() {
    // A running exchange finishes without this view.
    _logic->shown = false;
}

// Builds the whole body anew from the logic's state. The lists of buttons, chips, pills and
// subtitles are emptied first, since they point into the body that is about to be replaced.
void PointsMallContent::rebuild() {
    const PointsMallLogic& s = *_logic;
    _exchangeButtons.clear();
    _chips.clear();
    _taskPills.clear();
    _taskSubtitles.clear();
    // The spinner is for a first load with nothing to show. A reload with goods or tasks in hand
    // keeps them on screen.
    if (s.loading && s.goodsList.isEmpty() && s.dailyTasks.isEmpty() && s.oneTimeTasks.isEmpty()) {
        setBody(pointsSpinner(this));
        return;
    }
    QVBoxLayout* col = nullptr;
    QWidget* content = pointsColumn(&col, 12, nullptr);
    QLabel* number = nullptr;
    col->addWidget(pmdBalanceCard(s.balance, &number, content));
    _balance = number;
    auto* tabs = new QWidget(content);
    auto* tabRow = new QHBoxLayout(tabs);
    tabRow->setContentsMargins(0, 0, 0, 0);
    tabRow->setSpacing(8);
    const QStringList tabNames{QStringLiteral("积分兑换"), QStringLiteral("积分任务")};
    for (int i = 0; i < 2; ++i) {
        auto* tab = new MouseHover(tabs);
        tab->setObjectName(QStringLiteral("mallTab-%1").arg(i));
        tab->setAccessibleName(tabNames[i]);
        tab->setFixedHeight(36);
        tab->setCursor(Qt::PointingHandCursor);
        // Fixed when the tab is built; a later change of the red dot reaches the tab through the
        // next rebuild().
        const bool dot = i == 1 && s.hasTaskRedDot();
        // The selected tab is read from the logic at each paint, while the name and the dot are
        // copies. The copies matter because the loop variables are gone by the time the painter
        // runs.
        tab->setPainter([this, i, name = tabNames[i], dot](QPainter& p, const QRect& r, bool hovering) {
            p.setRenderHint(QPainter::Antialiasing);
            const bool selected = _logic->selectedTab == i;
            p.setPen(selected ? Qt::NoPen : QPen(ThemeUtil::containerSeparatorColor(), 1));
            p.setBrush(selected   ? ThemeUtil::titleColor()
                       : hovering ? ThemeUtil::containerColor()
                                  : ThemeUtil::pageBgColor());
            p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
            QFont f = p.font();
            f.setPixelSize(14);
            f.setWeight(selected ? QFont::DemiBold : QFont::Normal);
            p.setFont(f);
            p.setPen(selected ? ThemeUtil::containerColor() : ThemeUtil::titleColor());
            p.drawText(r, Qt::AlignCenter, name);
            if (dot) {
                // The text is centred, so half its width from the centre is its right edge, and
                // the dot sits 7 px beyond that. A name 56 px wide puts the dot's centre 28 + 7 =
                // 35 px right of the middle and 7 px above it.
                const int w = QFontMetrics(f).horizontalAdvance(name);
                p.setPen(Qt::NoPen);
                p.setBrush(QColor::fromRgba(RedDotWidget::color));
                p.drawEllipse(QPointF(r.center().x() + w / 2.0 + 7, r.center().y() - 7), 3, 3);
            }
        });
        tab->setOnTap([this, i](QWidget*, QPoint) { _logic->selectTab(i); });
        // The visible dot is drawn by the painter above. This hidden child draws nothing and only
        // lets the state be found by object name.
        if (dot) {
            auto* marker = new QWidget(tab);
            marker->setObjectName(QStringLiteral("taskTabRedDot"));
            marker->hide();
        }
        tabRow->addWidget(tab, 1);
    }
    col->addWidget(tabs);
    // Only the selected tab's page is built. With the task tab open, the lists of exchange buttons
    // and chips therefore stay empty, and with the goods tab open so do the task lists.
    col->addWidget(s.selectedTab == 0 ? goodsTab(content) : tasksTab(content));
    col->addStretch(1);
    setBody(pointsScroll(content, this));
}

QWidget* PointsMallContent::goodsTab(QWidget* parent) {
    QVBoxLayout* col = nullptr;
    QWidget* tab = pointsColumn(&col, 10, parent);
    // The filters come from the full goods list, not the filtered one, so choosing one does not
    // make the others vanish. Without any filter the whole row is left out.
    const QStringList keys = PointsMallLogic::availableExchangeFilters(_logic->goodsList);
    if (!keys.isEmpty()) {
        auto* chipsRow = new QWidget;
        auto* row = new QHBoxLayout(chipsRow);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        for (const QString& key : keys) {
            const QString caption = PointsMallLogic::exchangeFilterName(key);
            const bool selected = key == _logic->selectedFilter;
            // The width follows the caption, plus 28 px of padding: a caption of 52 px gives a
            // chip of 80. A tap only tells the logic; the filled look comes with the rebuild that
            // its change signal causes.
            auto* chip = new PointsButton(
                caption, selected ? PointsButtonLook::filled : PointsButtonLook::outlined,
                [this, key] { _logic->selectExchangeFilter(key); },
                QSize(QFontMetrics(font()).horizontalAdvance(caption) + 28, 28), chipsRow);
            chip->setObjectName(QStringLiteral("filterChip-") + key);
            chip->setOutline(ThemeUtil::containerSeparatorColor);
            row->addWidget(chip);
            _chips << chip;
        }
        row->addStretch(1);
        // A row wider than the tab scrolls sideways instead of stretching the card. The height of
        // 34 leaves 6 px beyond the 28 px chips.
        QScrollArea* scroller = pointsScroll(chipsRow, tab);
        scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroller->setFixedHeight(34);
        col->addWidget(scroller);
    }
    const QList<PointsGoodsEntity> shown =
        PointsMallLogic::filteredGoodsList(_logic->goodsList, _logic->selectedFilter);
    // The notice stands below the chips, so a filter without goods can still be changed.
    if (shown.isEmpty()) {
        col->addWidget(new EmptyDataPlaceholder(QStringLiteral("暂无可兑换商品"), tab));
    }
    for (const PointsGoodsEntity& goods : shown)
        col->addWidget(goodsCard(goods, tab));
    return tab;
}

// The card has two separate click targets side by side: the picture and texts open the detail
// dialog, and the button starts the exchange. As the button is not inside the detail area,
// pressing it does not open the detail as well.
QWidget* PointsMallContent::goodsCard(const PointsGoodsEntity& goods, QWidget* parent) {
    auto* card = new QWidget(parent);
    card->setObjectName(QStringLiteral("goodsCard"));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(12);
    auto* open = new MouseHover(card);
    open->setObjectName(QStringLiteral("goodsDetailArea"));
    open->setAccessibleName(QStringLiteral("查看商品详情"));
    open->setCursor(Qt::PointingHandCursor);
    auto* openRow = new QHBoxLayout(open);
    openRow->setContentsMargins(0, 0, 0, 0);
    openRow->setSpacing(12);
    openRow->addWidget(pointsGoodsIcon(goods, open));
    QVBoxLayout* texts = nullptr;
    QWidget* textBox = pointsColumn(&texts, 4, open);
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(6);
    const QString name = pmdText(goods.goodsName);
    QLabel* nameLabel = pointsLabel(name.isEmpty() ? QStringLiteral("-") : name, 14, ThemeUtil::titleColor,
                                    QFont::Medium, textBox);
    nameLabel->setObjectName(QStringLiteral("goodsName"));
    nameRow->addWidget(nameLabel);
    if (!pmdText(goods.badge).isEmpty())
        nameRow->addWidget(pmdTag(*goods.badge, textBox));
    nameRow->addStretch(1);
    texts->addLayout(nameRow);
    QLabel* description = pointsLabel(PointsMallLogic::goodsDescription(goods), 12, ThemeUtil::subtitleColor,
                                      QFont::Normal, textBox);
    description->setObjectName(QStringLiteral("goodsDescription"));
    texts->addWidget(description);
    auto* priceRow = new QHBoxLayout;
    priceRow->setSpacing(4);
    priceRow->addWidget(new PointsCoin(14, textBox));
    priceRow->addWidget(pointsLabel(QString::number(goods.priceGold.value_or(0)), 13, ThemeUtil::titleColor,
                                    QFont::DemiBold, textBox));
    priceRow->addStretch(1);
    texts->addLayout(priceRow);
    openRow->addWidget(textBox, 1);
    QPointer<PointsMallContent> self(this);
    // Takes a copy of the goods, since the reference points into a list local to goodsTab() that
    // is gone before a tap can come.
    open->setOnTap([self, goods](QWidget*, QPoint) {
        if (self)
            self->_showGoodsDetail(goods);
    });
    row->addWidget(open, 1);
    // Stays empty when the logic does not allow the exchange, which leaves the button with nothing
    // to run. The answer is taken at build time, so a change of it needs a rebuild.
    std::function<void()> action;
    if (_logic->exchangeButtonEnabled(goods)) {
        action = [self, goods] {
            if (self)
                self->_confirmExchange(goods);
        };
    }
    auto* button = new PointsButton(_logic->exchangeButtonText(goods), PointsButtonLook::filled, action,
                                    QSize(76, 30), card);
    button->setObjectName(QStringLiteral("exchangeButton"));
    row->addWidget(button);
    _exchangeButtons << button;
    card->setStyleSheet(QStringLiteral("QWidget#goodsCard{border:1px solid %1;border-radius:8px;}")
                            .arg(ThemeUtil::containerSeparatorColor().name(QColor::HexArgb)));
    return card;
}

// Shows daily tasks first and one-time tasks after them, each group in its own bordered panel, or
// one notice when both lists are empty.
QWidget* PointsMallContent::tasksTab(QWidget* parent) {
    QVBoxLayout* col = nullptr;
    QWidget* tab = pointsColumn(&col, 10, parent);
    if (_logic->dailyTasks.isEmpty() && _logic->oneTimeTasks.isEmpty()) {
        col->addWidget(new EmptyDataPlaceholder(QStringLiteral("暂无任务"), tab));
        return tab;
    }
    QPointer<PointsMallContent> self(this);
    // Captures the column and tab by reference, which holds because it is called only before this
    // function returns. The tap callbacks inside it live longer and so copy what they use.
    auto group = [&](const QString& title, const QList<TaskEntity>& tasks) {
        // An empty group leaves out its title too, so no heading stands without rows.
        if (tasks.isEmpty())
            return;
        col->addWidget(pointsLabel(title, 14, ThemeUtil::titleColor, QFont::DemiBold, tab));
        auto* panel = new QWidget(tab);
        panel->setObjectName(QStringLiteral("taskPanel"));
        panel->setStyleSheet(QStringLiteral("QWidget#taskPanel{border:1px solid %1;border-radius:8px;}")
                                 .arg(ThemeUtil::containerSeparatorColor().name(QColor::HexArgb)));
        auto* rows = new QVBoxLayout(panel);
        rows->setContentsMargins(14, 6, 14, 6);
        for (const TaskEntity& task : tasks) {
            auto* line = new QWidget(panel);
            auto* lineRow = new QHBoxLayout(line);
            lineRow->setContentsMargins(0, 6, 0, 6);
            QVBoxLayout* texts = nullptr;
            QWidget* textBox = pointsColumn(&texts, 3, line);
            auto* nameRow = new QHBoxLayout;
            nameRow->setSpacing(6);
            nameRow->addWidget(
                pointsLabel(pmdText(task.taskName), 14, ThemeUtil::titleColor, QFont::Medium, textBox));
            if (PointsMallLogic::taskHasRedDot(task)) {
                auto* dot = new RedDotWidget(6, textBox);
                dot->setObjectName(QStringLiteral("taskRedDot"));
                nameRow->addWidget(dot, 0, Qt::AlignVCenter);
            }
            nameRow->addStretch(1);
            texts->addLayout(nameRow);
            QLabel* subtitle = pointsLabel(PointsMallLogic::taskSubtitle(task), 12, ThemeUtil::subtitleColor,
                                           QFont::Normal, textBox);
            subtitle->setObjectName(QStringLiteral("taskSubtitle"));
            texts->addWidget(subtitle);
            // Each task adds one subtitle here and one pill further down, so equal indexes in the
            // two lists belong to the same task.
            _taskSubtitles << subtitle;
            lineRow->addWidget(textBox, 1);
            PointsButton* pill;
            // Completion is tested first: a finished task that also has somewhere to jump to still
            // shows as done and has no action.
            if (PointsMallLogic::isTaskCompleted(task)) {
                pill = new PointsButton(QStringLiteral("已完成"), PointsButtonLook::accentPill, {},
                                        QSize(64, 28), line);
            } else if (PointsMallLogic::isTaskJumpable(task)) {
                pill = new PointsButton(
                    QStringLiteral("去完成"), PointsButtonLook::outlined,
                    [self, task] {
                        if (self)
                            self->_handleTaskTap(task);
                    },
                    QSize(64, 28), line);
                pill->setOutline(ThemeUtil::titleColor);
            } else {
                // Neither finished nor jumpable: the pill only reports the state.
                pill = new PointsButton(QStringLiteral("未完成"), PointsButtonLook::outlined, {},
                                        QSize(64, 28), line);
            }
            pill->setObjectName(QStringLiteral("taskPill"));
            lineRow->addWidget(pill);
            _taskPills << pill;
            rows->addWidget(line);
        }
        col->addWidget(panel);
    };
    group(QStringLiteral("每日任务"), _logic->dailyTasks);
    group(QStringLiteral("一次性任务"), _logic->oneTimeTasks);
    return tab;
}

// The task refers to the copy held by the pill's callback. The reload may rebuild the pills and
// destroy that copy, so the jump has to use it first.
void PointsMallContent::_handleTaskTap(const TaskEntity& task) {
    AppJumpUtil::jumpTask(task);
    ErrorZone::spawn(_logic->loadHome(false));
}

void PointsMallContent::_showGoodsDetail(const PointsGoodsEntity& goods) {
    // Allows one detail dialog at a time. The flag is set before the dialog opens and cleared by
    // its answer, so every way of closing it must lead to that answer or no detail could be opened
    // again.
    if (_logic->detailOpen)
        return;
    _logic->detailOpen = true;
    PointsGoodsDetailInputs inputs;
    inputs.goods = goods;
    inputs.description = PointsMallLogic::goodsDescription(goods);
    // An absent canExchange does not equal true, so missing data counts as not exchangeable. The
    // inputs are a snapshot; the open dialog does not follow later changes in the logic.
    inputs.canExchange = goods.canExchange == true && !_logic->exchangeUnderWay();
    inputs.underWay = _logic->exchangeUnderWay();
    QPointer<PointsMallContent> self(this);
    std::weak_ptr<PointsMallLogic> weakLogic = _logic;
    // The weak pointer keeps an open dialog from holding the logic alive. The flag is cleared
    // before any early return, so a plain close frees it too, even when the card is gone but the
    // logic is not.
    PointsGoodsDetailDialog::show(inputs, [self, weakLogic, goods](bool exchange) {
        if (std::shared_ptr<PointsMallLogic> logic = weakLogic.lock())
            logic->detailOpen = false;
        if (!self || !exchange || self->_logic->exchangeUnderWay())
            return;
        // The list may have been reloaded while the dialog was open, so the goods are looked up
        // again by code and the fresh entry is used. If the price went from 100 to 120 meanwhile,
        // the confirmation asks for 120.
        const std::optional<PointsGoodsEntity> current = self->_logic->findGoods(goods.goodsCode);
        if (!current) {
            HUDUtil::showToast(QStringLiteral("商品信息已更新，请重新选择"));
        } else if (current->canExchange != true) {
            // The server's or logic's own reason is preferred; the general request to choose again
            // is for entries that give none.
            const QString reason = pmdText(current->disabledReason);
            HUDUtil::showToast(reason.isEmpty() ? QStringLiteral("商品信息已更新，请重新选择") : reason);
        } else {
            self->_confirmExchange(*current);
        }
    });
}

namespace {
// Both routes end here. A receiver is present only for physical goods, and then the text gains a
// second line about the handling that follows.
void pmdOpenConfirmation(std::shared_ptr<PointsMallLogic> logic, const PointsGoodsEntity& goods,
                         std::optional<PointsReceiverInfo> receiver) {
    const QString name = pmdText(goods.goodsName);
    // The price is filled in first and the name last, so a percent sign in the name is not taken
    // for a placeholder. A price of 300 without a name reads 确定消耗 300 积分兑换该商品吗？
    QString content = QStringLiteral("确定消耗 %1 积分兑换%2吗？")
                          .arg(goods.priceGold.value_or(0))
                          .arg(name.isEmpty() ? QStringLiteral("该商品") : name);
    if (receiver)
        content += QStringLiteral("\n实体物品兑换后将进入客服处理流程。");
    AlertRequest request;
    request.title = QStringLiteral("确认兑换");
    request.content = content;
    request.cancelText = QStringLiteral("取消");
    request.confirmText = QStringLiteral("兑换");
    request.dismissible = false;
    request.tag = QStringLiteral("points_goods_exchange_confirm_dialog");
    // The exchange starts here and not before. The callback owns the logic and copies of the goods
    // and receiver, so it can run even if the points card has been closed.
    request.onConfirm = [logic, goods, receiver] { ErrorZone::spawn(logic->exchangeGoods(goods, receiver)); };
    CustomAlertDialog(request).show();
}
} // namespace

// Virtual goods go straight to the confirmation. Physical goods first open the receiver form, and
// the confirmation follows only once the form returns its details.
void PointsMallContent::_confirmExchange(const PointsGoodsEntity& goods) {
    std::shared_ptr<PointsMallLogic> logic = _logic;
    if (!PointsMallLogic::isPhysicalGoods(goods)) {
        pmdOpenConfirmation(logic, goods, std::nullopt);
        return;
    }
    // Shared, because the close callback is copied into both the form and the dismiss handler and
    // the copies must see one flag. It is set before the overlay is closed: a dismissal caused by
    // that close calls back in and has to find the answer already given.
    auto done = std::make_shared<bool>(false);
    QPointer<PointsMallContent> self(this);
    auto close = [done, self, logic, goods](std::optional<PointsReceiverInfo> info) {
        if (*done)
            return;
        *done = true;
        OverlayManager::instance().close(QString::fromLatin1(PointsReceiverContent::tag));
        // A cancelled form brings no details and ends the exchange here. The card must also still
        // exist for the confirmation to open.
        if (info && self)
            pmdOpenConfirmation(logic, goods, info);
    };
    OverlayOptions options;
    options.tag = QString::fromLatin1(PointsReceiverContent::tag);
    options.maskColor = QColor(0, 0, 0, 64);
    // A stray click beside the form does not throw away what was typed.
    options.maskClickCloses = false;
    options.onDismiss = [close] { close(std::nullopt); };
    OverlayManager::instance().show([goods, close] { return new PointsReceiverContent(goods, close); },
                                    options);
}

void PointsMallDialog::show() {
    showPointsDialog([] { return new PointsMallContent(); }, QString(), 0.25, false);
}

// --- goods detail

PointsGoodsDetailContent::PointsGoodsDetailContent(PointsGoodsDetailInputs inputs,
                                                   std::function<void()> onExchange, QWidget* parent)
    : PointsDialogCard(
          QStringLiteral("商品详情"),
          pointsCardSize(460, std::min(620.0, 0.75 * OverlayManager::instance().windowSize().height())),
          [] { OverlayManager::instance().close(QString::fromLatin1(PointsGoodsDetailDialog::tag)); },
          parent) {
    // The card height passed above is three quarters of the window, at most 620: a window 800 px
    // high gives 600, one of 1000 px gives 620 rather than 750.
    setObjectName(QStringLiteral("pointsGoodsDetailContent"));
    setAccessibleName(QStringLiteral("商品详情"));
    if (auto* close = findChild<MouseHover*>(QStringLiteral("closeButton")))
        close->setAccessibleName(QStringLiteral("关闭商品详情"));
    const PointsGoodsEntity& goods = inputs.goods;
    QVBoxLayout* col = nullptr;
    QWidget* content = pointsColumn(&col, 10, nullptr);
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    top->addWidget(pointsGoodsIcon(goods, content));
    const QString name = pmdText(goods.goodsName).trimmed();
    QLabel* nameLabel = pointsLabel(name.isEmpty() ? QStringLiteral("未命名商品") : name, 16,
                                    ThemeUtil::titleColor, QFont::DemiBold, content);
    nameLabel->setObjectName(QStringLiteral("detailName"));
    nameLabel->setWordWrap(true);
    top->addWidget(nameLabel, 1);
    col->addLayout(top);
    col->addWidget(
        pointsLabel(QStringLiteral("商品简介"), 13, ThemeUtil::subtitleColor, QFont::Medium, content));
    QLabel* description =
        pointsLabel(inputs.description.isEmpty() ? QStringLiteral("暂无商品简介") : inputs.description, 13,
                    ThemeUtil::titleColor, QFont::Normal, content);
    description->setWordWrap(true);
    col->addWidget(description);
    // The order of the reasons matters. While another exchange is running canExchange is false
    // even for goods that are otherwise available, so that cause is named first, then the goods'
    // own reason, then a general text.
    if (!inputs.canExchange) {
        QString note;
        if (inputs.underWay)
            note = QStringLiteral("有商品正在兑换，请稍候");
        else if (!pmdText(goods.disabledReason).trimmed().isEmpty())
            note = goods.disabledReason->trimmed();
        else
            note = QStringLiteral("暂不可兑换");
        _note = pointsLabel(note, 12, ThemeUtil::warningColor, QFont::Normal, content);
        _note->setObjectName(QStringLiteral("detailNote"));
        _note->setWordWrap(true);
        col->addWidget(_note);
    }
    col->addStretch(1);
    // Only the description part scrolls. The separator, price and button are added to the card
    // itself and stay in view however long the text is.
    column()->addWidget(pointsScroll(content, this), 1);
    column()->addWidget(new DialogSeparatorLine(this));
    auto* footer = new QHBoxLayout;
    footer->addWidget(pointsLabel(QString::number(goods.priceGold.value_or(0)) + QStringLiteral(" 积分"), 16,
                                  ThemeUtil::titleColor, QFont::DemiBold, this));
    footer->addStretch(1);
    // Follows the same order as the note, so button and note name the same cause. Unless the goods
    // can be exchanged, the button gets an empty function.
    const QString label = inputs.underWay       ? QStringLiteral("处理中")
                          : !inputs.canExchange ? QStringLiteral("暂不可兑")
                                                : QStringLiteral("兑换");
    _action =
        new PointsButton(label, PointsButtonLook::filled,
                         inputs.canExchange ? onExchange : std::function<void()>(), QSize(76, 30), this);
    _action->setObjectName(QStringLiteral("detailAction"));
    footer->addWidget(_action);
    column()->addLayout(footer);
}

// Empty when the goods can be exchanged, as no note is created then.
QString PointsGoodsDetailContent::noteText() const {
    return _note ? _note->text() : QString();
}

// Turns the ways out of the dialog into one call of done: true for the exchange button, false for
// a dismissal. The flag is shared by the copies of finish, so whichever comes first decides and
// later calls do nothing.
void PointsGoodsDetailDialog::show(PointsGoodsDetailInputs inputs, std::function<void(bool)> done) {
    auto answered = std::make_shared<bool>(false);
    auto finish = [answered, done](bool exchange) {
        if (*answered)
            return;
        *answered = true;
        done(exchange);
    };
    OverlayOptions options;
    options.tag = QString::fromLatin1(tag);
    options.maskColor = ThemeUtil::nestedDialogMaskColor();
    options.maskClickCloses = true;
    options.onDismiss = [finish] { finish(false); };
    OverlayManager::instance().show(
        [inputs, finish] {
            // The answer runs in full before the close, so a receiver form or confirmation may
            // already be open by then. Closing by tag picks out the detail dialog rather than
            // whatever is on top.
            return new PointsGoodsDetailContent(inputs, [finish] {
                finish(true); // before the close, whose dismissal would answer false
                OverlayManager::instance().close(QString::fromLatin1(tag));
            });
        },
        options);
}

// --- receiver form

PointsReceiverContent::PointsReceiverContent(const PointsGoodsEntity& goods,
                                             std::function<void(std::optional<PointsReceiverInfo>)> close,
                                             QWidget* parent)
    : PointsDialogCard(
          QStringLiteral("填写收货方式"), pointsCardSize(420, 420), [close] { close(std::nullopt); }, parent),
      _close(std::move(close)) {
    // The base card is initialised before the members, so its close button holds a copy of the
    // callback of its own, made before the original is moved into _close.
    setObjectName(QStringLiteral("pointsReceiverContent"));
    const QString name = pmdText(goods.goodsName);
    QLabel* line =
        pointsLabel(QStringLiteral("兑换 ") + (name.isEmpty() ? QStringLiteral("实体商品") : name) +
                        QStringLiteral(" 后，客服会根据此信息处理发货或交付。"),
                    12, ThemeUtil::subtitleColor, QFont::Normal, this);
    line->setWordWrap(true);
    column()->addWidget(line);
    // Holds bare declarations without a selector; the two helpers below each wrap them in the
    // selector of their own widget type.
    const QString style =
        QStringLiteral("border:1px solid %1;border-radius:6px;padding:4px;background:transparent;color:%2;")
            .arg(ThemeUtil::containerSeparatorColor().name(QColor::HexArgb),
                 ThemeUtil::titleColor().name(QColor::HexArgb));
    // Both helpers add the field to the card at once, so the order of the calls further down is
    // the order of the fields on screen.
    auto oneLine = [&](const QString& hint) {
        auto* e = new QLineEdit(this);
        e->setPlaceholderText(hint);
        e->setFixedHeight(34);
        e->setStyleSheet(QStringLiteral("QLineEdit{") + style + QLatin1Char('}'));
        column()->addWidget(e);
        return e;
    };
    auto twoLines = [&](const QString& hint) {
        auto* e = new QPlainTextEdit(this);
        e->setPlaceholderText(hint);
        e->setFixedHeight(56);
        e->setStyleSheet(QStringLiteral("QPlainTextEdit{") + style + QLatin1Char('}'));
        column()->addWidget(e);
        return e;
    };
    _name = oneLine(QStringLiteral("收货人姓名"));
    _mobile = oneLine(QStringLiteral("手机号/联系方式"));
    // Only a hint for on-screen keyboards. It does not check or restrict the text, so other kinds
    // of contact can still be entered.
    _mobile->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    const std::optional<UserEntity>& user = Account::instance().user();
    // Both the user and the number may be absent, and the field then starts empty. A number filled
    // in here can still be edited.
    if (user && user->mobile)
        _mobile->setText(*user->mobile);
    _address = twoLines(QStringLiteral("收货地址或其他收货方式"));
    _remark = twoLines(QStringLiteral("备注，可选"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // Gives the same empty answer as the header's close button, which ends the exchange without a
    // confirmation.
    auto* cancel = new PointsButton(
        QStringLiteral("取消"), PointsButtonLook::outlined, [this] { _close(std::nullopt); }, QSize(76, 30),
        this);
    cancel->setObjectName(QStringLiteral("receiverCancel"));
    auto* confirm = new PointsButton(
        QStringLiteral("确认"), PointsButtonLook::filled, [this] { _submit(); }, QSize(76, 30), this);
    confirm->setObjectName(QStringLiteral("receiverConfirm"));
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    column()->addLayout(buttons);
}

// Sends the form only when name, contact and address are filled in; the remark may be empty.
// Otherwise a toast appears and the form stays open with its text untouched.
void PointsReceiverContent::_submit() {
    // The values are matched by position, so their order must follow the fields of
    // PointsReceiverInfo. Trimming comes first, which makes a name of two spaces count as missing
    // in the test below.
    const PointsReceiverInfo info{_name->text().trimmed(), _mobile->text().trimmed(),
                                  _address->toPlainText().trimmed(), _remark->toPlainText().trimmed()};
    if (info.receiverName.isEmpty() || info.receiverMobile.isEmpty() || info.receiverAddress.isEmpty()) {
        HUDUtil::showToast(QStringLiteral("请填写收货人、联系方式和收货方式"));
        return;
    }
    // The callback closes the overlay that holds this form, so it comes last and no member is used
    // after it.
    _close(info);
}
