/*
 * Lets the user pick, create or remove the topic of a post in an overlay dialog with a search
 * field. Each edit in the field drops the rows, shows a spinner and starts a delayed search; the
 * reply fills _topics and rebuild draws the list again from the current fields. A request serial
 * ties replies to the newest input, so a late answer can't overwrite a newer one. Every choice
 * ends in _selectTopic, which hands the topic to the callback and closes the overlay by its tag.
 */
#include "pages/circle/editor/circle_post_topic_select_dialog.h"

#include "data/http/http.h"
#include "pages/circle/widgets/circle_small_views.h"
#include "pages/circle/widgets/circle_style.h"
#include "platform/overlay/overlay_manager.h"
#include "services/community/circle_post_topic.h"
#include "utils/error_zone.h"
#include "utils/theme_util.h"
#include "widget/desktop_text_context_menu.h"
#include "widget/mouse_hover.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

void CircleTopicSelectDialog::show() const {
    OverlayOptions options;
    options.tag = QString::fromLatin1(tag);
    options.maskColor = QColor(0, 0, 0, qRound(255 * 0.22));
    options.maskClickCloses = true;
    // The builder gets its own copy, so it doesn't depend on this object staying alive after show
    // returns.
    const CircleTopicSelectDialog copy = *this;
    OverlayManager::instance().show([copy] { return new CircleTopicSelectDialogContent(copy); }, options);
}

// The order inside matters: the field is filled before its signals are connected, and the list
// exists before the first rebuild. The first search starts at once, without the delay used for
// typing.
CircleTopicSelectDialogContent::CircleTopicSelectDialogContent(CircleTopicSelectDialog dialog)
    : CircleMemberDialogFrame(QString::fromLatin1(CircleTopicSelectDialog::tag),
                              QStringLiteral("assets/svgs/circle_tag.svg"), CircleStyle::accentColor(),
                              QStringLiteral("选择话题"), Size{600, 0.82, 620, 0.78}, {}),
      _dialog(std::move(dialog)) {
    setObjectName(QStringLiteral("circleTopicSelectDialog"));
    QPointer<CircleTopicSelectDialogContent> self(this);
    // Removing makes sense just when there is a topic; the button reports it by selecting an empty
    // one.
    if (!_initialTopic().isEmpty()) {
        auto* remove = new CircleMemberButton(
            QStringLiteral("移除"), CircleMemberButton::Look::outlined,
            [self] {
                if (self) {
                    self->_selectTopic(QString());
                }
            },
            card());
        remove->setObjectName(QStringLiteral("removeTopicButton"));
        actions()->addWidget(remove);
    }

    auto* bar = new QHBoxLayout();
    bar->setContentsMargins(16, 10, 16, 10);
    bar->setSpacing(6);
    bar->addWidget(new CircleSvgIcon(QStringLiteral("assets/svgs/search.svg"), 18, ThemeUtil::placeholderColor(),
                                     card()));
    _search = new QLineEdit(card());
    _search->setObjectName(QStringLiteral("topicSearchField"));
    _search->setMaxLength(CirclePostTopic::maxLength);
    CircleStyle::singleLineInputDecoration(_search, QStringLiteral("搜索或创建话题"), 14, 36, 6);
    DesktopEditableTextContextMenu::install(_search);
    bar->addWidget(_search, 1);
    _clear = new MouseHover(card());
    _clear->setObjectName(QStringLiteral("clearSearchButton"));
    _clear->setAccessibleName(QStringLiteral("清空"));
    _clear->setIcon(QStringLiteral("assets/svgs/clear.svg"), QSizeF(16, 16), [] { return ThemeUtil::placeholderColor(); });
    _clear->setFixedContentSize(QSize(24, 24));
    _clear->setCursor(Qt::PointingHandCursor);
    _clear->setOnTap([self](QWidget*, QPoint) {
        if (self) {
            // Clearing emits textChanged, so the list goes back to the topics for an empty keyword
            // by the same path as typing.
            self->_search->clear();
        }
    });
    bar->addWidget(_clear);
    body()->addLayout(bar);
    body()->addWidget(circleMemberSeparator(card()));
    _scroll = circleMemberScrollArea(card(), &_list, &_listLayout);
    _listLayout->setContentsMargins(12, 8, 12, 12);
    _listLayout->setSpacing(2);
    body()->addWidget(_scroll, 1);

    // The pre-fill comes before the listeners, so it starts no search of its own.
    if (!_initialTopic().isEmpty()) {
        _search->setText(_initialTopic());
        _search->setCursorPosition(int(_search->text().size()));
    }
    connect(_search, &QLineEdit::textChanged, this, [this] { _onKeywordChanged(); });
    // Typing a character changes both text and cursor, so the slot runs twice for it. The second
    // run replaces the timer of the first, and the serial makes sure that just the newest search
    // can fill the list.
    connect(_search, &QLineEdit::cursorPositionChanged, this, [this] { _onKeywordChanged(); });
    connect(_search, &QLineEdit::returnPressed, this, [this] { _selectInputTopic(); });
    _search->setFocus();
    rebuild();
    ErrorZone::spawn(_loadTopics());
}

