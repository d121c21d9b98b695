/*
 * Shows the topic picker as an overlay: a list of ranked topics that a keyword search can replace,
 * where tapping a row hands the topic to the callback and closes the overlay. CircleTopicDialog
 * only carries the arguments and opens the overlay; CircleTopicDialogContent holds the state. An
 * empty _keyword means ranking, any other a search, and title, row marks and refresh() all follow
 * it. Both loaders raise _generation, set _loading, call rebuild(), wait for the reply and apply
 * it only if no newer request has started. rebuild() then makes the whole list anew from _topics.
 */
#include "pages/circle/widgets/circle_topic_dialog.h"

#include "data/http/http.h"
#include "pages/circle/widgets/circle_small_views.h"
#include "pages/circle/widgets/circle_style.h"
#include "pages/learning/widgets/learning_style.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/app_hud.h"
#include "widget/mouse_hover.h"
#include "widget/small_views.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

QList<CircleTopicEntity> circleTopicsOf(const Json& data) {
    QList<CircleTopicEntity> topics;
    // Data of another shape gives an empty list, and entries that are not objects are skipped, so
    // one bad entry does not cost the others.
    if (!data.is_array()) {
        return topics;
    }
    for (const Json& item : data) {
        if (item.is_object()) {
            topics.append(CircleTopicEntity::fromJson(item));
        }
    }
    return topics;
}

MouseHover* circleIconButton(const QString& name, const QString& label, const QString& icon, QWidget* parent) {
    auto* button = new MouseHover(parent);
    button->setObjectName(name);
    button->setAccessibleName(label);
    button->setFixedContentSize(QSize(34, 34));
    button->setCursor(Qt::PointingHandCursor);
    button->setIcon(icon, QSizeF(18, 18), [] { return ThemeUtil::titleColor(); });
    button->setPainter(circleHoverPainter(8));
    return button;
}

QWidget* circleSeparator(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    // A plain child widget does not paint its palette's Window colour by itself; without this the
    // line would be invisible.
    line->setAutoFillBackground(true);
    QPalette pal = line->palette();
    pal.setColor(QPalette::Window, CircleStyle::borderColor());
    line->setPalette(pal);
    return line;
}

} // namespace

// Compares the exact text, so rowView() trims the tag first. Any text other than the two named
// here gets the orange accent.
QColor CircleTopicDialog::_rankTagColor(const QString& tagText) {
    if (tagText == QStringLiteral("新")) {
        return CircleStyle::accentColor();
    }
    if (tagText == QStringLiteral("热")) {
        return CircleStyle::redAccent();
    }
    return CircleStyle::orangeAccent();
}

QString CircleTopicDialog::heatText(const CircleTopicEntity& topic) {
    // A ranking value wins whenever it is present, even when it is 0; the general heat is only the
    // fallback. A heat of 12345 with 8 posts reads "热度 1.2万 · 8篇".
    const qint64 heat = topic.rankHeatValue ? *topic.rankHeatValue : topic.heatValue.value_or(0);
    return QStringLiteral("热度 ") + CircleStyle::formatCount(heat) + QStringLiteral(" · ") +
           CircleStyle::formatCount(topic.postCount.value_or(0)) + QStringLiteral("篇");
}

void CircleTopicDialog::show() const {
    OverlayOptions options;
    options.tag = QString::fromLatin1(tag);
    options.maskColor = QColor(0, 0, 0, qRound(255 * 0.26));
    options.maskClickCloses = true;
    // Copied into locals so that the factory below captures values and not this dialog object,
    // which need not live as long as the overlay.
    const QList<CircleTopicEntity> topics = initialTopics;
    const auto selected = onTopicSelected;
    OverlayManager::instance().show([topics, selected] { return new CircleTopicDialogContent(topics, selected); },
                                    options);
}

