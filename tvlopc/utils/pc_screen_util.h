#pragma once
// The main window's opening size and its current size, which dialogs read to stay inside it.
#include <QSize>

class PcScreenUtil {
public:
    static PcScreenUtil& instance();

    static constexpr QSize standardWindowSize{1150, 800};

    // The size the main window opens with on a display of the given size: the standard
    // 1150 × 800, shrunk to the display's width and its height less 100 (menu bar and dock)
    // when it does not fit.
    static QSize getNormalWindowSize(QSize display);

    // The window's current size in logical pixels; zero until the main page stores it.
    QSize windowSize() const { return _windowSize; }
    void setWindowSize(QSize size) { _windowSize = size; }

    // The greatest height a dialog may take: 0.75 × the window height, at most 620.
    double dialogMaxHeight() const;

private:
    PcScreenUtil() = default;
    QSize _windowSize{0, 0};
};
