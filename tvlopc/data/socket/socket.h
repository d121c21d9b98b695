#pragma once
// The realtime socket as the shell and the account session drive it. Nothing connects until
// the socket service is built: a resume then has nothing to check, and connecting or closing
// does nothing.
class Socket {
public:
    static void reconnectWhenAppResumed();
    static int resumeChecks();
    // Connects once a session is settled; a connected socket ignores the call.
    static void connectSocket();
    // Closes the connection without reconnecting.
    static void closeSocket();
};