CircleTopicDialogContent::CircleTopicDialogContent(QList<CircleTopicEntity> initialTopics,
                                                   std::function<void(const CircleTopicEntity&)> onTopicSelected)
    : _onTopicSelected(std::move(onTopicSelected)), _topics(std::move(initialTopics)) {
    setObjectName(QStringLiteral("circleTopicDialog"));
    auto* outer = new QVBoxLayout(this);
    // The card's drop shadow is drawn outside the card, so this margin gives it room; sizeHint()
    // adds the same margin on both sides.
    outer->setContentsMargins(shadowRoom, shadowRoom, shadowRoom, shadowRoom);
    auto* card = new ContainerPanel(8, this);
    auto* shadow = new QGraphicsDropShadowEffect(card);
    shadow->setColor(QColor(0, 0, 0, qRound(255 * 0.18)));
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 0);
    card->setGraphicsEffect(shadow);
    outer->addWidget(card);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* top = new QHBoxLayout();
    top->setContentsMargins(18, 10, 12, 10);
    top->setSpacing(6);
    top->addWidget(new CircleSvgIcon(QStringLiteral("assets/svgs/circle_flame.svg"), 18, CircleStyle::orangeAccent(), card));
    _title = circleLabel(QString(), 17, ThemeUtil::titleColor(), QFont::DemiBold, card);
    _title->setObjectName(QStringLiteral("topicDialogTitle"));
    top->addWidget(_title, 1);
    MouseHover* reload = circleIconButton(QStringLiteral("refreshButton"), QStringLiteral("刷新"),
                                          QStringLiteral("assets/svgs/refresh.svg"), card);
    reload->setOnTap([this](QWidget*, QPoint) { refresh(); });
    top->addWidget(reload);
    MouseHover* close = circleIconButton(QStringLiteral("closeButton"), QStringLiteral("关闭"),
                                         QStringLiteral("assets/svgs/close.svg"), card);
    close->setOnTap([](QWidget*, QPoint) { OverlayManager::instance().close(QString::fromLatin1(CircleTopicDialog::tag)); });
    top->addWidget(close);
    column->addLayout(top);
    column->addWidget(circleSeparator(card));

    auto* search = new QHBoxLayout();
    search->setContentsMargins(18, 10, 18, 10);
    search->setSpacing(10);
    auto* box = new QWidget(card);
    box->setObjectName(QStringLiteral("topicSearchBox"));
    box->setFixedHeight(36);
    // The selector names the box by its object name, because a bare rule would also pass the
    // border on to the widgets inside it.
    box->setStyleSheet(QStringLiteral("QWidget#topicSearchBox { background: %1; border: 1px solid %2; border-radius: 8px; }")
                           .arg(ThemeUtil::pageBgColor().name(QColor::HexArgb), CircleStyle::borderColor().name(QColor::HexArgb)));
    box->setAttribute(Qt::WA_StyledBackground);
    auto* boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(10, 0, 4, 0);
    boxRow->setSpacing(6);
    boxRow->addWidget(new CircleSvgIcon(QStringLiteral("assets/svgs/search.svg"), 18, ThemeUtil::placeholderColor(), box));
    _field = new QLineEdit(box);
    _field->setObjectName(QStringLiteral("topicSearchField"));
    // Height 34 is the box's 36 less its 1 px border at top and bottom. The search icon before the
    // field makes the horizontal text margin 0.
    CircleStyle::singleLineInputDecoration(_field, QStringLiteral("搜索话题"), 13.5, 34, 12, true);
    _field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    // The handler uses _clearButton, which is assigned only further down, so nothing may change
    // the field's text before that.
    connect(_field, &QLineEdit::textChanged, this, [this] { _clearButton->setVisible(!_field->text().isEmpty()); });
    connect(_field, &QLineEdit::returnPressed, this, [this] { _submitSearch(); });
    boxRow->addWidget(_field, 1);
    MouseHover* clear = circleIconButton(QStringLiteral("clearSearchButton"), QStringLiteral("清除"),
                                         QStringLiteral("assets/svgs/close.svg"), box);
    clear->setFixedContentSize(QSize(28, 28));
    clear->setOnTap([this](QWidget*, QPoint) { _clearSearch(); });
    // The field starts empty and has sent no textChanged yet, so the first state is set by hand.
    clear->hide();
    _clearButton = clear;
    boxRow->addWidget(clear);
    search->addWidget(box, 1);
    auto* submit = new CircleDialogButton(QStringLiteral("搜索"), true, [this] { _submitSearch(); }, card);
    submit->setObjectName(QStringLiteral("searchButton"));
    search->addWidget(submit);
    column->addLayout(search);
    column->addWidget(circleSeparator(card));

    auto* scroll = new QScrollArea(card);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    // Made without a parent because setWidget() below hands it to the scroll area, which then owns
    // it.
    _list = new QWidget();
    _list->setObjectName(QStringLiteral("topicList"));
    _listLayout = new QVBoxLayout(_list);
    _listLayout->setContentsMargins(18, 14, 18, 14);
    _listLayout->setSpacing(8);
    scroll->setWidget(_list);
    _list->setAutoFillBackground(false); // setWidget turns it on
    column->addWidget(scroll, 1);

    // Uses _title and _listLayout, so it has to come after both exist. Topics passed in are shown
    // at once and no request is made for them.
    rebuild();
    if (_topics.isEmpty()) {
        ErrorZone::spawn(_loadRank());
    }
}

