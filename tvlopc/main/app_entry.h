#pragma once
// The App library's one entry, called by the host program.
extern "C" __attribute__((visibility("default"))) int tvlo_app_main(int argc, char** argv);

namespace AppIdentity {
// Names that place the application-support folder (<data home>/Tavlio). Called before any
// path is resolved, by the entry and by the test main.
void apply();
}
