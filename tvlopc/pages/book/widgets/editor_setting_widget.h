#pragma once
// The settings panel of the editor's right sidebar: one of the four sections "字体", "排版",
// "主题" and "更多" over the process-wide editor preferences. Every row calls one setter and
// shows the controller's value; the panel holds no preference of its own.
#include "pages/book/logics/right_sidebar_logic.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>

class EditorBackgroundActions;
class EditorConfigLogic;
class EditorSettingRow;
class MouseHover;
class QVBoxLayout;

class EditorSettingWidget : public QWidget {
    Q_OBJECT
public:
    // "字体", "排版", "主题", "更多"; empty for any other panel.
    static QString sectionTitle(FeaturePanelType section);
    // "编辑器底部" for 0, "编辑器中间" for 50, else the share with "%".
    static QString bottomMarginText(int step);
    // "不限" for -1, else the number.
    static QString emptyRowCountText(int count);
    // The fee with two decimals, "未设置" when not above 0.
    static QString feeText(double fee);

    // Where the sound rows apply the preferences and play a sample: the keyboard-sound manager.
    struct SoundHooks {
        std::function<void(bool enabled, const QString& setName, double volume, double rate)> setup;
        std::function<void()> testPlay;
    };
    static SoundHooks& soundHooks();
    // The background picture rows of "主题" (preset, own and cloud pictures), supplied by the
    // background subsystem; asked again on every sign-in, sign-out and profile update.
    using BackgroundRowsFactory = std::function<QList<QWidget*>(EditorConfigLogic* config, QWidget* parent)>;
    static BackgroundRowsFactory& backgroundRows();

    // Puts the four settings sections into the right sidebar.
    static void registerSidebarPanels();

    EditorSettingWidget(FeaturePanelType section, EditorConfigLogic* config, RightSidebarLogic* sidebar,
                        QWidget* parent = nullptr);

    FeaturePanelType section() const { return _section; }
    // The section's rows, top to bottom (dividers included).
    QList<EditorSettingRow*> rows() const;
    // The first row with that label.
    EditorSettingRow* row(const QString& label) const;
    MouseHover* closeButton() const { return _close; }
    // The picture handlers of the background page (cloud list, uploads, own pictures).
    EditorBackgroundActions* backgroundActions() const { return _backgroundActions; }

private:
    FeaturePanelType _section;
    QPointer<EditorConfigLogic> _config;
    QPointer<RightSidebarLogic> _sidebar;
    MouseHover* _close = nullptr;
    QWidget* _bodyHolder = nullptr;
    EditorBackgroundActions* _backgroundActions = nullptr;
};