QSize CircleTopicDialogContent::sizeHint() const {
    const QSize window = OverlayManager::instance().windowSize();
    // A window of 1000 × 700 gives min(640, 820) = 640 wide and min(620, 574) = 574 high, before
    // the shadow margin.
    const int w = std::min(640, qRound(window.width() * 0.82));
    return {w + 2 * shadowRoom, std::min(620, qRound(window.height() * 0.82)) + 2 * shadowRoom};
}

void CircleTopicDialogContent::refresh() {
    // Repeats the request for the submitted keyword, not for text still being typed, and unlike
    // _submitSearch() it does so even though nothing has changed.
    ErrorZone::spawn(_keyword.isEmpty() ? _loadRank() : _searchTopics());
}

void CircleTopicDialogContent::_submitSearch() {
    const QString kw = _field->text().trimmed();
    // Pressing return or the button again with the same keyword sends nothing; this also covers an
    // empty field while the ranking is shown.
    if (kw == _keyword) {
        return;
    }
    // Stored before the loader starts, because the loader reads _keyword for its request and
    // compares it again when the reply comes.
    _keyword = kw;
    ErrorZone::spawn(kw.isEmpty() ? _loadRank() : _searchTopics());
}

void CircleTopicDialogContent::_clearSearch() {
    _field->clear();
    // Only a submitted search has to be undone by loading the ranking. Text that was typed but not
    // sent leaves the list as it was.
    if (!_keyword.isEmpty()) {
        _keyword.clear();
        ErrorZone::spawn(_loadRank());
        return;
    }
    rebuild();
}

QCoro::Task<void> CircleTopicDialogContent::_loadRank() {
    // The dialog can be closed while the request runs, so after the wait members are reached only
    // through this guarded pointer.
    QPointer<CircleTopicDialogContent> self(this);
    // Numbers the request. If the ranking starts as 1 and a search then takes 2, the late ranking
    // reply finds 1 ≠ 2 and is dropped.
    const int g = ++_generation;
    // _topics is not emptied here, so a refresh keeps its rows on screen until the reply;
    // rebuild() shows the spinner only for an empty list.
    _loading = true;
    rebuild();
    QCoro::Task<ResponseEntity> asking = Http::request(API::getCircleTopicRank());
    const ResponseEntity reply = co_await asking;
    // self is tested first, as the other two conditions read through it. _loading is left alone on
    // this way out, since it then belongs to the newer request.
    if (!self || g != self->_generation || !self->_keyword.isEmpty()) {
        co_return;
    }
    if (reply.isSuccess()) {
        self->_topics = circleTopicsOf(reply.data);
    } else {
        // A failed request keeps the topics already there and only reports the message.
        ErrorZone::spawn(HUDUtil::showToast(reply.message));
    }
    self->_loading = false;
    self->rebuild();
}

