/*
 * Answers every panel request, speech included, with a toast that names the unavailable panel, and
 * stays silent once the logic is closed.
 */
#include "pages/book/standins/right_sidebar_logic.h"

#include "utils/hud_util.h"

QString RightSidebarLogic::unavailableText(FeaturePanelType type) {
    switch (type) {
    case FeaturePanelType::settingFont:
        return QStringLiteral("字体设置暂不可用");
    case FeaturePanelType::settingFormat:
        return QStringLiteral("排版设置暂不可用");
    case FeaturePanelType::settingBackground:
        return QStringLiteral("主题设置暂不可用");
    case FeaturePanelType::settingMore:
        return QStringLiteral("更多设置暂不可用");
    case FeaturePanelType::smartCorrection:
        return QStringLiteral("智能纠错暂不可用");
    case FeaturePanelType::fullSearch:
        return QStringLiteral("全文搜索暂不可用");
    case FeaturePanelType::reference:
        return QStringLiteral("参考资料暂不可用");
    case FeaturePanelType::speech:
        return QStringLiteral("语音朗读暂不可用");
    // There is no default branch, so a compiler that warns about unhandled enumerators points out
    // a new panel type without a text. none falls through to the empty string.
    case FeaturePanelType::none:
        break;
    }
    return QString();
}

void RightSidebarLogic::togglePanel(FeaturePanelType type) {
    // none has no text, so without this check the toast would be empty.
    if (_closed || type == FeaturePanelType::none) {
        return;
    }
    HUDUtil::showToast(unavailableText(type));
}

// Never suspends, so an awaiting caller goes on at once; neither argument is used.
QCoro::Task<void> RightSidebarLogic::toggleSpeech(RichTextEditingController*, std::function<bool()>) {
    if (!_closed) {
        HUDUtil::showToast(unavailableText(FeaturePanelType::speech));
    }
    co_return;
}
