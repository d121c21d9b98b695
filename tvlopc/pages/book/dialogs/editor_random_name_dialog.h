#pragma once
// The random-name dialog of the chapter editor: six tabs (people, places, powers,
// techniques, equipment, things), a settings panel with "生成" on the left and a grid of
// names on the right; a clicked name goes to the clipboard. Nothing is inserted or stored.
#include <QSize>
#include <QStringList>
#include <functional>
#include <qcoro/qcorotask.h>

class EditorRandomNameDialog {
public:
    static constexpr const char* tag = "editor-random-name";
    static constexpr const char* loginTag = "random-person-name-login";
    static constexpr const char* lengthTag = "random-person-name-length";
    static const QStringList& tabLabels();

    void show();
    static void close();

    // The dialog's size for a window: width − 32 up to 700, height − 60 up to 555.
    static QSize sizeFor(QSize window);
    // Columns of the name grid for the results area's width.
    static int columnsFor(int width);
    // 21 names of leading parts with the fixed suffix, or else the suffix parts, in turn;
    // empty when a side is missing.
    static QStringList combine(const QStringList& leading, const QStringList& suffixes, const QString& fixedSuffix);

    // Name reads of open dialogs started or scheduled and not yet back (the person tab's own
    // run is PersonNameLogic::isGenerating).
    static int readsInFlightForTesting();

    // Opens the sign-in dialog under a tag and completes when it has closed (set by start-up).
    using LoginDialogHook = std::function<QCoro::Task<void>(QString tag)>;
    static LoginDialogHook& loginDialog();
};