// The base classes destroy the child widgets after this body, when the members here are already
// gone. Cutting the connections first keeps a last signal from the field from reaching them.
CircleTopicSelectDialogContent::~CircleTopicSelectDialogContent() {
    _debounceTimer.reset();
    if (_search) {
        _search->disconnect(this);
    }
}

QString CircleTopicSelectDialogContent::_initialTopic() const {
    return CirclePostTopic::normalizeTopic(_dialog.initialTopic);
}

QString CircleTopicSelectDialogContent::_keyword() const {
    return _search ? CirclePostTopic::normalizeTopic(_search->text()) : QString();
}

// Looks through the loaded topics alone, one page of at most 20 requested. The comparison is left
// to isSameTopic rather than plain equality, and a topic without a name counts as empty.
bool CircleTopicSelectDialogContent::_hasExactMatch() const {
    const QString keyword = _keyword();
    for (const CircleTopicEntity& t : _topics) {
        if (CirclePostTopic::isSameTopic(t.name.value_or(QString()), keyword)) {
            return true;
        }
    }
    return false;
}

void CircleTopicSelectDialogContent::_onKeywordChanged() {
    // Makes a running search stale right away, not when the delay is over. If a search took serial
    // 5, this makes it 6, its reply finds 6 instead of 5 and is dropped, and the delayed search
    // then takes 7.
    ++_requestSerial;
    _topics.clear();
    // Set before the request exists, so the spinner covers the delay too and rebuild doesn't offer
    // to create a topic that hasn't been looked up yet.
    _loading = true;
    rebuild();
    QPointer<CircleTopicSelectDialogContent> self(this);
    _debounceTimer = Clock::instance().singleShot(CircleTopicSelectDialog::debounceMs, [self] {
        if (self) {
            ErrorZone::spawn(self->_loadTopics());
        }
    });
}

// Runs one search for the keyword as it stands now. Code after the co_await may run when the
// dialog is closed or the text has changed, so it must check both before touching a member.
QCoro::Task<void> CircleTopicSelectDialogContent::_loadTopics() {
    const int serial = ++_requestSerial;
    _loading = true;
    rebuild();
    QPointer<CircleTopicSelectDialogContent> self(this);
    HttpRequestArgs args;
    Json query = Json::object();
    query["keyword"] = JsonUtil::s(_keyword());
    query["pageSize"] = 20;
    args.queryParameters = query;
    QCoro::Task<ResponseEntity> searching = Http::request(API::searchCircleTopic(), std::move(args));
    const ResponseEntity reply = co_await searching;
    // self has to be tested first, since _requestSerial belongs to the dialog. A stale reply
    // leaves _loading alone, because the newer input has set it for its own search.
    if (!self || _requestSerial != serial) {
        co_return;
    }
    if (reply.isSuccess()) {
        QList<CircleTopicEntity> topics;
        // A success whose data isn't an array gives an empty list, and entries that aren't objects
        // are skipped.
        if (reply.data.is_array()) {
            for (const Json& item : reply.data) {
                if (item.is_object()) {
                    topics << CircleTopicEntity::fromJson(item);
                }
            }
        }
        _topics = topics;
    } else {
        // After a failure _topics stays as it was, here empty, and the spinner still ends below.
        // With a keyword the create row then appears, without one the empty note.
        circleMemberToast(reply.message);
    }
    _loading = false;
    rebuild();
}