QCoro::Task<void> CircleTopicDialogContent::_searchTopics() {
    if (_keyword.isEmpty()) {
        QCoro::Task<void> loading = _loadRank();
        co_await loading;
        co_return;
    }
    QPointer<CircleTopicDialogContent> self(this);
    // Kept as a copy, because _keyword may have changed by the time the reply is compared with it.
    const QString kw = _keyword;
    const int g = ++_generation;
    _loading = true;
    // Emptied so that rows of the previous list do not stand under the search title; together with
    // _loading this brings up the spinner.
    _topics.clear();
    rebuild();
    HttpRequestArgs args;
    args.queryParameters = Json{{"keyword", JsonUtil::s(kw)}};
    QCoro::Task<ResponseEntity> asking = Http::request(API::searchCircleTopic(), std::move(args));
    const ResponseEntity reply = co_await asking;
    if (!self || g != self->_generation || kw != self->_keyword) {
        co_return;
    }
    if (reply.isSuccess()) {
        // The list was emptied above and any newer request fails the generation check, so
        // appending here amounts to replacing.
        self->_topics.append(circleTopicsOf(reply.data));
    } else {
        ErrorZone::spawn(HUDUtil::showToast(reply.message));
    }
    self->_loading = false;
    self->rebuild();
}

void CircleTopicDialogContent::rebuild() {
    _title->setText(_keyword.isEmpty() ? QStringLiteral("热门话题") : QStringLiteral("话题搜索"));
    // Takes items from the front until none is left. Stretches have no widget, so for them only
    // the layout item is deleted.
    while (QLayoutItem* item = _listLayout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Deleted later, so that events still under way for the widget can finish, and hidden
            // now, since it would otherwise stay visible until the event loop gets to it.
            w->deleteLater();
            w->hide();
        }
        delete item;
    }
    // Exactly one of three views is built: spinner, empty notice or rows. Loading alone is not
    // enough for the spinner, as rows already there stay.
    if (_loading && _topics.isEmpty()) {
        HudSpinnerStyle style;
        style.size = 24;
        style.track = [] { return QColor(0, 0, 0, 0); };
        style.arc = [] { return CircleStyle::accentColor(); };
        auto* spinner = new HudSpinner(_list, style);
        spinner->setObjectName(QStringLiteral("topicSpinner"));
        // The stretches above and below share the free height and centre the spinner.
        _listLayout->addStretch(1);
        _listLayout->addWidget(spinner, 0, Qt::AlignCenter);
        _listLayout->addStretch(1);
        return;
    }
    if (_topics.isEmpty()) {
        auto* empty = new EmptyDataPlaceholder(_keyword.isEmpty() ? QStringLiteral("暂无话题")
                                                                  : QStringLiteral("没有找到相关话题"),
                                               _list);
        empty->setObjectName(QStringLiteral("topicEmpty"));
        _listLayout->addStretch(1);
        _listLayout->addWidget(empty, 0, Qt::AlignCenter);
        _listLayout->addStretch(1);
        return;
    }
    for (int i = 0; i < _topics.size(); ++i) {
        _listLayout->addWidget(rowView(_topics[i], i));
    }
    // Takes up the height left over, so a few rows stay at the top instead of spreading out.
    _listLayout->addStretch(1);
}

