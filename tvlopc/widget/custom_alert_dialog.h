#pragma once
// The confirmation and information box. Callbacks run after the alert has left the screen.
#include "utils/alert_util.h"

class CustomAlertDialog : public AlertRequest {
public:
    static constexpr int maxMessageLines = 10;
    static constexpr double messageWidth = 290;

    CustomAlertDialog() = default;
    explicit CustomAlertDialog(const AlertRequest& request) : AlertRequest(request) {}

    void show() const;
};
