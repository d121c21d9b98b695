#pragma once
// The realtime socket as the shell drives it. Nothing connects until the socket service is
// built; a resume then has nothing to check.
class Socket {
public:
    static void reconnectWhenAppResumed();
    static int resumeChecks();
};
