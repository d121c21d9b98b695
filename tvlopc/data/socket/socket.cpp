#include "data/socket/socket.h"

namespace {
int checks = 0;
}

void Socket::reconnectWhenAppResumed() {
    ++checks;
}

int Socket::resumeChecks() {
    return checks;
}

void Socket::connectSocket() {}

void Socket::closeSocket() {}
