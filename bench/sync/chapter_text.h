#pragma once
// The chapter text of the sync benches: Chinese prose in paragraphs.
#include <string>

// About `bytes` of UTF-8.
inline std::string chapterText(int bytes) {
    const std::string paragraph = "　　雨落在青石街上，灯笼一盏接一盏地亮起来。\n";
    std::string out;
    while (static_cast<int>(out.size()) < bytes) {
        out += paragraph;
    }
    return out;
}
