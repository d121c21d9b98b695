#include "pages/spelling/spelling_rank_dialog.h"

#include "platform/overlay/overlay_manager.h"
#include "widget/dialog_frame.h"

#include <QVBoxLayout>

std::function<QWidget*(qint64)>& SpellingRankDialog::contentBuilder() {
    static std::function<QWidget*(qint64)> builder;
    return builder;
}

QWidget* SpellingRankDialog::_titleBar(QWidget* parent) {
    // The close takes the topmost ordinary dialog: flying comments and the floating entry are
    // permanent and stay.
    return DialogFrame::topBar(
        QStringLiteral("拼字排行"), [] { OverlayManager::instance().close(); }, parent);
}

void SpellingRankDialog::show(qint64 roomId) {
    for (const OverlayDialogInfo& d : OverlayManager::instance().dialogStack()) {
        if (d.tag == tag && d.shown) {
            return;
        }
    }
    OverlayOptions o;
    o.tag = tag;
    o.maskColor = QColor(0, 0, 0, 0x40);
    o.maskClickCloses = false;
    OverlayManager::instance().show(
        [roomId] {
            auto* card = new DialogCard(maxWidth);
            card->setObjectName(QStringLiteral("spellingRankDialog"));
            card->column()->addWidget(_titleBar());
            if (contentBuilder()) {
                card->column()->addWidget(contentBuilder()(roomId));
            } else {
                card->column()->addSpacing(120);
            }
            return card;
        },
        o);
}
