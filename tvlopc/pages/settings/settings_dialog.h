#pragma once
// The settings window: four tabs chosen from a left bar (通用设置, 数据备份, 设置热键, 关于我们),
// always opening on the first. The tabs are built once per opening and kept while another is
// shown. The hot-key tab comes with its feature, which installs its view here; until then it
// shows that it is unavailable.
#include <QList>
#include <QString>
#include <functional>

class QWidget;

class SettingsDialog {
public:
    static constexpr int tabCount = 4;
    static constexpr int generalTab = 0;
    static constexpr int backupTab = 1;
    static constexpr int hotKeyTab = 2;
    static constexpr int aboutTab = 3;
    static constexpr int maxWidth = 700;
    static constexpr int leftBarWidth = 120;

    struct TabEntry {
        QString label;
        QString icon;
    };
    static const QList<TabEntry>& tabEntries();

    using TabBuilder = std::function<QWidget*()>;
    // Installs the view of a tab; an empty builder brings the tab's own view back.
    static void setTabBuilder(int index, TabBuilder builder);

    // Opens the dialog (no tag) over the standard mask, which a click does not close; a back
    // request is blocked. Returns at once.
    static void show();
};
