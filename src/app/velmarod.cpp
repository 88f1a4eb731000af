// velmarod: the bridge as a service, without the desktop libraries.
#include "app/service_main.h"

#include <csignal>

int main(int argc, char *argv[])
{
    // A peer or a reader that goes away is an error to handle where it happens, never the end of
    // the program.
    std::signal(SIGPIPE, SIG_IGN);
    return velmaro::RunWithoutWindow(argc, argv, velmaro::Program::Service);
}
