#pragma once
// Picks a target volume of a book, or the book's top level ("书籍目录"), and can create a
// volume on the way. It moves nothing itself: the chosen volume id ("" for the top level)
// goes to the caller.
#include "entity/book/volume_entity.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class MoveVolumeDialog {
public:
    static constexpr int nameMaxLength = 40;

    // Centred; a click on the mask does not close it. Returns at once.
    static void show(QString bookId, std::function<void(QString volumeId)> onConfirm,
                     std::function<void()> onVolumeCreated = {});

    // The book's volumes that are neither trashed nor expunged, by sort.
    static QCoro::Task<QList<VolumeEntity>> loadVolumes(QString bookId);
    // None (nothing written) for a name that is blank; leading blanks are dropped, trailing
    // ones kept. The volume sorts after every earlier one, trashed ones included.
    static QCoro::Task<std::optional<VolumeEntity>> createVolume(QString bookId, QString name);
};
