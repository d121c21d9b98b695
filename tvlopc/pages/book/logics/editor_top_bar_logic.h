#pragma once
// The writing lock of the open book editor, registered in the service locator while the
// editor is open.
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

class EditorTopBarLogic : public QObject {
    Q_OBJECT
public:
    // Leaves the writing lock, closing its session; may fail.
    virtual QCoro::Task<void> releaseLock(QString reason) = 0;
};
