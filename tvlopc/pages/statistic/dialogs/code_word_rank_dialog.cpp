/*
 * Shows writers ranked by word count for a chosen period and province, with the user's own row
 * fixed below the scrolling list. A tab tap or a province choice updates the fields and calls
 * load(), which starts request() under a new serial number. request() drops an answer that is no
 * longer the newest, checks the reply, replaces the rows, looks up the user's index and redraws
 * both parts. If the reply is a failure or malformed, the earlier rows stay and a toast tells why.
 */
#include "pages/statistic/dialogs/code_word_rank_dialog.h"

#include "data/account/account.h"
#include "data/http/http.h"
#include "entity/user/code_word_rank_entity.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/city_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/pc_screen_util.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"
#include "widget/single_selection_dialog.h"
#include "widget/svg_asset_widget.h"
#include "widget/user_decoration_views.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Shared by ownProvinceOption(), which puts it before the province, and rankProvinceOptionValue(),
// which removes it again. The removal cuts at the first hyphen, so the prefix must end with its
// only one.
const QString rankMyProvincePrefix = QStringLiteral("我所在省份-");

// The type is the number sent to the server; it is not the tab's position.
struct RankTab {
    QString label;
    int type;
};
// The order here is the order on screen: position 0 carries type 3. The starting values of _tab
// and _type in RankContent must match the first entry.
const QList<RankTab>& rankTabs() {
    static const QList<RankTab> tabs{{QStringLiteral("本月排行"), 3}, {QStringLiteral("本周排行"), 2},
                                     {QStringLiteral("今日排行"), 1}};
    return tabs;
}

QLabel* rankWordsLabel(qint64 words) {
    auto* label = DialogFrame::themedLabel(QString::number(words) + QStringLiteral("字"), 13, nullptr,
                                           &ThemeUtil::titleColor);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The minimum width with right alignment lines the numbers up at the right edge; a longer
    // number widens its own label instead of being cut.
    label->setMinimumWidth(64);
    return label;
}

