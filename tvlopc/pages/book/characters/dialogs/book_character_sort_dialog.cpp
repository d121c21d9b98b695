#include "pages/book/characters/dialogs/book_character_sort_dialog.h"

#include "utils/hud_util.h"

void BookCharacterSortDialog::show(const QString&, std::function<void()>) {
    HUDUtil::showToast(QStringLiteral("角色排序暂不可用"));
}
