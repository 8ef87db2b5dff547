#pragma once
// The messages the show sends and posts to its own window, for the backends
// whose system keeps no queue the show can post to (all but Win32). Each such
// backend keeps a WindowQueue in its window, hands it out through window_queue,
// and takes from it before anything of its own; window_queue.cpp defines the
// seam's window_send_close and window_post_quit for them.
#include <deque>

#include "platform/window.h"

struct WindowQueue {
    std::deque<WindowMessage> messages;
};

// The window's queue; each backend defines this. Never null for a window.
WindowQueue* window_queue(PlatformWindow* window);

// A message sent goes before everything waiting, as a system hands a sent
// message to the window at once: a close, and the destroy that follows it.
void window_queue_send(PlatformWindow* window, WindowMessage message);
// A message posted waits behind everything already waiting.
void window_queue_post(PlatformWindow* window, WindowMessage message);
// Takes the next message; false when none waits.
bool window_queue_take(PlatformWindow* window, WindowMessage* message);
