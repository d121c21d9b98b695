#pragma once
// What a selection in the chapter body becomes: a new foreshadow planted there, or the planting
// or payoff place of one the book already has. Nothing is written before the writer confirms.
#include "entity/foreshadow/book_foreshadow_entity.h"
#include "pages/book/foreshadows/utils/foreshadow_anchor.h"

#include <qcoro/qcorotask.h>

class ForeshadowSelectionActionService {
public:
    static constexpr int labelLength = 14; // code points of the title in a candidate label

    // Returns at once; the menu does the rest when the writer chooses.
    static void show(QString bookId, QString chapterId, ForeshadowAnchorSnapshot snapshot);

    static QCoro::Task<void> _selectExisting(QString bookId, QString chapterId, bool payoff,
                                             ForeshadowAnchorSnapshot snapshot);
    // Sets the chosen foreshadow's anchor from the snapshot; toasts what came of it.
    static QCoro::Task<void> _setAnchor(QString foreshadowId, QString chapterId, bool payoff,
                                        ForeshadowAnchorSnapshot snapshot);
    // Payoff: status 1 or 2 with a planting anchor; planting: every live one.
    static QList<BookForeshadowEntity> _candidates(const QList<BookForeshadowEntity>& live, bool payoff);
    // Status label, " · ", the display title with white-space runs as one space, cut to 14
    // code points and followed by "…" when cut.
    static QString _candidateLabel(const BookForeshadowEntity& foreshadow);
};
