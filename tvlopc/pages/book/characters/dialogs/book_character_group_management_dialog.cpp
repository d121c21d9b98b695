#include "pages/book/characters/dialogs/book_character_group_management_dialog.h"

#include "utils/hud_util.h"

void BookCharacterGroupManagementDialog::show(const QString&, std::function<void()>) {
    HUDUtil::showToast(QStringLiteral("分组管理暂不可用"));
}
