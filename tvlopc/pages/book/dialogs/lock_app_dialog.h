#pragma once
// The writing lock's dialog: the writer picks words or minutes and a target; a valid choice
// closes the dialog and then goes to the caller.
#include "pages/book/models/lock_app_model.h"

#include <QString>
#include <functional>
#include <optional>

class LockAppDialog {
public:
    static constexpr qint64 maxWords = 20000;
    static constexpr qint64 maxMinutes = 360;

    // Centred; a click on the mask does not close it.
    static void show(std::function<void(LockAppModel)> onConfirm);
    // The refusal shown for the field's text in a mode, none when the target is accepted.
    static std::optional<QString> validate(LockAppType type, const QString& text);
};
