// splitview-decode: the decoder children's program (sandbox/Child.h). The viewer starts it
// (sandbox/Launcher.h); it is not for running by hand.

#include "sandbox/Child.h"
#include "sandbox/Jobs.h"

int main(int argc, char** argv) {
    return sandbox::RunDecoder(argc, argv, sandbox::ViewerJobs());
}
