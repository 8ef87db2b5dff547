// The wave device in the browser: an AudioWorklet plays a copy of the looping
// buffer on the audio thread, so a page whose one thread is busy (a long frame,
// a stall, a tab in the background) does not starve it. The worklet cannot read
// the page's memory without shared memory, which would need special server
// headers; instead the page posts it the whole ring at the start and then each
// block the ring refills. The worklet tells the page how far it has played,
// about every 23 ms; each such report refills the blocks it has finished and
// posts them on. The worklet thus always holds up to one ring (about 2 s) of
// sound ahead of what it plays: the page's thread may stall for nearly that long
// without a gap or a repeat.
#include <emscripten.h>

#include "audio/output_ring.h"
#include "platform/wave_out.h"

struct WaveDevice {
    const int16_t* buffer;
    uint32_t bytes;
    uint64_t played;
    int32_t posted_block;  // the next block of the ring the worklet has not been sent
    bool open;
};

namespace {

WaveDevice the_device;

// clang-format off
EM_JS(int, open_audio_context, (int32_t sample_rate), {
    var Context = window.AudioContext || window.webkitAudioContext;
    if (!Context || !window.AudioWorkletNode)
        return 0;
    try {
        var context = new Context({sampleRate: sample_rate, latencyHint: 'playback'});
        if (context.sampleRate != sample_rate || !context.audioWorklet) {
            context.close();
            return 0;
        }
        // The worklet's whole program. It plays nothing until the page has sent
        // the ring and said start, and reports what it has played in steps of
        // 1024 frames; while asked to, it sends back the samples it put out.
        var source = "class KestruneWaveOut extends AudioWorkletProcessor {\n" +
            "constructor() { super(); this.ring = null; this.at = 0; this.played = 0;\n" +
            "  this.unreported = 0; this.recording = 0; this.left = []; this.right = [];\n" +
            "  this.port.onmessage = (event) => this.take(event.data); }\n" +
            "take(message) {\n" +
            "  if (message.ring) { this.ring = message.ring; this.at = 0; this.played = 0; }\n" +
            "  else if (message.block && this.ring) this.ring.set(message.block, 2 * message.at);\n" +
            "  else if (message.record !== undefined) this.recording = message.record;\n" +
            "  else if (message.stop) this.ring = null; }\n" +
            "process(inputs, outputs) {\n" +
            "  var ring = this.ring; if (!ring) return true;\n" +
            "  var left = outputs[0][0], right = outputs[0][1], frames = ring.length >> 1;\n" +
            "  var at = this.at, count = left.length;\n" +
            "  for (var i = 0; i < count; ++i) {\n" +
            "    left[i] = ring[2 * at] / 32768; right[i] = ring[2 * at + 1] / 32768;\n" +
            "    if (++at == frames) at = 0; }\n" +
            "  this.at = at; this.played += count; this.unreported += count;\n" +
            "  if (this.recording > 0) { this.left.push(left.slice()); this.right.push(right.slice());\n" +
            "    this.recording -= count; }\n" +
            "  if (this.unreported >= 1024) {\n" +
            "    var report = {played: this.played};\n" +
            "    if (this.left.length) { report.left = this.left; report.right = this.right;\n" +
            "      this.left = []; this.right = []; }\n" +
            "    this.port.postMessage(report); this.unreported = 0; }\n" +
            "  return true; } }\n" +
            "registerProcessor('kestrune-wave-out', KestruneWaveOut);\n";
        var url = URL.createObjectURL(new Blob([source], {type: 'text/javascript'}));
        // Until the worklet's program has loaded, what the page sends waits here.
        var wave = {context: context, node: null, waiting: [], connected: false, connect: false};
        Module['waveOut'] = wave;
        context.audioWorklet.addModule(url).then(function() {
            URL.revokeObjectURL(url);
            if (Module['waveOut'] !== wave)
                return;
            var node = new AudioWorkletNode(context, 'kestrune-wave-out',
                {numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2]});
            node.port.onmessage = function(event) {
                var report = event.data;
                if (report.left && Module['onSamplesPlayed'])
                    for (var i = 0; i < report.left.length; ++i)
                        Module['onSamplesPlayed'](report.left[i], report.right[i]);
                if (Module['waveOut'] === wave)
                    Module['_wave_web_played'](report.played);
            };
            wave.node = node;
            if (Module['recordFrames'])
                node.port.postMessage({record: Module['recordFrames']});
            wave.waiting.forEach(function(message) { node.port.postMessage(message); });
            wave.waiting = [];
            if (wave.connect) {
                node.connect(context.destination);
                wave.connected = true;
            }
        }, function() {});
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

// Sends the worklet either the whole ring (at < 0) or one block to write at
// frame at of its copy. The samples are copied out of the page's memory.
EM_JS(void, post_to_worklet, (int32_t at, const int16_t* samples, int32_t frames), {
    var wave = Module['waveOut'];
    if (!wave)
        return;
    var copy = HEAP16.slice(samples >> 1, (samples >> 1) + 2 * frames);
    var message = at < 0 ? {ring: copy} : {block: copy, at: at};
    if (wave.node)
        wave.node.port.postMessage(message, [copy.buffer]);
    else
        wave.waiting.push(message);
});

EM_JS(void, connect_audio, (int connect), {
    var wave = Module['waveOut'];
    if (!wave)
        return;
    wave.connect = !!connect;
    if (!connect)
        wave.waiting = [];
    if (!wave.node || wave.connected == !!connect)
        return;
    if (connect) {
        wave.node.connect(wave.context.destination);
    } else {
        wave.node.port.postMessage({stop: true});
        wave.node.disconnect();
    }
    wave.connected = !!connect;
});

EM_JS(void, close_audio_context, (), {
    var wave = Module['waveOut'];
    if (!wave)
        return;
    if (wave.node) {
        wave.node.port.onmessage = null;
        if (wave.connected)
            wave.node.disconnect();
    }
    wave.context.close();
    Module['waveOut'] = null;
});
// clang-format on

// Sends the worklet every block the ring has refilled since the last call.
void post_refilled_blocks(WaveDevice* device)
{
    const OutputRing& ring = output_ring;
    if (ring.pcm_buffer != device->buffer || ring.block_samples <= 0)
        return;
    while (device->posted_block != ring.write_block) {
        const int32_t first = device->posted_block * ring.block_samples;
        post_to_worklet(first, device->buffer + 2 * first, ring.block_samples);
        if (++device->posted_block >= ring.block_count)
            device->posted_block = 0;
    }
}

}  // namespace

// The worklet has played this many frames since the ring was sent: the blocks
// it has finished are refilled and sent on.
extern "C" EMSCRIPTEN_KEEPALIVE void wave_web_played(double frames)
{
    WaveDevice* device = &the_device;
    if (!device->buffer || device->bytes == 0 || frames < 0)
        return;
    device->played = static_cast<uint64_t>(frames) * 4;
    refill_ring();
    post_refilled_blocks(device);
}

WaveDevice* wave_open_device(int32_t sample_rate)
{
    if (sample_rate <= 0 || the_device.open)
        return nullptr;
    if (!open_audio_context(sample_rate))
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
    device->played = 0;
    device->posted_block = output_ring.write_block;
    if (device->bytes == 0)
        return;
    post_to_worklet(-1, buffer, static_cast<int32_t>(device->bytes / 4));
    connect_audio(1);
}

uint64_t wave_get_position(WaveDevice* device)
{
    return device ? device->played : 0;
}

// Nothing waits here: the device itself refills the ring as it plays.
bool wave_wait_for_play(WaveDevice*, uint32_t)
{
    return false;
}

void wave_reset(WaveDevice* device)
{
    if (!device)
        return;
    connect_audio(0);
    device->buffer = nullptr;
    device->bytes = 0;
    device->played = 0;
    device->posted_block = 0;
}

void wave_close_device(WaveDevice* device)
{
    if (!device)
        return;
    close_audio_context();
    *device = WaveDevice{};
}
