#pragma once
// A confirmation or information box asked for below the views (by a service). The box is a
// widget, on a higher floor: the program binds how a request is shown when the application
// object is created. The widgets' own alert dialog is this request with a show of its own.
#include <QString>
#include <functional>

struct AlertRequest {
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
};

class AlertUtil {
public:
    using Presenter = std::function<void(const AlertRequest& request)>;
    static void setPresenter(Presenter presenter);
    // Shows the box; callbacks run after it has left the screen.
    static void show(const AlertRequest& request);
};
