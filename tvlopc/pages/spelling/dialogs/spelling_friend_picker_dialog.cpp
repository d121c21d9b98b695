/*
 * Shows a paged, searchable friend list with tick marks and hands the ticked people back to a
 * coroutine caller. show() puts the widget on an overlay card and waits on a completion signal;
 * confirming, dismissing and destroying the card all end in one finish closure, where the first
 * call wins. Inside the widget, typing, Enter and scrolling lead to load(), which fetches a page
 * and merges it into _friends and _selection. _redraw() then rebuilds the rows from those two, so
 * a change to either is visible only after it runs. _loadGeneration and _alive decide whether a
 * resumed load() may still touch the widget.
 */
#include "pages/spelling/dialogs/spelling_friend_picker_dialog.h"

#include "data/http/http.h"
#include "pages/spelling/spelling_views.h"
#include "platform/clock/clock.h"
#include "platform/clock/completion_signal.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/desktop_dialog_action_button.h"
#include "widget/mouse_hover.h"
#include "widget/text_fields.h"
#include "widget/user_decoration_views.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

namespace {

AvatarWithFrameOptions pickerAvatarOptions(const CircleAuthorEntity& user) {
    AvatarWithFrameOptions o;
    o.size = 38;
    o.frameScale = 1.18;
    o.avatarUrl = user.avatar;
    // An unset avatarAvailable counts as displayable; only an explicit false turns the picture
    // off.
    o.avatarDisplayable = user.avatarAvailable != false;
    o.avatarFrame = user.avatarFrame();
    return o;
}

// The selection mark: a filled circle with a check when chosen, an empty ring otherwise.
class PickerMark : public QWidget {
public:
    // The state is fixed at construction. A changed selection is shown by _redraw() building a new
    // row with a new mark, not by updating this one.
    PickerMark(bool selected, QWidget* parent) : QWidget(parent), _selected(selected) {
        setFixedSize(20, 20);
        setObjectName(QStringLiteral("selectionMark"));
        setAccessibleName(selected ? QStringLiteral("已选") : QStringLiteral("未选"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // One pixel is left free on each side of the 20 by 20 widget, so the ring's 1.5 wide pen,
        // which reaches 0.75 outside the ellipse, isn't clipped.
        const QRectF r(1, 1, 18, 18);
        if (_selected) {
            p.setPen(Qt::NoPen);
            p.setBrush(ThemeUtil::titleColor());
            p.drawEllipse(r);
            p.setPen(QPen(ThemeUtil::containerColor(), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(QPolygonF({QPointF(5.5, 10), QPointF(8.8, 13.2), QPointF(14.5, 7)}));
        } else {
            p.setPen(QPen(ThemeUtil::placeholderColor(), 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(r);
        }
    }

private:
    bool _selected;
};

} // namespace

QString SpellingFriendPickerDialog::availabilityText(const std::optional<QString>& availability) {
    if (availability == QLatin1String("IN_ROOM")) {
        return QStringLiteral("正在其他拼字房间");
    }
    if (availability == QLatin1String("OFFLINE")) {
        return QStringLiteral("当前不在线");
    }
    return QStringLiteral("在线，可邀请");
}

SpellingFriendPickerDialog::SpellingFriendPickerDialog(QList<CircleAuthorEntity> selectedFriends, int maxCount,
                                                       std::function<void(QList<CircleAuthorEntity>)> onConfirm,
                                                       QWidget* parent)
    : QWidget(parent), _maxCount(maxCount), _onConfirm(std::move(onConfirm)) {
    setObjectName(QString::fromLatin1(tag));
    for (const CircleAuthorEntity& f : selectedFriends) {
        // Entries are matched by id, so a friend without one can't be tracked and is left out. For
        // a repeated id the first entry stays: ids 5, 7, 5 give a selection of 5, 7.
        if (f.id && std::none_of(_selection.begin(), _selection.end(), [&](const auto& e) { return e.first == *f.id; })) {
            _selection.emplace_back(*f.id, f);
        }
    }
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* top = new QHBoxLayout();
    top->setContentsMargins(52, 14, 14, 6);
    QLabel* title = SpellingViews::label(QStringLiteral("邀请好友"), 16, ThemeUtil::titleColor(), QFont::DemiBold, this);
    title->setAlignment(Qt::AlignCenter);
    top->addWidget(title, 1);
    MouseHover* close = SpellingViews::closeControl(30, 16, [] { OverlayManager::instance().close(QString::fromLatin1(tag)); }, this);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setAccessibleName(QStringLiteral("关闭"));
    top->addWidget(close);
    column->addLayout(top);

    CenteredSingleLineTextField::Options options;
    options.hintText = QStringLiteral("搜索好友昵称");
    options.background = ThemeUtil::pageBgColor();
    options.textColor = ThemeUtil::titleColor();
    options.hintColor = ThemeUtil::placeholderColor();
    options.cornerRadius = 8;
    auto* field = new CenteredSingleLineTextField(options, this);
    field->setObjectName(QStringLiteral("searchField"));
    _search = field->edit();
    _search->setObjectName(QStringLiteral("searchEdit"));
    auto* fieldBox = new QHBoxLayout();
    fieldBox->setContentsMargins(20, 6, 20, 8);
    fieldBox->addWidget(field);
    column->addLayout(fieldBox);
    // textEdited reports typing but not setText(), so filling the field from code starts no
    // search. Enter skips the pause and loads straight away.
    connect(_search, &QLineEdit::textEdited, this, [this] { _onSearchChanged(); });
    connect(_search, &QLineEdit::returnPressed, this, [this] { ErrorZone::spawn(load(true)); });

    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("friendList"));
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _listBox = new QWidget();
    _list = new QVBoxLayout(_listBox);
    _list->setContentsMargins(12, 0, 12, 0);
    _list->setSpacing(0);
    _scroll->setWidget(_listBox);
    column->addWidget(_scroll, 1);
    connect(_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { loadMoreIfNeeded(); });

    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(20, 10, 20, 16);
    _count = SpellingViews::label(QString(), 13, ThemeUtil::mutedTextColor(), QFont::Normal, this);
    _count->setObjectName(QStringLiteral("selectedCount"));
    footer->addWidget(_count, 1);
    auto* done = new DesktopDialogActionButton(QStringLiteral("完成"), [this] { confirm(); }, DesktopDialogActionStyle::primary, this);
    done->setObjectName(QStringLiteral("doneButton"));
    done->setAccessibleName(QStringLiteral("完成选择"));
    footer->addWidget(done);
    column->addLayout(footer);
    // _redraw() writes to _count and _list and reads _search, so it can run only once all three
    // exist. The same holds for load(), which redraws before it sends its request.
    _redraw();
    ErrorZone::spawn(load(true));
}

SpellingFriendPickerDialog::~SpellingFriendPickerDialog() {
    *_alive = false;
}

// Drops the id keys and returns copies in the order the friends were chosen.
QList<CircleAuthorEntity> SpellingFriendPickerDialog::selection() const {
    QList<CircleAuthorEntity> out;
    for (const auto& [id, user] : _selection) {
        out.append(user);
    }
    return out;
}

void SpellingFriendPickerDialog::confirm() {
    if (_onConfirm) {
        // Runs a local copy because the callback that show() installs closes the overlay, which
        // can destroy this widget and the _onConfirm member while the call is still in progress.
        const auto onConfirm = _onConfirm;
        onConfirm(selection());
    }
}

// Removing is possible even at the limit; only adding is checked against it. With _maxCount 3 and
// three chosen, a tap on a fourth friend gives the toast, while a tap on a chosen one frees a
// place.
void SpellingFriendPickerDialog::toggle(const CircleAuthorEntity& user) {
    if (!user.id) {
        return;
    }
    const auto at = std::find_if(_selection.begin(), _selection.end(), [&](const auto& e) { return e.first == *user.id; });
    if (at != _selection.end()) {
        _selection.erase(at);
    } else if (static_cast<int>(_selection.size()) < _maxCount) {
        _selection.emplace_back(*user.id, user);
    } else {
        // Nothing changed, so this path leaves without a redraw.
        ErrorZone::spawn(HUDUtil::showToast(QStringLiteral("最多可邀请%1位好友").arg(_maxCount)));
        return;
    }
    _redraw();
}

void SpellingFriendPickerDialog::_onSearchChanged() {
    QPointer<SpellingFriendPickerDialog> self(this);
    // Each edit starts a new 320 ms wait, and the assignment destroys the timer object of the edit
    // before. The keyword isn't captured: load() reads the field when the wait is over, so it
    // sends the latest text.
    _searchDebounce = Clock::instance().singleShot(searchDebounceMs, [self] {
        if (self) {
            ErrorZone::spawn(self->load(true));
        }
    });
}

void SpellingFriendPickerDialog::loadMoreIfNeeded() {
    const QScrollBar* bar = _scroll->verticalScrollBar();
    // Starts loading less than 120 pixels before the end: with a maximum of 1000, a value of 881
    // leaves 119 and loads, while 880 leaves 120 and doesn't. The _loading check stops the many
    // scroll signals of one movement from asking for the same page again.
    if (bar->maximum() - bar->value() < 120 && !_loading && _currentPage < _totalPage) {
        ErrorZone::spawn(load(false));
    }
}

// Fetches page 1 on refresh, otherwise the page after the last one received. A refresh may
// overtake a running request, since its keyword can be newer; a request for a further page may
// not.
QCoro::Task<void> SpellingFriendPickerDialog::load(bool refresh) {
    if (_loading && !refresh) {
        co_return;
    }
    // Each request takes a new number and later compares it. If request 4 is waiting when a search
    // starts request 5, the reply to 4 finds 5 here and is dropped, whichever arrives first.
    const int generation = ++_loadGeneration;
    // _currentPage moves on only after a successful reply, so a page that failed is asked for
    // again under the same number.
    const qint64 page = refresh ? 1 : _currentPage + 1;
    _loading = true;
    _redraw();
    // Copied into the coroutine before the wait, so the flag can still be read when the widget,
    // and with it _alive, is gone.
    const std::shared_ptr<bool> alive = _alive;
    HttpRequestArgs args;
    args.queryParameters = Json{{"page", page}, {"pageSize", pageSize}, {"keyword", JsonUtil::s(_search->text().trimmed())}};
    QCoro::Task<ResponseEntity> request = Http::request(API::getRoomInvitationFriends(), std::move(args));
    const ResponseEntity response = co_await request;
    // The flag has to be tested first, because _loadGeneration is a member of a widget that may no
    // longer exist. An overtaken request leaves _loading set on purpose: it now belongs to the
    // newer request.
    if (!*alive || generation != _loadGeneration) {
        co_return;
    }
    if (response.status != 200) {
        // The rows and page numbers stay as they were. Clearing _loading lets scrolling or a new
        // search try again.
        _loading = false;
        _redraw();
        ErrorZone::spawn(HUDUtil::showToast(response.message));
        co_return;
    }
    const Json& data = response.data;
    QList<RoomInvitationFriendEntity> received;
    if (data.is_object() && data.contains("list") && data["list"].is_array()) {
        for (const Json& item : data["list"]) {
            try {
                received.append(RoomInvitationFriendEntity::fromJson(item));
            } catch (const std::exception&) {
                // One unreadable entry does not hide the others.
            }
        }
    }
    for (const RoomInvitationFriendEntity& f : received) {
        // A friend chosen earlier whom the server now reports as not invitable is unticked. Those
        // missing from this reply keep their tick, so choosing someone and then searching for
        // another name loses nobody.
        if (!isAvailable(f) && f.user && f.user->id) {
            const qint64 id = *f.user->id;
            std::erase_if(_selection, [id](const auto& e) { return e.first == id; });
        }
    }
    // Cleared only now that the reply is in, so the old rows stay on screen during a refresh and
    // survive a failed one.
    if (refresh) {
        _friends.clear();
    }
    _friends.append(received);
    // A missing or non-integer value gives the fallback instead of an exception from get().
    auto number = [&data](const char* key, qint64 fallback) {
        return data.is_object() && data.contains(key) && data[key].is_number_integer() ? data[key].get<qint64>() : fallback;
    };
    _currentPage = number("currentPage", page);
    // Without a total, the page just received counts as the last: after page 3 the test in
    // loadMoreIfNeeded() is 3 < 3, and no further page is requested.
    _totalPage = number("totalPage", _currentPage);
    _loading = false;
    _redraw();
}

QWidget* SpellingFriendPickerDialog::_friendRow(const RoomInvitationFriendEntity& f) {
    const bool available = isAvailable(f);
    const CircleAuthorEntity user = f.user.value_or(CircleAuthorEntity());
    const bool selected =
        user.id && std::any_of(_selection.begin(), _selection.end(), [&](const auto& e) { return e.first == *user.id; });
    auto* row = new MouseHover(_listBox);
    row->setObjectName(QStringLiteral("friendRow"));
    row->setAccessibleName(user.nick.value_or(QStringLiteral("好友")));
    row->setFixedHeight(64);
    // An entry without a user still gets a row with a placeholder name, but there is nobody to
    // select, so it gets no hover, hand cursor or tap handler.
    const bool tappable = available && f.user.has_value();
    row->setPainter([tappable](QPainter& p, const QRect& r, bool hovering) {
        if (tappable && hovering) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(ThemeUtil::pageBgColor());
            p.drawRoundedRect(QRectF(r), 8, 8);
        }
    });
    if (tappable) {
        row->setCursor(Qt::PointingHandCursor);
        QPointer<SpellingFriendPickerDialog> self(this);
        // The user is captured by value, since _friends can be cleared or grow while this row
        // still exists.
        row->setOnTap([self, user](QWidget*, QPoint) {
            if (self) {
                self->toggle(user);
            }
        });
    }
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(8, 0, 8, 0);
    line->setSpacing(10);
    auto* avatar = new AvatarWithFrame(pickerAvatarOptions(user), row);
    // Room for the frame around the avatar: 38 * 1.18 = 44.84, rounded to 45.
    avatar->setFixedSize(qRound(38 * 1.18), qRound(38 * 1.18));
    if (!available) {
        auto* fade = new QGraphicsOpacityEffect(avatar);
        fade->setOpacity(0.52);
        avatar->setGraphicsEffect(fade);
    }
    line->addWidget(avatar);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    QLabel* nick = SpellingViews::label(user.nick.value_or(QStringLiteral("好友")), 14,
                                        available ? ThemeUtil::titleColor() : ThemeUtil::mutedTextColor(), QFont::Medium, row);
    nick->setObjectName(QStringLiteral("friendNick"));
    texts->addWidget(nick);
    QLabel* state = SpellingViews::label(availabilityText(f.availability), 12,
                                         available ? ThemeUtil::successColor() : ThemeUtil::mutedTextColor(), QFont::Normal, row);
    state->setObjectName(QStringLiteral("friendAvailability"));
    texts->addWidget(state);
    line->addLayout(texts, 1);
    line->addWidget(new PickerMark(selected, row));
    return row;
}

void SpellingFriendPickerDialog::_redraw() {
    _count->setText(QStringLiteral("已选 %1/%2").arg(_selection.size()).arg(_maxCount));
    // takeAt() hands the layout item to the caller, so it is deleted below. Deleting it doesn't
    // delete its widget, and the closing stretch has no widget at all.
    while (QLayoutItem* item = _list->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Out of the list at once; a row's own click may be what redraws it.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    if (_friends.isEmpty()) {
        // Three reasons for an empty list: still loading, no invitable friends without a keyword,
        // or no match for the keyword. While old rows are shown, loading appears as an extra row
        // below them instead.
        const QString text = _loading ? QStringLiteral("加载中…")
                             : _search->text().trimmed().isEmpty() ? QStringLiteral("暂无可邀请的互关好友")
                                                                   : QStringLiteral("没有找到相关好友");
        QLabel* empty = SpellingViews::label(text, 13, ThemeUtil::mutedTextColor(), QFont::Normal, _listBox);
        empty->setObjectName(_loading ? QStringLiteral("listSpinner") : QStringLiteral("emptyText"));
        empty->setAlignment(Qt::AlignCenter);
        _list->addWidget(empty, 1);
        return;
    }
    for (const RoomInvitationFriendEntity& f : _friends) {
        _list->addWidget(_friendRow(f));
    }
    if (_loading) {
        QLabel* more = SpellingViews::label(QStringLiteral("加载中…"), 12, ThemeUtil::mutedTextColor(), QFont::Normal, _listBox);
        more->setObjectName(QStringLiteral("rowSpinner"));
        more->setAlignment(Qt::AlignCenter);
        more->setFixedHeight(40);
        _list->addWidget(more);
    }
    // Takes up the spare height so that a few rows stay at the top rather than spreading out.
    _list->addStretch(1);
}

QCoro::Task<std::optional<QList<CircleAuthorEntity>>> SpellingFriendPickerDialog::show(
    QList<CircleAuthorEntity> selectedFriends, int maxCount) {
    // Shared by the callbacks and the coroutine, as the overlay's callbacks can run after show()
    // has returned.
    struct State {
        std::shared_ptr<CompletionSignal> done = std::make_shared<CompletionSignal>();
        std::optional<QList<CircleAuthorEntity>> result;
        bool finished = false;
    };
    const auto state = std::make_shared<State>();
    auto finish = [state](std::optional<QList<CircleAuthorEntity>> value) {
        // Confirming is followed by closing, which can report a dismissal too. Without this check
        // that later empty answer would overwrite the choice.
        if (state->finished) {
            return;
        }
        state->finished = true;
        state->result = std::move(value);
        state->done->complete();
    };
    const QString dialogTag = QString::fromLatin1(tag);
    OverlayOptions options = SpellingViews::dialogOptions(dialogTag, 0, true);
    options.maskColor = ThemeUtil::nestedDialogMaskColor();
    options.onDismiss = [finish] { finish(std::nullopt); };
    OverlayEntry* entry = OverlayManager::instance().show(
        [selectedFriends, maxCount, finish, dialogTag] {
            QWidget* card = SpellingViews::dialogCard(510);
            card->setObjectName(QStringLiteral("spellingFriendPickerCard"));
            // Covers a card that is destroyed without a dismissal being reported; otherwise the
            // caller could wait forever.
            QObject::connect(card, &QObject::destroyed, [finish] { finish(std::nullopt); });
            const int windowHeight = OverlayManager::instance().host() ? OverlayManager::instance().host()->height() : 680;
            // Takes 82% of the window height, at most 560: a height of 680 gives 557.6, rounded to
            // 558, and 800 would give 656 but is cut to 560.
            card->setFixedHeight(std::min(560, qRound(windowHeight * 0.82)));
            auto* layout = new QVBoxLayout(card);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(new SpellingFriendPickerDialog(selectedFriends, maxCount,
                                                             [finish, dialogTag](QList<CircleAuthorEntity> chosen) {
                                                                 // The choice has to be stored before closing,
                                                                 // because the first finish call wins and closing may
                                                                 // itself call finish with no value.
                                                                 finish(std::move(chosen));
                                                                 OverlayManager::instance().close(dialogTag);
                                                             }));
            return card;
        },
        options);
    // No overlay was created, so there is no dialog to wait for; the caller sees the same result
    // as for a cancelled choice.
    if (!entry) {
        co_return std::nullopt;
    }
    co_await CompletionSignal::wait(state->done);
    co_return state->result;
}