QLabel* rankPlaceLabel(const QString& text) {
    auto* label = DialogFrame::themedLabel(text, 14, nullptr, &ThemeUtil::subtitleColor, true);
    label->setFixedWidth(32);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Adding avatar and name to the layout makes them children of the row, so deleting the row frees
// them too. The prefix yields object names that tell list and own row apart, for example rankPlace
// and myPlace.
QWidget* rankRowView(const QString& place, QWidget* avatar, QWidget* name, qint64 words, const QString& prefix) {
    auto* row = new QWidget();
    row->setFixedHeight(CodeWordRankDialog::rowHeight);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(20, 0, 20, 0);
    layout->setSpacing(12);
    auto* placeLabel = rankPlaceLabel(place);
    placeLabel->setObjectName(prefix + QStringLiteral("Place"));
    layout->addWidget(placeLabel);
    layout->addWidget(avatar);
    name->setObjectName(prefix + QStringLiteral("Nick"));
    layout->addWidget(name, 1);
    auto* wordsLabel = rankWordsLabel(words);
    wordsLabel->setObjectName(prefix + QStringLiteral("Words"));
    layout->addWidget(wordsLabel);
    return row;
}

class RankContent : public QWidget {
public:
    RankContent();
    void load();

private:
    QCoro::Task<void> request(int serial, int type, QString province, QString city);
    void selectTab(int index);
    void chooseProvince();
    void showRows();
    void showMine();

    int _tab = 0;
    // Follows _tab through selectTab(); 3 is the type of the first tab.
    int _type = 3;
    // Empty means the whole country, both in the request and for the link text.
    QString _province;
    QString _city;
    QList<CodeWordRankEntity> _rows;
    // Position of the user in _rows, or -1 when not signed in or not in the list. It is valid only
    // together with the rows it was found in.
    int _myIndex = -1;
    // The number of the latest request; a reply that carries another one is out of date.
    int _serial = 0;

    QList<QPointer<MouseHover>> _tabViews;
    QPointer<QLabel> _provinceLabel;
    QPointer<QVBoxLayout> _list;
    QPointer<QWidget> _mine;
    QPointer<QVBoxLayout> _mineHost;
};

// Builds the frame without asking the server. The list starts with a stretch only, and the closing
// showMine() puts up the own row with a dash and 0 until the first reply arrives.
RankContent::RankContent() {
    setObjectName(QStringLiteral("CodeWordRankDialog"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new DialogCard(CodeWordRankDialog::maxWidth);
    outer->addWidget(card);
    // Follows the screen but never drops below 320: a limit of 250 gives 320, one of 700 gives
    // 700.
    const int height = std::max(320, int(PcScreenUtil::instance().dialogMaxHeight()));
    auto* body = new QWidget();
    body->setFixedSize(CodeWordRankDialog::maxWidth, height);
    card->column()->addWidget(body);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 15);
    column->setSpacing(0);

    // Top bar: the title centred, the close button on a 48 x 64 area at the right.
    auto* top = new QWidget();
    top->setFixedHeight(64);
    auto* topRow = new QHBoxLayout(top);
    // The left margin of 48 equals the width of the close button on the right, so the title is
    // centred on the whole dialog and not on the space left over.
    topRow->setContentsMargins(48, 0, 0, 0);
    auto* title = DialogFrame::themedLabel(QStringLiteral("码字排行榜"), 17, nullptr, &ThemeUtil::titleColor, true);
    title->setAlignment(Qt::AlignCenter);
    topRow->addWidget(title, 1);
    auto* close = new MouseHover();
    close->setObjectName(QStringLiteral("closeButton"));
    close->setAccessibleName(QStringLiteral("关闭"));
    close->setFixedContentSize(QSize(48, 64));
    close->setCursor(Qt::PointingHandCursor);
    close->setPainter([](QPainter& p, const QRect& r, bool hovering) {
        if (hovering) {
            p.fillRect(r, ThemeUtil::pageBgColor());
        }
        // Rendered while painting, at the device's pixel ratio, so the icon stays sharp on scaled
        // screens and takes the current theme colour.
        const QImage icon = SvgAssetWidget::render(QStringLiteral("assets/svgs/close.svg"), QSizeF(12, 12),
                                                   ThemeUtil::titleColor(), p.device()->devicePixelRatioF());
        p.drawImage(QPointF((r.width() - 12) / 2.0, (r.height() - 12) / 2.0), icon);
    });
    close->setOnTap([close](QWidget*, QPoint) {
        // The dialog has no tag: close the entry that holds it.
        for (QWidget* w = close; w; w = w->parentWidget()) {
            // The walk upwards stops at the nearest entry, so an overlay further out is left
            // alone.
            if (auto* entry = qobject_cast<OverlayEntry*>(w)) {
                OverlayManager::instance().closeDialog(entry);
                return;
            }
        }
    });
    topRow->addWidget(close, 0, Qt::AlignTop);
    column->addWidget(top);

    // The province link.
    auto* provinceRow = new QHBoxLayout();
    provinceRow->setContentsMargins(20, 0, 20, 6);
    provinceRow->addStretch(1);
    auto* link = new MouseHover();
    link->setObjectName(QStringLiteral("provinceLink"));
    link->setCursor(Qt::PointingHandCursor);
    auto* linkRow = new QHBoxLayout(link);
    linkRow->setContentsMargins(0, 0, 0, 0);
    _provinceLabel = DialogFrame::themedLabel(QStringLiteral("全国"), 13, link, &ThemeUtil::accentColor);
    _provinceLabel->setObjectName(QStringLiteral("provinceText"));
    linkRow->addWidget(_provinceLabel);
    QPointer<RankContent> self = this;
    link->setOnTap([self](QWidget*, QPoint) {
        if (self) {
            self->chooseProvince();
        }
    });
    provinceRow->addWidget(link);
    column->addLayout(provinceRow);

    // The period tabs.
    auto* tabRow = new QHBoxLayout();
    tabRow->setSpacing(24);
    tabRow->addStretch(1);
    for (int i = 0; i < rankTabs().size(); ++i) {
        auto* tab = new MouseHover();
        tab->setObjectName(QStringLiteral("rankTab%1").arg(i));
        tab->setAccessibleName(rankTabs()[i].label);
        tab->setCursor(Qt::PointingHandCursor);
        tab->setFixedContentSize(QSize(72, 30));
        // A tab knows only its index and compares it with _tab on each paint, which is why
        // selectTab() has to call update() on the tabs.
        tab->setPainter([self, i, tab](QPainter& p, const QRect& r, bool) {
            const bool selected = self && self->_tab == i;
            QFont f = tab->font();
            f.setPixelSize(14);
            f.setWeight(selected ? QFont::Medium : QFont::Normal);
            p.setFont(f);
            p.setPen(selected ? ThemeUtil::titleColor() : ThemeUtil::placeholderColor());
            // The text gets 4 px less height to leave room for the underline. In a tab of 72 x 30
            // the underline runs from 27.5 to 43.5 across and fills the bottom two pixel rows.
            p.drawText(QRect(r.left(), r.top(), r.width(), r.height() - 4), Qt::AlignCenter, rankTabs()[i].label);
            if (selected) {
                p.fillRect(QRectF(r.center().x() - 8 + 0.5, r.bottom() - 1, 16, 2), ThemeUtil::accentColor());
            }
        });
        tab->setOnTap([self, i](QWidget*, QPoint) {
            if (self) {
                self->selectTab(i);
            }
        });
        _tabViews.append(tab);
        tabRow->addWidget(tab);
    }
    tabRow->addStretch(1);
    column->addLayout(tabRow);

    auto* listHost = new QWidget();
    listHost->setObjectName(QStringLiteral("rankList"));
    _list = new QVBoxLayout(listHost);
    _list->setContentsMargins(0, 6, 0, 6);
    _list->setSpacing(0);
    // Pushes the rows to the top when they do not fill the list; showRows() has to add it again
    // after clearing.
    _list->addStretch(1);
    auto* scroll = DialogFrame::transparentScroll(listHost);
    scroll->setWidgetResizable(true);
    column->addWidget(scroll, 1);
    column->addWidget(new DialogSeparatorLine());
    auto* mineHost = new QWidget();
    _mineHost = new QVBoxLayout(mineHost);
    _mineHost->setContentsMargins(0, 0, 0, 0);
    column->addWidget(mineHost);
    showMine();
}

// Raises the serial first, so the request carries the new number and each earlier one becomes out
// of date. The other arguments are a copy of the choices at this moment.
void RankContent::load() {
    ErrorZone::spawn(request(++_serial, _type, _province, _city));
}

// Strings are taken by value because the coroutine goes on after load() has returned, while the
// fields may change during the wait.
QCoro::Task<void> RankContent::request(int serial, int type, QString province, QString city) {
    QPointer<RankContent> self = this;
    HttpRequestArgs args;
    args.queryParameters = Json{{"type", type}, {"province", JsonUtil::s(province)}, {"city", JsonUtil::s(city)}};
    const API& api = API::getCodeWordRank();
    QCoro::Task<ResponseEntity> sending = Http::request(api, std::move(args));
    const ResponseEntity response = co_await std::move(sending);
    // With the month asked as 1 and the week as 2, a late reply for the month finds _serial at 2
    // and is dropped, its error message included. The test for self comes first because _serial
    // belongs to the widget.
    if (!self || serial != self->_serial) {
        co_return; // closed, or a newer choice asked again
    }
    QString failure;
    // Rows are gathered aside and moved into _rows only when the whole reply is good. One item
    // that is not an object rejects the reply, so a half-read list is not shown.
    QList<CodeWordRankEntity> rows;
    if (!response.isSuccess()) {
        failure = response.message;
    } else if (!response.data.is_array()) {
        failure = QStringLiteral("服务器响应格式异常");
    } else {
        for (const Json& item : response.data) {
            if (!item.is_object()) {
                failure = QStringLiteral("服务器响应格式异常");
                break;
            }
            rows.append(CodeWordRankEntity::fromJson(item));
        }
    }
    if (!failure.isEmpty()) {
        QCoro::Task<void> toast = HUDUtil::showToast(failure);
        co_await std::move(toast);
        co_return;
    }
    _rows = rows;
    const Account& account = Account::instance();
    // 0 stands for not signed in and switches the search below off, so a row whose user id is 0 is
    // not mistaken for the user.
    const qint64 me = account.isLogin() ? account.userId() : 0;
    // Reset with each new list, since the old index would point at someone else's row. Index and
    // rows must both be settled before showMine() combines them.
    _myIndex = -1;
    for (int i = 0; me != 0 && i < _rows.size(); ++i) {
        if (_rows[i].userId == me) {
            _myIndex = i;
            break;
        }
    }
    showRows();
    showMine();
}

// Tapping the current tab does nothing, so it does not reload the list either.
void RankContent::selectTab(int index) {
    if (index == _tab) {
        return;
    }
    _tab = index;
    _type = rankTabs()[index].type;
    // The tab left and the tab chosen both change their look, so the whole set is repainted.
    for (const auto& tab : _tabViews) {
        if (tab) {
            tab->update();
        }
    }
    load();
}

// Turns a line of the selection list into the value for the request: the entry for the whole
// country becomes empty, "我所在省份-广东" becomes "广东", and a plain province passes unchanged.
QString rankProvinceOptionValue(const QString& option) {
    if (option == QStringLiteral("全国")) {
        return QString();
    }
    if (option.contains(rankMyProvincePrefix)) {
        return option.mid(option.indexOf(QLatin1Char('-')) + 1);
    }
    return option;
}

// If the province list fails to load, a toast reports it and the dialog still opens with the whole
// country, the user's own province if known, and whatever provinceList() returns.
void RankContent::chooseProvince() {
    try {
        CityUtil::instance().loadProvinceCityList();
    } catch (const std::exception& e) {
        ErrorZone::spawn(HUDUtil::showToast(QString::fromUtf8(e.what())));
    }
    QStringList options{QStringLiteral("全国")};
    const auto& user = Account::instance().user();
    const QString own = CodeWordRankDialog::ownProvinceOption(user && user->provinceCity ? *user->provinceCity : QString());
    if (!own.isEmpty()) {
        options << own;
    }
    options << CityUtil::instance().provinceList();
    SingleSelectionDialog dialog;
    dialog.tag = QStringLiteral("code_word_rank_province");
    dialog.title = QStringLiteral("请选择省份");
    dialog.options = options;
    // The selection starts on the whole country, whichever province is in force at the time.
    dialog.initialIndex = 0;
    QPointer<RankContent> self = this;
    // The callback runs after this method has returned, so it keeps its own copy of the options;
    // the index it gets then refers to exactly the list that was shown.
    dialog.onConfirm = [self, options](int index) {
        if (!self || index < 0 || index >= options.size()) {
            return;
        }
        // The value is stored without the prefix, so the link shows the bare province name.
        // Confirming the same province again still sends a new request.
        self->_province = rankProvinceOptionValue(options[index]);
        if (self->_provinceLabel) {
            self->_provinceLabel->setText(self->_province.isEmpty() ? QStringLiteral("全国") : self->_province);
        }
        self->load();
    };
    dialog.show();
}

void RankContent::showRows() {
    if (!_list) {
        return;
    }
    // takeAt() hands the item over, and deleting a layout item does not delete its widget, so both
    // are deleted here. The stretch has no widget, and deleting null does nothing.
    while (_list->count() > 0) {
        QLayoutItem* item = _list->takeAt(0);
        delete item->widget(); // rows take no clicks, so none is on the stack
        delete item;
    }
    QFont nickFont = font();
    nickFont.setPixelSize(14);
    for (int i = 0; i < _rows.size(); ++i) {
        const CodeWordRankEntity& row = _rows[i];
        AvatarWithFrameOptions avatar;
        avatar.avatarUrl = row.avatar;
        // A row without this flag counts as having a displayable avatar.
        avatar.avatarDisplayable = row.avatarAvailable.value_or(true);
        avatar.avatarFrame = row.avatarFrame();
        avatar.size = 32;
        avatar.frameScale = 1.18;
        // The place is the position in the reply plus one, so the server's order decides it and
        // two writers with equal counts still get different places.
        auto* view = rankRowView(QString::number(i + 1), new AvatarWithFrame(avatar),
                                 new UserNickname(row.nick.value_or(QString()), QString(), nickFont),
                                 row.wordCount.value_or(0),
                                 QStringLiteral("rank"));
        view->setObjectName(QStringLiteral("rankRow"));
        _list->addWidget(view);
    }
    _list->addStretch(1);
}

void RankContent::showMine() {
    if (!_mineHost) {
        return;
    }
    // The own row is rebuilt instead of updated. On the first call _mine is null and the delete
    // does nothing; later Qt takes the deleted widget out of the layout by itself.
    delete _mine.data();
    // Index 4 shows place 5 with that row's count; outside the list the row shows a dash and 0,
    // whatever the user has written.
    const bool inList = _myIndex >= 0 && _myIndex < _rows.size();
    const Account& account = Account::instance();
    const QString avatarUrl = account.user() ? account.user()->avatar.value_or(QString()) : QString();
    auto* me = DialogFrame::themedLabel(QStringLiteral("我"), 14, nullptr, &ThemeUtil::titleColor);
    _mine = rankRowView(inList ? QString::number(_myIndex + 1) : QStringLiteral("-"),
                        new UserAvatarWithFrame(avatarUrl, 32, 1.18), me,
                        inList ? _rows[_myIndex].wordCount.value_or(0) : 0, QStringLiteral("my"));
    _mine->setObjectName(QStringLiteral("myRankRow"));
    _mineHost->addWidget(_mine);
}

} // namespace

// Accepts exactly two parts: "广东-深圳" gives "我所在省份-广东". An empty text, a province alone or three
// parts give an empty result, and chooseProvince() then leaves the option out.
QString CodeWordRankDialog::ownProvinceOption(const QString& provinceCity) {
    const QStringList parts = provinceCity.split(QLatin1Char('-'));
    if (provinceCity.isEmpty() || parts.size() != 2) {
        return QString();
    }
    return rankMyProvincePrefix + parts.first();
}

void CodeWordRankDialog::show() {
    OverlayOptions options;
    options.maskColor = QColor(0, 0, 0, 0x40);
    options.maskClickCloses = false;
    OverlayManager::instance().show(
        [] {
            // The first request starts as soon as the content exists, with serial 1, the first
            // tab's type and no province.
            auto* content = new RankContent();
            content->load();
            return content;
        },
        options);
}
