#include "platform/window_queue.h"

void window_queue_send(PlatformWindow* window, WindowMessage message)
{
    if (window)
        window_queue(window)->messages.push_front(message);
}

void window_queue_post(PlatformWindow* window, WindowMessage message)
{
    if (window)
        window_queue(window)->messages.push_back(message);
}

bool window_queue_take(PlatformWindow* window, WindowMessage* message)
{
    if (!window || !message)
        return false;
    std::deque<WindowMessage>& messages = window_queue(window)->messages;
    if (messages.empty())
        return false;
    *message = messages.front();
    messages.pop_front();
    return true;
}

void window_send_close(PlatformWindow* window)
{
    window_queue_send(window, WindowMessage::close);
}

void window_post_quit(PlatformWindow* window)
{
    window_queue_post(window, WindowMessage::quit);
}
