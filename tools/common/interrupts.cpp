#include "tools/common/interrupts.h"

#include <signal.h>

std::atomic<int> interrupt_signal{0};  // written by the signal handler, read by the tool's loops

namespace {

void on_interrupt(int number)
{
    interrupt_signal.store(number);
}

}  // namespace

void install_interrupt_handlers()
{
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}
