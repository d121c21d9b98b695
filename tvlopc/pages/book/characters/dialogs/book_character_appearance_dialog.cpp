#include "pages/book/characters/dialogs/book_character_appearance_dialog.h"

#include "pages/book/characters/utils/character_copy.h"
#include "utils/hud_util.h"

void BookCharacterAppearanceDialog::show(const QString&, const BookCharacterEntity&, const QString&,
                                         std::function<void()>) {
    HUDUtil::showToast(QString::fromUtf8(CharacterCopy::appearancesUnavailable));
}
