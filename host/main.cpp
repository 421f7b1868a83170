// mireo_desktop: creates the application and the main window, registers the
// Qt implementations of the plug-ins and runs the app's entry.
#include "host_main.h"

int main(int argc, char* argv[]) {
    return miRunHost(argc, argv);
}
