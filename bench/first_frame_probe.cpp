// Watches an X display for the show's first picture. Prints the wall-clock times
// (microseconds since the epoch) at which a window was first mapped and at which
// a pixel of the band across the middle of the screen first turned from black,
// "mapped T" and "first T", and exits 0; exits 1 when nothing lit shows in time.
// The band holds the logo, which is lit already in the show's first frame.
// Usage: first_frame_probe SECONDS   (the display comes from DISPLAY)
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

bool band_is_lit(Display* display, Window root, int width, int height)
{
    const int band_height = 40;
    XImage* image = XGetImage(display, root, 0, (height - band_height) / 2, unsigned(width),
                              unsigned(band_height), AllPlanes, ZPixmap);
    if (!image)
        return false;
    bool lit = false;
    for (int y = 0; y < band_height && !lit; ++y)
        for (int x = 0; x < width && !lit; ++x)
            lit = (XGetPixel(image, x, y) & 0xFFFFFF) != 0;
    XDestroyImage(image);
    return lit;
}

long long now_microseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fputs("first_frame_probe: cannot open the display\n", stderr);
        return 2;
    }
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    const int width = DisplayWidth(display, screen);
    const int height = DisplayHeight(display, screen);
    XSelectInput(display, root, SubstructureNotifyMask);
    XFlush(display);
    long long mapped = 0;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::microseconds(static_cast<long long>(seconds * 1e6));
    while (std::chrono::steady_clock::now() < deadline) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && mapped == 0)
                mapped = now_microseconds();
        }
        if (band_is_lit(display, root, width, height)) {
            const long long first = now_microseconds();
            std::printf("mapped %lld\nfirst %lld\n", mapped, first);
            XCloseDisplay(display);
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    XCloseDisplay(display);
    return 1;
}