// Works on local copies and reads no member after the callback, so the callback may itself bring
// the dialog down. An empty text stands for no topic, as sent by the remove button.
void CircleTopicSelectDialogContent::_selectTopic(const QString& text) {
    const QString topic = CirclePostTopic::normalizeTopic(text);
    const auto selected = _dialog.onSelected;
    if (selected) {
        selected(topic);
    }
    OverlayManager::instance().close(QString::fromLatin1(CircleTopicSelectDialog::tag));
}

// Shared by the Enter key and the create row. It takes the text as typed, whether or not the list
// has a match, and refuses just an empty keyword.
void CircleTopicSelectDialogContent::_selectInputTopic() {
    const QString keyword = _keyword();
    if (keyword.isEmpty()) {
        circleMemberToast(QStringLiteral("请输入话题名称"));
        return;
    }
    _selectTopic(keyword);
}

// The row belongs to _list, and its tap handler keeps a copy of onTap. Handlers passed in should
// guard the dialog pointer themselves, as the ones in rebuild do.
MouseHover* CircleTopicSelectDialogContent::topicRow(const QString& name, const QString& icon,
                                                     const QColor& iconColor, const QString& title,
                                                     const QString& subtitle, std::function<void()> onTap) {
    auto* row = new MouseHover(_list);
    row->setObjectName(name);
    row->setAccessibleName(title);
    row->setPainter(circleHoverPainter(8));
    row->setCursor(Qt::PointingHandCursor);
    row->setOnTap([onTap](QWidget*, QPoint) { onTap(); });
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(10);
    auto* badge = new QWidget(row);
    badge->setFixedSize(34, 34);
    badge->setObjectName(QStringLiteral("topicIconBox"));
    badge->setProperty("iconColor", iconColor);
    // The icon's own color at low opacity, 255 * 0.11 rounded to an alpha of 28.
    badge->setStyleSheet(QStringLiteral("background: rgba(%1,%2,%3,%4); border-radius: 8px;")
                             .arg(iconColor.red())
                             .arg(iconColor.green())
                             .arg(iconColor.blue())
                             .arg(qRound(255 * 0.11)));
    auto* badgeLayout = new QHBoxLayout(badge);
    badgeLayout->setContentsMargins(0, 0, 0, 0);
    badgeLayout->addWidget(new CircleSvgIcon(icon, 18, iconColor, badge), 0, Qt::AlignCenter);
    layout->addWidget(badge);
    auto* text = new QVBoxLayout();
    text->setSpacing(2);
    auto* titleView = new CircleElidedText(title, 14, QFont::DemiBold, ThemeUtil::titleColor(), 1, row);
    titleView->setObjectName(QStringLiteral("topicRowTitle"));
    text->addWidget(titleView);
    auto* sub = new CircleElidedText(subtitle, 12, QFont::Normal, CircleStyle::secondaryTextColor(), 1, row);
    sub->setObjectName(QStringLiteral("topicRowSubtitle"));
    text->addWidget(sub);
    layout->addLayout(text, 1);
    layout->addWidget(new CircleSvgIcon(QStringLiteral("assets/svgs/chevron_right.svg"), 16,
                                        ThemeUtil::placeholderColor(), row));
    return row;
}

