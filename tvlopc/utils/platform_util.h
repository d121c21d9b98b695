#pragma once
// The platform code sent with every server request (header X-PLATFORM). The desktop client's
// code is 3; Linux builds present themselves as that client.
class PlatformUtil {
public:
    static constexpr int desktopPlatform = 3;
    static constexpr int otherPlatform = 0;

    // Prepares the platform facts; completes at once.
    static void init();
    static int getPlatform();
};
