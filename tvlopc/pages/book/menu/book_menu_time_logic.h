#pragma once
// Tells the catalogue that the time preference of its rows changed, so every row's time text
// is computed again without reloading the book. One per open catalogue.
#include <QMetaObject>
#include <QObject>

class BookMenuTimeLogic : public QObject {
    Q_OBJECT
public:
    explicit BookMenuTimeLogic(QObject* parent = nullptr);
    ~BookMenuTimeLogic() override;

    bool isDisposed() const { return _disposed; }
    // Notifies the listeners unless disposed.
    void refresh();
    // Stops listening to the preference and drops every listener.
    void dispose();

Q_SIGNALS:
    void changed();

private:
    bool _disposed = false;
    QMetaObject::Connection _subscription;
};