// Draws the list from nothing out of _loading, _topics, the initial topic and the keyword, so each
// change to one of these needs a call here.
void CircleTopicSelectDialogContent::rebuild() {
    if (!_listLayout) {
        return;
    }
    if (_clear) {
        _clear->setVisible(_search && !_search->text().isEmpty());
    }
    circleMemberClear(_listLayout);
    // While a search runs with nothing to show, the spinner stands alone; the return also leaves
    // out the current topic row until the reply is in.
    if (_loading && _topics.isEmpty()) {
        _listLayout->addStretch(1);
        _listLayout->addWidget(circleMemberSpinner(_list, 20), 0, Qt::AlignCenter);
        _listLayout->addStretch(1);
        return;
    }
    QPointer<CircleTopicSelectDialogContent> self(this);
    const QString initial = _initialTopic();
    const QString keyword = _keyword();
    const bool hasKeyword = !keyword.isEmpty();
    if (!initial.isEmpty()) {
        _listLayout->addWidget(topicRow(QStringLiteral("currentTopicRow"), QStringLiteral("assets/svgs/check.svg"),
                                        CircleStyle::accentColor(), QStringLiteral("当前话题"),
                                        u'#' + initial + u'#', [self, initial] {
                                            if (self) {
                                                self->_selectTopic(initial);
                                            }
                                        }));
    }
    // Offered after the search has finished without an equal name. With a keyword and no results
    // this row always shows, which is why the empty note further down is for an empty keyword
    // alone.
    if (hasKeyword && !_loading && !_hasExactMatch()) {
        _listLayout->addWidget(topicRow(QStringLiteral("createTopicRow"),
                                        QStringLiteral("assets/svgs/add_circle_stroke.svg"),
                                        CircleStyle::accentColor(), QStringLiteral("创建 #") + keyword + u'#',
                                        QStringLiteral("该话题还不存在，发布后会随帖子一起提交"), [self] {
                                            if (self) {
                                                self->_selectInputTopic();
                                            }
                                        }));
    }
    if (!_topics.isEmpty()) {
        auto* section = circleLabel(hasKeyword ? QStringLiteral("相似话题") : QStringLiteral("热门话题"), 12,
                                    CircleStyle::mutedTextColor(), QFont::DemiBold, _list);
        section->setObjectName(QStringLiteral("topicSectionTitle"));
        section->setContentsMargins(10, 10, 10, 4);
        _listLayout->addWidget(section);
    }
    for (int i = 0; i < _topics.size(); ++i) {
        const CircleTopicEntity& t = _topics.at(i);
        const QString name = t.name.value_or(QString());
        // The rank heat wins when present, even at 0; otherwise the plain heat is used, and 0 if
        // neither is set.
        const qint64 heat = t.rankHeatValue ? *t.rankHeatValue : t.heatValue.value_or(0);
        // The first three rows stand out in the popular list alone; in search results the position
        // doesn't get a color.
        const QColor color = !hasKeyword && i < 3 ? CircleStyle::orangeAccent() : CircleStyle::actionColor();
        _listLayout->addWidget(topicRow(QStringLiteral("topicRow"), QStringLiteral("assets/svgs/circle_tag.svg"),
                                        color, u'#' + name,
                                        QStringLiteral("热度 ") + QString::number(heat) + QStringLiteral(" · ") +
                                            QString::number(t.postCount.value_or(0)) + QStringLiteral("篇帖子"),
                                        [self, name] {
                                            // The name was copied into the handler, because
                                            // _topics may have been replaced by the time of the
                                            // tap.
                                            if (self) {
                                                self->_selectTopic(name);
                                            }
                                        }));
    }
    if (!_loading && _topics.isEmpty() && !hasKeyword) {
        _listLayout->addSpacing(120);
        auto* empty = circleLabel(QStringLiteral("暂无话题"), 13, CircleStyle::mutedTextColor(), QFont::Normal, _list);
        empty->setObjectName(QStringLiteral("topicEmpty"));
        _listLayout->addWidget(empty, 0, Qt::AlignHCenter);
    }
    // Takes up the spare height so that a short list stays at the top.
    _listLayout->addStretch(1);
}
