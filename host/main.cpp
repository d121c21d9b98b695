// The Tavlio program: loads the App library (linked) and hands control to its entry.
#include "main/app_entry.h"

int main(int argc, char** argv) {
    return tvlo_app_main(argc, argv);
}
