/*
 * Loads one page of past contests and draws it as rows in a scrolling list. Building the widget
 * starts the request, so the list begins empty and fills when the reply comes. A good reply
 * replaces _records as a whole and _redraw rebuilds the rows from it; a theme change repeats only
 * that last step, without a new request. The layout in _rows has to exist before either path runs,
 * and it ends in a stretch that rows are put in front of.
 */
#include "pages/spelling/dialogs/spelling_record_dialog.h"

#include "data/account/account.h"
#include "data/http/http.h"
#include "pages/spelling/spelling_views.h"
#include "platform/overlay/overlay_manager.h"
#include "services/rooms/room_result_presentation.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/pc_screen_util.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

SpellingRecordDialog::SpellingRecordDialog(QWidget* parent) : QWidget(parent) {
    setObjectName(tag);
    setFixedWidth(400);
    const double windowHeight = PcScreenUtil::instance().windowSize().height();
    // A window 800 high gives 600, one of 900 would give 675 and is cut to 620; a height of 0
    // falls back to 620.
    setFixedHeight(qRound(windowHeight > 0 ? std::min(0.75 * windowHeight, 620.0) : 620.0));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(DialogFrame::topBar(QStringLiteral("拼字记录"), [] { OverlayManager::instance().close(tag); }, this));
    auto* list = new QWidget;
    list->setAutoFillBackground(false);
    _rows = new QVBoxLayout(list);
    _rows->setContentsMargins(20, 0, 20, 10);
    _rows->setSpacing(0);
    // This stretch stays the last item and pushes the rows to the top. _redraw counts on it, both
    // when clearing and when inserting.
    _rows->addStretch(1);
    auto* scroll = DialogFrame::transparentScroll(list, this);
    scroll->setWidgetResizable(true);
    scroll->setObjectName(QStringLiteral("recordList"));
    col->addWidget(scroll, 1);
    // The rows carry their colours from the moment they are built, so a new theme means building
    // them again.
    ThemeUtil::follow(this, [this] { _redraw(); });
    ErrorZone::spawn(_onRefresh());
}

void SpellingRecordDialog::show() {
    if (SpellingViews::isOpen(tag)) {
        return;
    }
    OverlayManager::instance().show(
        [] {
            auto* card = new DialogCard(400);
            card->setObjectName(QStringLiteral("spellingRecordCard"));
            card->column()->addWidget(new SpellingRecordDialog);
            return card;
        },
        SpellingViews::dialogOptions(tag, 0.25, false));
}

// An absent mode equals none of the three codes and so gets the general name, as does an unknown
// code.
QString SpellingRecordDialog::modeName(const std::optional<QString>& roomMode) {
    if (roomMode == QLatin1String("1")) return QStringLiteral("字数模式");
    if (roomMode == QLatin1String("2")) return QStringLiteral("时长模式");
    if (roomMode == QLatin1String("3")) return QStringLiteral("闯关模式");
    return QStringLiteral("拼字模式");
}

QCoro::Task<void> SpellingRecordDialog::_onRefresh() {
    // Nothing else changes _page, so each load asks for the first page and replaces the rows
    // instead of adding to them.
    _page = 1;
    QCoro::Task<void> loading = _getSpellingRecordList();
    co_await loading;
}

QCoro::Task<void> SpellingRecordDialog::_getSpellingRecordList() {
    // The dialog can be closed and deleted while the request is out. Members are read for the
    // request before the wait, and after it only once this pointer has been checked.
    QPointer<SpellingRecordDialog> self(this);
    HttpRequestArgs args;
    args.data = Json{{"page", _page},
                     {"userId", Account::instance().userId()},
                     {"pageSize", pageSize},
                     {"descField", "created_at"}};
    QCoro::Task<ResponseEntity> request = Http::request(API::getRoomHistory(), std::move(args));
    const ResponseEntity response = co_await request;
    // On failure the rows already shown stay as they are. This branch touches no member, so it
    // needs no look at self.
    if (response.status != 200) {
        ErrorZone::spawn(HUDUtil::showToast(response.message));
        co_return;
    }
    QList<RoomPkRecordEntity> records;
    // Points into response, which lives until the coroutine ends. It stays null when the reply is
    // no object or has no "list" array; records is then empty and the redraw clears the list.
    const Json* list = nullptr;
    if (response.data.is_object()) {
        const auto it = response.data.find("list");
        if (it != response.data.end() && it->is_array()) {
            list = &*it;
        }
    }
    if (list) {
        for (const Json& item : *list) {
            if (item.is_object()) {
                // Caught row by row, so that one bad entry does not cost the others.
                try {
                    records.append(RoomPkRecordEntity::fromJson(item));
                } catch (const std::exception&) {
                    // an unreadable row is left out
                }
            }
        }
    }
    // Has to come before the first use of a member after the wait; up to here only locals were
    // filled.
    if (!self) {
        co_return;
    }
    _records = std::move(records);
    _redraw();
}

void SpellingRecordDialog::_redraw() {
    // Stops at one item, the closing stretch. takeAt hands over the layout item but deleting that
    // leaves its widget alive, so the two are removed separately. The widget is hidden at once
    // because deleteLater acts only when control is back in the event loop, and old rows would
    // otherwise show beside the new ones.
    while (_rows->count() > 1) {
        QLayoutItem* item = _rows->takeAt(0);
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    for (int i = 0; i < _records.size(); ++i) {
        const RoomPkRecordEntity& r = _records[i];
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("recordRow"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 12, 0, 12);
        auto* left = new QVBoxLayout;
        left->setSpacing(4);
        const bool done = r.status == QLatin1String("1");
        auto* head = new QLabel(row);
        head->setObjectName(QStringLiteral("recordTitle"));
        head->setTextFormat(Qt::RichText);
        QFont hf = head->font();
        hf.setPixelSize(14);
        head->setFont(hf);
        // The label reads rich text, so both texts are escaped before they go between the tags.
        // The four values are filled in by a single arg call, so a percent sign inside one of them
        // is not taken for a placeholder.
        head->setText(QStringLiteral("<span style=\"color:%1\">%2 - </span><span style=\"color:%3\">%4</span>")
                          .arg(ThemeUtil::titleColor().name(), modeName(r.roomMode).toHtmlEscaped(),
                               done ? QStringLiteral("#0099FF") : ThemeUtil::subtitleColor().name(),
                               RoomResultPresentation::recordStatus(r.status, r.roomMode).toHtmlEscaped()));
        left->addWidget(head);
        auto* when = SpellingViews::label(r.createdAt.value_or(QString()), 12, ThemeUtil::subtitleColor(), QFont::Normal, row);
        when->setObjectName(QStringLiteral("recordTime"));
        left->addWidget(when);
        line->addLayout(left, 1);
        // Progress "3" and participate "5" give "3/5"; a missing value leaves its side of the
        // slash empty.
        auto* progress = SpellingViews::label(r.progress.value_or(QString()) + QStringLiteral("/") +
                                                  r.participate.value_or(QString()),
                                              13, ThemeUtil::titleColor(), QFont::Medium, row);
        progress->setObjectName(QStringLiteral("recordProgress"));
        progress->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        line->addWidget(progress);
        // The index just before the stretch, so rows keep the order of _records.
        _rows->insertWidget(_rows->count() - 1, row);
        // Lines go only between rows: three records get two lines, a single record none.
        if (i + 1 < _records.size()) {
            _rows->insertWidget(_rows->count() - 1, new DialogSeparatorLine);
        }
    }
}
