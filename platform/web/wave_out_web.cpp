// The wave device in the browser: Web Audio plays the looping buffer through a
// script processor whose callback runs on the page's one thread. Without threads
// nothing else would refill the ring, so after taking each buffer the callback
// asks the ring to refill the blocks just played (see refill_ring). The browser
// keeps calling it while the tab is hidden, so the ring never goes stale and the
// sound goes on without a burst when the tab comes back.
#include <emscripten.h>

#include "audio/output_ring.h"
#include "platform/wave_out.h"

struct WaveDevice {
    const int16_t* buffer;
    uint32_t bytes;
    uint32_t cursor;
    uint64_t played;
    bool open;
};

namespace {

// Web Audio asks for this many frames per call (about 186 ms at 44,100 Hz), and
// plays one buffer while the page fills the next: the page's one thread may be
// busy with frames for that long without a gap in the sound. What is heard lags
// the mixing by the ring anyway, so the extra latency costs nothing.
constexpr int32_t frames_per_callback = 8192;

WaveDevice the_device;
float taken[2 * frames_per_callback];  // left channel, then right

// clang-format off
EM_JS(int, open_audio_context, (int32_t sample_rate, int32_t frames), {
    var Context = window.AudioContext || window.webkitAudioContext;
    if (!Context)
        return 0;
    try {
        var context = new Context({sampleRate: sample_rate, latencyHint: 'playback'});
        if (context.sampleRate != sample_rate) {
            context.close();
            return 0;
        }
        var node = context.createScriptProcessor(frames, 0, 2);
        node.onaudioprocess = function(event) {
            var output = event.outputBuffer;
            var count = output.length;
            var left = output.getChannelData(0);
            var right = output.getChannelData(1);
            var at = Module['_wave_web_take'](count) >> 2;
            left.set(HEAPF32.subarray(at, at + count));
            right.set(HEAPF32.subarray(at + count, at + 2 * count));
            if (Module['onSamplesPlayed'])
                Module['onSamplesPlayed'](left, right);
        };
        Module['waveOut'] = {context: context, node: node, connected: false};
        // A tab that comes back to the front finds its sound where it left it.
        if (!Module['waveOutWatchesTab']) {
            document.addEventListener('visibilitychange', function() {
                var wave = Module['waveOut'];
                if (wave && !document.hidden && wave.context.state == 'suspended')
                    wave.context.resume();
            });
            Module['waveOutWatchesTab'] = true;
        }
        context.resume();
        return 1;
    } catch (error) {
        return 0;
    }
});

EM_JS(void, connect_audio, (int connect), {
    var wave = Module['waveOut'];
    if (!wave || wave.connected == !!connect)
        return;
    if (connect)
        wave.node.connect(wave.context.destination);
    else
        wave.node.disconnect();
    wave.connected = !!connect;
});

EM_JS(void, close_audio_context, (), {
    var wave = Module['waveOut'];
    if (!wave)
        return;
    wave.node.onaudioprocess = null;
    if (wave.connected)
        wave.node.disconnect();
    wave.context.close();
    Module['waveOut'] = null;
});
// clang-format on

}  // namespace

// Called by the script processor for each buffer Web Audio plays: the next
// frames of the loop as floats, left channel first, then the right. After a
// reset (or before the first play) it hands out silence.
extern "C" EMSCRIPTEN_KEEPALIVE float* wave_web_take(int32_t frames)
{
    WaveDevice* device = &the_device;
    if (frames < 0 || frames > frames_per_callback)
        frames = frames_per_callback;
    float* left = taken;
    float* right = taken + frames;
    if (!device->buffer || device->bytes == 0) {
        for (int32_t i = 0; i < frames; ++i)
            left[i] = right[i] = 0.0f;
        return taken;
    }
    const uint32_t ring_frames = device->bytes / 4;
    uint32_t at = device->cursor / 4;
    for (int32_t i = 0; i < frames; ++i) {
        left[i] = static_cast<float>(device->buffer[2 * at]) / 32768.0f;
        right[i] = static_cast<float>(device->buffer[2 * at + 1]) / 32768.0f;
        if (++at == ring_frames)
            at = 0;
    }
    device->cursor = at * 4;
    device->played += static_cast<uint64_t>(frames) * 4;
    refill_ring();
    return taken;
}

WaveDevice* wave_open_device(int32_t sample_rate)
{
    if (sample_rate <= 0 || the_device.open)
        return nullptr;
    if (!open_audio_context(sample_rate, frames_per_callback))
        return nullptr;
    the_device = WaveDevice{};
    the_device.open = true;
    return &the_device;
}

void wave_play_looping(WaveDevice* device, const int16_t* buffer, uint32_t bytes)
{
    if (!device)
        return;
    device->buffer = buffer;
    device->bytes = buffer ? bytes & ~uint32_t{3} : 0;
    device->cursor = 0;
    device->played = 0;
    connect_audio(1);
}

uint64_t wave_get_position(WaveDevice* device)
{
    return device ? device->played : 0;
}

void wave_reset(WaveDevice* device)
{
    if (!device)
        return;
    connect_audio(0);
    device->buffer = nullptr;
    device->bytes = 0;
    device->cursor = 0;
    device->played = 0;
}

void wave_close_device(WaveDevice* device)
{
    if (!device)
        return;
    close_audio_context();
    *device = WaveDevice{};
}
