#pragma once
// The read-aloud help, opened from the read-aloud panel's header: how voices are chosen, what
// downloads cost and how reading goes on. One at a time, under the tag "speech-help".
#include <QString>

class SpeechHelpDialog {
public:
    static constexpr const char* tag = "speech-help";
    static constexpr const char* title = "朗读说明";
    struct Section {
        const char* title;
        const char* text;
    };
    static const Section sections[3];

    // The dialog's width and maximum height for a window size.
    static int widthFor(int windowWidth);
    static int maxHeightFor(int windowHeight);

    static void show();
    static void close();
};
