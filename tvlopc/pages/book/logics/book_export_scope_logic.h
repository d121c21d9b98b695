#pragma once
// The export dialog's scope choice and its guard: it remembers the account session it was
// made in, and refuses every export once that session changed or is not ready, and the
// body-only and outline-only scopes while signed out or after the token became invalid.
// Notifies on every account event and when the application becomes active again.
#include "event/event_bus.h"
#include "services/book_io/book_export_scope.h"

#include <QObject>
#include <optional>
#include <vector>

class BookExportScopeLogic : public QObject {
    Q_OBJECT
public:
    explicit BookExportScopeLogic(QObject* parent = nullptr);
    ~BookExportScopeLogic() override;

    BookExportScope scope = BookExportScope::all;

    // Stores the scope when valid; the refusal's text otherwise. Nothing when accepted or
    // ignored (disposed, or a choice already being checked).
    std::optional<QString> select(BookExportScope scope);
    // Why an export in that scope may not run now, or nothing.
    std::optional<QString> validate(BookExportScope scope) const;
    void onAppLifecycleChanged(Qt::ApplicationState state);
    void dispose();

    bool selecting() const { return _selecting; }
    bool disposed() const { return _disposed; }
    bool isCurrent() const;

Q_SIGNALS:
    void changed();

private:
    void notify();

    qint64 _sessionGeneration = 0;
    std::vector<EventSubscription> _accountSubscription;
    bool _disposed = false;
    bool _tokenInvalidated = false;
    bool _selecting = false;
};
