#pragma once
// The confirmation and information box. Callbacks run after the alert has left the screen.
#include <QString>
#include <functional>

class CustomAlertDialog {
public:
    static constexpr int maxMessageLines = 10;
    static constexpr double messageWidth = 290;

    QString title = QStringLiteral("温馨提示");
    QString content;
    QString cancelText = QStringLiteral("取消");
    std::function<void()> onCancel;
    QString confirmText = QStringLiteral("确定");
    std::function<void()> onConfirm;
    std::function<void()> onDismiss;
    bool dismissible = true;
    bool singleButton = false;
    QString tag;

    void show() const;
};
