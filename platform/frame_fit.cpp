#include "platform/frame_fit.h"

#include <algorithm>

namespace {

FramePlacement centred(int32_t width, int32_t height, int32_t output_width, int32_t output_height,
                       bool smooth)
{
    return FramePlacement{(output_width - width) / 2, (output_height - height) / 2, width, height,
                          smooth};
}

}  // namespace

FramePlacement fit_frame(int32_t frame_width, int32_t frame_height, int32_t output_width,
                         int32_t output_height)
{
    if (frame_width <= 0 || frame_height <= 0 || output_width <= 0 || output_height <= 0)
        return FramePlacement{0, 0, 0, 0, false};
    const int64_t fw = frame_width, fh = frame_height, ow = output_width, oh = output_height;
    int64_t width = ow;
    int64_t height = oh;
    // Rounded to the nearest pixel, so that a frame of the output's own aspect
    // fills it exactly.
    if (ow * fh <= oh * fw)
        height = (ow * fh + fw / 2) / fw;
    else
        width = (oh * fw + fh / 2) / fh;
    width = std::max<int64_t>(width, 1);
    height = std::max<int64_t>(height, 1);
    const bool whole_multiple = width % fw == 0 && height == width / fw * fh;
    return centred(int32_t(width), int32_t(height), output_width, output_height, !whole_multiple);
}

FramePlacement fit_frame_by_whole_steps(int32_t frame_width, int32_t frame_height,
                                        int32_t output_width, int32_t output_height)
{
    if (frame_width <= 0 || frame_height <= 0)
        return FramePlacement{0, 0, 0, 0, false};
    const int32_t scale =
        std::max(1, std::min(output_width / frame_width, output_height / frame_height));
    return centred(frame_width * scale, frame_height * scale, output_width, output_height, false);
}
