/*
 * Builds the view of one voice package and keeps the provider that finds the package store for a
 * session. The constructor reads the store once and decides from that which header action, notes
 * and voice rows appear, so a later change in the store needs a new group. The row callbacks run
 * long after that, so they hold guarded pointers to store and session and copies of the package
 * and voice. Resizing only rearranges the header.
 */
#include "pages/book/widgets/speech/speech_package_group.h"

#include "data/speech/speech_session.h"
#include "pages/book/widgets/speech/speech_voice_row.h"
#include "utils/theme_util.h"

#include <QBoxLayout>
#include <QLabel>
#include <QResizeEvent>

namespace {
std::function<SpeechPackageSource*(SpeechSession*)>& providerSlot() {
    static std::function<SpeechPackageSource*(SpeechSession*)> provider;
    return provider;
}
} // namespace

void SpeechPackageSource::setProvider(Provider provider) {
    providerSlot() = std::move(provider);
}

SpeechPackageSource* SpeechPackageSource::of(SpeechSession* session) {
    // The slot is tested before the call because calling an empty std::function throws.
    return session && providerSlot() ? providerSlot()(session) : nullptr;
}

SpeechPackageGroup::SpeechPackageGroup(SpeechSession* session, SpeechPackageSource* store,
                                       const SpeechPackageEntity& package, SpeechRunAction runAction,
                                       std::function<void()> onDownload, std::function<void()> onRemove,
                                       std::function<void()> onForgetTask, const SpeechPalette& palette,
                                       QWidget* parent)
    : QWidget(parent) {
    // The session may be null, and then no row is marked as chosen or previewing. The store is
    // dereferenced throughout the constructor and must not be null.
    const QPointer<SpeechSession> s(session);
    const QPointer<SpeechPackageSource> st(store);
    const bool installed = store->isInstalled(package.sha256);
    const bool hasTask = store->hasTask(package.id);
    const bool busy = store->busy();
    // The active id is optional, and an empty optional never equals a plain id, so no separate
    // check is needed.
    const bool runningHere = busy && store->activePackageId() == package.id;
    const std::optional<SpeechPackageStatus> status = store->status(package.id);
    QList<SpeechVoiceEntity> voices;
    for (const SpeechVoiceEntity& v : package.voices) {
        // Filtering comes before counting, so the subtitle agrees with the rows: five voices with
        // one disabled are announced as four.
        if (v.enabled) {
            voices << v;
        }
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 10, 0, 6);
    column->setSpacing(4);
    // Each note's text is also recorded, so the list follows the order on screen.
    auto note = [&](const QString& text, QWidget* owner) {
        _notes << text;
        return speechNote(text, palette, owner);
    };

    // Header: information block and the action.
    _headerBox = new QWidget(this);
    auto* header = new QBoxLayout(QBoxLayout::LeftToRight, _headerBox);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(6);
    _info = new QWidget(_headerBox);
    auto* info = new QVBoxLayout(_info);
    info->setContentsMargins(0, 0, 0, 0);
    info->setSpacing(2);
    info->addWidget(new SpeechLabel(package.name, SpeechPaint::font(font(), 13, 500), ThemeUtil::titleColor(), _info));
    _subtitle = QStringLiteral("%1 个音色 · ").arg(voices.size()) +
                (installed ? QStringLiteral("已下载") : SpeechPackageSource::size(package.sizeBytes));
    info->addWidget(new SpeechLabel(_subtitle, SpeechPaint::font(font(), 12), palette.secondaryText, _info));
    header->addWidget(_info, 1);
    if (!runningHere) {
        if (installed) {
            // An empty callback disables the action, so a download running for another package
            // blocks removal here.
            _action = new SpeechAction(QStringLiteral("移除"), busy ? std::function<void()>{} : onRemove,
                                       SpeechActionStyle::text, palette, QStringLiteral("移除") + package.name, {}, {},
                                       false, _headerBox);
        } else {
            const QString label = hasTask ? QStringLiteral("继续下载") : QStringLiteral("%1 积分下载").arg(package.priceGold);
            // Fresh and continued downloads share one callback and differ only in the label.
            _action = new SpeechAction(label, !busy && package.compatible ? onDownload : std::function<void()>{},
                                       SpeechActionStyle::chip, palette, {}, {}, {}, false, _headerBox);
        }
        header->addWidget(_action, 0, Qt::AlignVCenter);
    }
    column->addWidget(_headerBox);

    if (!package.compatible && !installed) {
        column->addWidget(note(QStringLiteral("需更新客户端"), this));
    }
    if (!runningHere && !installed && status && status->phase == SpeechPackagePhase::failed) {
        column->addWidget(note(status->message, this));
    }
    if (!runningHere && !installed && hasTask) {
        auto* line = new QWidget(this);
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        // A task without a status, or with no bytes received yet, reads as unfinished instead of
        // showing a size of zero.
        const QString text = !status || status->receivedBytes < 1
                                 ? QStringLiteral("未完成")
                                 : QStringLiteral("已下载 ") + SpeechPackageSource::size(status->receivedBytes);
        row->addWidget(note(text, line), 1);
        _forget = new SpeechAction(QStringLiteral("结束任务"), busy ? std::function<void()>{} : onForgetTask,
                                   SpeechActionStyle::text, palette, {}, {}, {}, false, line);
        row->addWidget(_forget);
        column->addWidget(line);
    }
    column->addSpacing(10);

    for (const SpeechVoiceEntity& voice : voices) {
        // This key ties a row to the session: it is compared with the session's current voice and
        // preview keys to mark the row.
        const QString key = SpeechPackageSource::voiceKey(package, voice);
        std::function<void()> select;
        if (installed) {
            select = [runAction, st, package, voice] {
                // The captures live in the lambda object, not in the coroutine frame. They are
                // read before the first suspension, and code added after the co_await must not use
                // them unless the operation is kept alive until then.
                runAction([st, package, voice]() -> QCoro::Task<void> {
                    if (st) {
                        QCoro::Task<void> task = st->selectLocal(package, voice);
                        co_await std::move(task);
                    }
                });
            };
        }
        std::function<void()> preview;
        if (store->canPreviewLocal(package, voice)) {
            preview = [runAction, st, s, package, voice, key] {
                // Decided by the state at the tap.
                const bool stopping = s && s->previewKey() == key;
                // The decision is carried into the operation by value, so it does what the tap
                // meant even if the preview state changes before it runs.
                runAction([st, package, voice, stopping]() -> QCoro::Task<void> {
                    if (!st) {
                        co_return;
                    }
                    QCoro::Task<void> task = stopping ? st->stopPreview() : st->previewLocal(package, voice);
                    co_await std::move(task);
                });
            };
        }
        auto* row = new SpeechVoiceRow(voice.name, {}, s && s->voiceKey() == key, s && s->previewKey() == key, select,
                                       preview, palette, this);
        _rows << row;
        column->addWidget(row);
    }
}

bool SpeechPackageGroup::actionBelow() const {
    // The cast relies on the constructor having given the header a QBoxLayout. Reading its
    // direction avoids a separate flag that could disagree with the layout.
    auto* box = static_cast<QBoxLayout*>(_headerBox->layout());
    return box->direction() == QBoxLayout::TopToBottom;
}

void SpeechPackageGroup::resizeEvent(QResizeEvent* e) {
    auto* box = static_cast<QBoxLayout*>(_headerBox->layout());
    // A width exactly at the limit still counts as wide.
    const bool wide = e->size().width() >= SpeechVoiceRow::wideWidth;
    box->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // There is no action while this package's own download runs. In the stacked form, left
    // alignment keeps the button at its own width rather than centring or stretching it.
    if (_action) {
        box->setAlignment(_action, wide ? Qt::AlignVCenter : Qt::AlignLeft);
    }
    QWidget::resizeEvent(e);
}