QWidget* CircleTopicDialogContent::rowView(const CircleTopicEntity& topic, int index) {
    auto* row = new MouseHover(_list);
    row->setObjectName(QStringLiteral("topicRow"));
    row->setCursor(Qt::PointingHandCursor);
    row->setPainter([](QPainter& p, const QRect& r, bool hovering) {
        p.setRenderHint(QPainter::Antialiasing);
        CircleStyle::paintBox(p, QRectF(r), hovering ? LearningStyle::hoverColor() : ThemeUtil::pageBgColor(), 8);
    });
    const auto selected = _onTopicSelected;
    // Topic and callback are captured by value, so the tap does not depend on _topics, which a
    // reply may replace.
    row->setOnTap([selected, topic](QWidget*, QPoint) {
        if (selected) {
            // Runs before the overlay is closed; the callback may be empty, and the tap then just
            // closes the dialog.
            selected(topic);
        }
        OverlayManager::instance().close(QString::fromLatin1(CircleTopicDialog::tag));
    });
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(10);
    // Numbers make sense only in the ranking, so search results show "#" instead. Positions 1 to 3
    // (index 0 to 2) get the orange accent.
    const bool ranked = _keyword.isEmpty();
    QLabel* rank = circleLabel(ranked ? QString::number(index + 1) : QStringLiteral("#"), 15,
                               ranked && index < 3 ? CircleStyle::orangeAccent() : CircleStyle::mutedTextColor(),
                               QFont::DemiBold, row);
    rank->setObjectName(QStringLiteral("topicRank"));
    // One width for every row keeps the names aligned whether the number has one digit or more.
    rank->setFixedWidth(32);
    rank->setAlignment(Qt::AlignCenter);
    layout->addWidget(rank);
    auto* text = new QVBoxLayout();
    text->setSpacing(3);
    // A topic without a name shows the bare "#" and keeps its row.
    auto* name = new CircleElidedText(QStringLiteral("#") + topic.name.value_or(QString()), 14.5, QFont::DemiBold,
                                      ThemeUtil::titleColor(), 1, row);
    name->setObjectName(QStringLiteral("topicName"));
    text->addWidget(name);
    // A description of blanks only counts as missing, so it does not add an empty line to the row.
    const QString description = topic.description.value_or(QString()).trimmed();
    if (!description.isEmpty()) {
        auto* d = new CircleElidedText(description, 12.5, QFont::Normal, CircleStyle::secondaryTextColor(), 1, row);
        d->setObjectName(QStringLiteral("topicDescription"));
        text->addWidget(d);
    }
    // The only stretching part of the row: long names are elided here, while tag, heat and arrow
    // keep their width.
    layout->addLayout(text, 1);
    const QString tagText = topic.rankTag.value_or(QString()).trimmed();
    if (!tagText.isEmpty()) {
        const QColor color = CircleTopicDialog::_rankTagColor(tagText);
        QLabel* tag = circleLabel(tagText, 11, color, QFont::Medium, row);
        tag->setObjectName(QStringLiteral("topicTag"));
        tag->setAlignment(Qt::AlignCenter);
        tag->setFixedHeight(20);
        tag->setContentsMargins(6, 0, 6, 0);
        // The background is the text colour at 12 %, written out by its parts: the red accent
        // gives rgba(229,72,77,0.12).
        tag->setStyleSheet(QStringLiteral("QLabel#topicTag { background: rgba(%1,%2,%3,0.12); border-radius: 6px; }")
                               .arg(color.red())
                               .arg(color.green())
                               .arg(color.blue()));
        layout->addWidget(tag);
    }
    QLabel* heat = circleLabel(CircleTopicDialog::heatText(topic), 12, CircleStyle::mutedTextColor(), QFont::Normal, row);
    heat->setObjectName(QStringLiteral("topicHeat"));
    layout->addWidget(heat);
    layout->addWidget(new CircleSvgIcon(QStringLiteral("assets/svgs/chevron_right.svg"), 14, CircleStyle::mutedTextColor(), row));
    return row;
}
