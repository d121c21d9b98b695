#pragma once
// Which open overlay dialogs hold back writing time and the idle reminder: a loading indicator
// or any shown dialog, except the writing room's permanent floating entry, flying comments and
// entry notices, and one tag the caller names.
#include <QString>
#include <optional>

class EditorDialogBlocker {
public:
    static std::optional<QString> blockingReason(const std::optional<QString>& ignoredTag = std::nullopt);
};
