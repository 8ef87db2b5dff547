// kestrune-xm: an XM module replayer in WebAssembly, for web pages and Node.
// The same samples as the desktop library, bit for bit: offline renders as
// typed arrays, WAV bytes or an AudioBuffer, and a player whose replayer runs
// inside an AudioWorklet, so a busy page never starves it.

const lowestRate = 8000;
const highestRate = 192000;

// The glue over the WebAssembly exports. It runs on the page and, as source
// text, inside the worklet, so it may use nothing from outside itself.
function kestruneCore(exports) {
    const x = exports;
    x._initialize();
    const chunkFrames = 4096;
    const scratch = x.malloc(chunkFrames * 8);
    const record = x.malloc(320);
    const eventBytes = 32;
    const eventRoom = 64;
    const eventAt = x.malloc(eventBytes * eventRoom);
    // Views over the module's memory, made again only when the memory grows, so
    // that the worklet's render quantum allocates nothing.
    let heap = null;
    let views = null;
    const refresh = () => {
        if (heap !== x.memory.buffer) {
            heap = x.memory.buffer;
            views = {u8: new Uint8Array(heap), i32: new Int32Array(heap),
                     f32: new Float32Array(heap)};
        }
        return views;
    };
    const u8 = () => refresh().u8;
    const i32 = () => refresh().i32;
    const text = (at) => {
        if (!at)
            return null;
        const bytes = u8();
        let end = at;
        while (bytes[end])
            ++end;
        // No encoding is stated for the module's names: read as Latin-1. Names
        // are padded with spaces in the file; the padding is no part of them.
        while (end > at && bytes[end - 1] === 32)
            --end;
        let result = '';
        for (let i = at; i < end; ++i)
            result += String.fromCharCode(bytes[i]);
        return result;
    };
    const frames64 = (value) => Number(value);
    return {
        chunkFrames,
        version: () => text(x.kestrune_xm_version()),
        // {handle} or {reason}: the loader's own words for a refused file.
        // The rules are chosen before anything moves the song.
        load(data, rate, rules) {
            const at = x.malloc(Math.max(1, data.length));
            u8().set(data, at);
            const handle = x.kestrune_xm_load(at, data.length, rate, record, 256);
            x.free(at);
            if (handle && rules === 'ft2')
                x.kestrune_xm_set_rules(handle, 1);
            return handle ? {handle} : {reason: text(record)};
        },
        free: (handle) => x.kestrune_xm_free(handle),
        setPasses: (handle, passes) => frames64(x.kestrune_xm_set_passes(handle, passes)),
        passFrames: (handle) => frames64(x.kestrune_xm_pass_frames(handle)),
        goToOrder: (handle, order) => x.kestrune_xm_go_to_order(handle, order) !== 0,
        position(handle) {
            x.kestrune_xm_get_position(handle, record);
            const words = i32().subarray(record >> 2, (record >> 2) + 6);
            return {order: words[0], pattern: words[1], row: words[2],
                    frame: (words[4] >>> 0) + words[5] * 4294967296};
        },
        // Renders up to frames (at most chunkFrames) interleaved stereo frames
        // into the scratch buffer; the frames written and where they are.
        render(handle, frames, float) {
            const count = float ? x.kestrune_xm_render_float(handle, scratch, frames)
                                : x.kestrune_xm_render_int16(handle, scratch, frames);
            return {count, at: scratch};
        },
        memory: () => x.memory.buffer,
        // One render quantum of floats into the two output channels; the
        // frames written.
        renderPlanar(handle, left, right) {
            const count = x.kestrune_xm_render_float(handle, scratch, left.length);
            const f32 = refresh().f32;
            for (let i = 0, at = scratch >> 2; i < count; ++i, at += 2) {
                left[i] = f32[at];
                right[i] = f32[at + 1];
            }
            return count;
        },
        // Song time of the next frame rendered.
        songFrame(handle) {
            x.kestrune_xm_get_position(handle, record);
            const words = i32();
            return (words[(record >> 2) + 4] >>> 0) + words[(record >> 2) + 5] * 4294967296;
        },
        seekFrame: (handle, frame) => x.kestrune_xm_seek_frame(handle, BigInt(frame)) !== 0,
        seekOrderRow: (handle, order, row) => x.kestrune_xm_seek_order_row(handle, order, row) !== 0,
        setChannelVolume: (handle, channel, volume) =>
            x.kestrune_xm_set_channel_volume(handle, channel, volume) !== 0,
        setMasterGain: (handle, gain) => x.kestrune_xm_set_master_gain(handle, gain) !== 0,
        setInstrumentMute: (handle, instrument, muted) =>
            x.kestrune_xm_set_instrument_mute(handle, instrument, muted ? 1 : 0) !== 0,
        setTempoFactor: (handle, factor) => x.kestrune_xm_set_tempo_factor(handle, factor) !== 0,
        playSound: (handle, instrument, note, volume, panning) =>
            x.kestrune_xm_play_sound(handle, instrument, note, volume, panning),
        stopSound: (handle, sound, release) => x.kestrune_xm_stop_sound(handle, sound, release ? 1 : 0) !== 0,
        soundPlaying: (handle, sound) => x.kestrune_xm_sound_playing(handle, sound) !== 0,
        eventsDropped: (handle) => frames64(x.kestrune_xm_events_dropped(handle)),
        // Each queued event as (frame, type, order, row, channel, instrument,
        // note) to visit, oldest first.
        readEvents(handle, visit) {
            for (;;) {
                const count = x.kestrune_xm_read_events(handle, eventAt, eventRoom);
                const w = i32();
                for (let i = 0, at = eventAt >> 2; i < count; ++i, at += 8)
                    visit((w[at] >>> 0) + w[at + 1] * 4294967296, w[at + 2], w[at + 3], w[at + 4],
                          w[at + 5], w[at + 6], w[at + 7]);
                if (count < eventRoom)
                    return;
            }
        },
        // The channel's state into out at offset: active, note, instrument,
        // sample, volume, panning, frequency, peak.
        channelState(handle, channel, out, offset) {
            x.kestrune_xm_get_channel_state(handle, channel, record);
            const {i32: w, f32: f} = refresh();
            const at = record >> 2;
            for (let i = 0; i < 4; ++i)
                out[offset + i] = w[at + i];
            for (let i = 4; i < 8; ++i)
                out[offset + i] = f[at + i];
        },
        // note, instrument, volume, effect, parameter; null outside the pattern.
        cell(handle, pattern, row, channel) {
            if (!x.kestrune_xm_get_pattern_cell(handle, pattern, row, channel, record))
                return null;
            const b = u8();
            return {note: b[record], instrument: b[record + 1], volume: b[record + 2],
                    effect: b[record + 3], parameter: b[record + 4]};
        },
        // The song time at which each order is first reached, in frames (null
        // for an order the song never reaches), on a handle of its own.
        orderFrames(data, rate, rules) {
            const loaded = this.load(data, rate, rules);
            const frames = [];
            x.kestrune_xm_get_module_info(loaded.handle, record);
            const count = i32()[(record >> 2) + 1];
            for (let order = 0; order < count; ++order) {
                // After order 0 (song time 0) the time reads 0 still for an
                // order never reached; any other starts later than 0.
                x.kestrune_xm_go_to_order(loaded.handle, 0);
                x.kestrune_xm_go_to_order(loaded.handle, order);
                const frame = this.position(loaded.handle).frame;
                frames.push(order === 0 || frame > 0 ? frame : null);
            }
            x.kestrune_xm_free(loaded.handle);
            return frames;
        },
        facts(handle) {
            x.kestrune_xm_get_module_info(handle, record);
            // Copied: the same record is reused below for each sample.
            const words = Array.from(i32().subarray(record >> 2, (record >> 2) + 9));
            const orders = Array.from(u8().subarray(record + 36, record + 36 + words[1]));
            const instruments = [];
            for (let i = 0; i < words[8]; ++i) {
                const samples = [];
                const count = x.kestrune_xm_sample_count(handle, i);
                for (let s = 0; s < count; ++s) {
                    x.kestrune_xm_get_sample_info(handle, i, s, record);
                    const w = i32().subarray(record >> 2, (record >> 2) + 9);
                    samples.push({name: text(w[0]), length: w[1] >>> 0, loopStart: w[2] >>> 0,
                                  loopLength: w[3] >>> 0,
                                  loop: w[4] === 2 ? 'forward' : w[4] === 4 ? 'pingpong' : 'none',
                                  volume: w[5], finetune: w[6], panning: w[7],
                                  relativeNote: w[8]});
                }
                instruments.push({name: text(x.kestrune_xm_instrument_name(handle, i)), samples});
            }
            const patternRows = [];
            for (let p = 0; p < words[7]; ++p)
                patternRows.push(x.kestrune_xm_pattern_rows(handle, p));
            const rate = x.kestrune_xm_mix_rate(handle);
            const pass = frames64(x.kestrune_xm_pass_frames(handle));
            return {
                title: text(x.kestrune_xm_song_name(handle)),
                tracker: text(x.kestrune_xm_tracker_name(handle)),
                channels: words[0], orders, restartPosition: words[2],
                linearFrequencies: (words[3] & 1) !== 0, speed: words[4], bpm: words[5],
                patternCount: words[6], patternRows, instruments, sampleRate: rate,
                passFrames: pass < 0 ? null : pass, duration: pass < 0 ? null : pass / rate,
                warnings: Array.from({length: x.kestrune_xm_warning_count(handle)},
                                     (_, i) => text(x.kestrune_xm_warning(handle, i))),
            };
        },
    };
}

// The player's processor inside the AudioWorkletGlobalScope: it renders the
// song itself, one render quantum at a time, and reports what changed with the
// frame at which it goes out.
function kestruneWorklet() {
    // Channel states go out about 43 times a second at 44,100 Hz: often enough
    // for meters, and each sees the 20 ms block the library measured its peak on.
    const stateQuanta = 8;
    const stateWords = 8;
    class KestruneXmProcessor extends AudioWorkletProcessor {
        constructor(options) {
            super();
            const module = new WebAssembly.Module(options.processorOptions.wasm);
            this.core = kestruneCore(new WebAssembly.Instance(module, {
                env: {emscripten_notify_memory_growth() {}},
                wasi_snapshot_preview1: {proc_exit() {}},
            }).exports);
            this.handle = 0;
            this.channels = 0;
            // The id of the play command playing, false when stopped; paused;
            // where the song is is where play starts (a new load, or a seek
            // while stopped).
            this.playing = false;
            this.paused = false;
            this.keep = false;
            this.quanta = 0;
            this.gain = 1;
            this.tempo = 1;
            // Events drained from the library but not yet handed out, as
            // [frame, type, order, row, channel, instrument, note].
            this.held = [];
            this.hold = (...event) => this.held.push(event);
            // The player's sound ids and the library's for them.
            this.sounds = new Map();
            this.port.onmessage = (event) => this.take(event.data);
        }
        take(message) {
            const core = this.core;
            const handle = this.handle;
            let answer;
            if (message.load) {
                if (handle)
                    core.free(handle);
                this.handle = core.load(message.load, sampleRate, message.rules).handle || 0;
                this.channels = message.channels;
                this.playing = false;
                this.keep = true;
                this.sounds.clear();
                if (this.handle) {
                    core.setMasterGain(this.handle, this.gain);
                    if (this.tempo !== 1)
                        core.setTempoFactor(this.handle, this.tempo);
                }
            } else if (message.gain !== undefined) {
                // Kept for the songs loaded later; the library refuses a null handle.
                this.gain = message.gain;
                core.setMasterGain(handle, message.gain);
            } else if (message.tempo !== undefined) {
                this.tempo = message.tempo;
                core.setTempoFactor(handle, message.tempo);
            } else if (!handle) {
                // Nothing loaded: nothing to do.
            } else if (message.play) {
                core.setPasses(handle, message.loops);
                if (!this.keep)
                    core.seekFrame(handle, 0);
                this.keep = false;
                this.held.length = 0;
                this.playing = message.id;
                this.paused = false;
            } else if (message.pause !== undefined) {
                this.paused = message.pause;
            } else if (message.stop) {
                this.playing = false;
                this.keep = false;
                for (const sound of this.sounds.values())
                    core.stopSound(handle, sound, false);
            } else if (message.order !== undefined || message.frame !== undefined) {
                answer = message.frame !== undefined ? core.seekFrame(handle, message.frame)
                    : message.row === undefined ? core.goToOrder(handle, message.order)
                    : core.seekOrderRow(handle, message.order, message.row);
                this.held.length = 0;
                // Stopped, play goes on from here.
                if (!this.playing)
                    this.keep = true;
                this.port.postMessage({position: core.position(handle), at: currentFrame});
            } else if (message.channel !== undefined) {
                core.setChannelVolume(handle, message.channel, message.volume);
            } else if (message.instrument !== undefined && message.muted !== undefined) {
                core.setInstrumentMute(handle, message.instrument, message.muted);
            } else if (message.sound !== undefined) {
                const sound = core.playSound(handle, message.instrument, message.note,
                                             message.volume, message.panning);
                if (sound > 0)
                    this.sounds.set(message.sound, sound);
                else
                    this.port.postMessage({soundEnd: message.sound, at: currentFrame});
            } else if (message.stopSound !== undefined) {
                const sound = this.sounds.get(message.stopSound);
                if (sound)
                    core.stopSound(handle, sound, message.release);
            }
            if (message.id)
                this.port.postMessage({done: message.id, answer});
        }
        // Posts the held events among the frames song time start..end just
        // handed out from context frame at on.
        handOut(start, end, at, all) {
            const held = this.held;
            let ready = 0;
            while (ready < held.length && (all || held[ready][0] < end))
                ++ready;
            if (ready === 0)
                return;
            const events = held.splice(0, ready);
            for (const event of events)
                event.push(at + event[0] - start);
            this.port.postMessage({events});
        }
        report(at) {
            const core = this.core;
            const states = new Float32Array(stateWords * this.channels);
            for (let c = 0; c < this.channels; ++c)
                core.channelState(this.handle, c, states, stateWords * c);
            this.port.postMessage({states, at}, [states.buffer]);
            for (const [id, sound] of this.sounds)
                if (!core.soundPlaying(this.handle, sound)) {
                    this.sounds.delete(id);
                    this.port.postMessage({soundEnd: id, at});
                }
        }
        process(inputs, outputs) {
            if (!this.playing || this.paused)
                return true;
            const core = this.core;
            const left = outputs[0][0];
            const frames = left.length;
            const start = core.songFrame(this.handle);
            const count = core.renderPlanar(this.handle, left, outputs[0][1]);
            core.readEvents(this.handle, this.hold);
            this.handOut(start, start + count, currentFrame, count < frames);
            if (++this.quanta % stateQuanta === 0 || count < frames)
                this.report(currentFrame + count);
            if (count < frames) {
                this.port.postMessage({end: this.playing, at: currentFrame + count});
                this.playing = false;
            }
            return true;
        }
    }
    registerProcessor('kestrune-xm', KestruneXmProcessor);
}

let wasmBytes = null;
let coreReady = null;

const imports = {
    env: {emscripten_notify_memory_growth() {}},
    wasi_snapshot_preview1: {proc_exit(code) { throw new Error(`kestrune-xm: exit ${code}`); }},
};

async function fetchWasm(source) {
    if (source instanceof ArrayBuffer || ArrayBuffer.isView(source))
        return source;
    const url = source || new URL('./kestrune-xm.wasm', import.meta.url);
    if (String(url).startsWith('file:')) {
        // Node. Hidden from bundlers, which would try to bring it into a page.
        const name = 'node:fs/promises';
        const fs = await import(/* webpackIgnore: true */ /* @vite-ignore */ name);
        return fs.readFile(new URL(url));
    }
    const response = await fetch(url);
    if (!response.ok)
        throw new Error(`kestrune-xm: ${url}: ${response.status} ${response.statusText}`);
    return response.arrayBuffer();
}

/**
 * Fetches and compiles the WebAssembly module once. Called by everything else;
 * call it yourself only to say where the .wasm file is (a URL, or its bytes)
 * when a bundler has moved it.
 */
export function init(wasm) {
    if (!coreReady)
        coreReady = fetchWasm(wasm).then(async (bytes) => {
            wasmBytes = new Uint8Array(bytes.buffer ? bytes.buffer.slice(bytes.byteOffset,
                bytes.byteOffset + bytes.byteLength) : bytes);
            const {instance} = await WebAssembly.instantiate(wasmBytes, imports);
            return kestruneCore(instance.exports);
        });
    return coreReady;
}

function asBytes(data) {
    if (data instanceof Uint8Array)
        return data;
    if (data instanceof ArrayBuffer)
        return new Uint8Array(data);
    if (ArrayBuffer.isView(data))
        return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    throw new TypeError('kestrune-xm: a module is an ArrayBuffer or a Uint8Array');
}

function checkRate(rate) {
    if (!Number.isInteger(rate) || rate < lowestRate || rate > highestRate)
        throw new RangeError(`kestrune-xm: sample rate ${rate} (${lowestRate}..${highestRate})`);
    return rate;
}

function checkRules(rules) {
    if (rules !== 'show' && rules !== 'ft2')
        throw new RangeError(`kestrune-xm: rules ${rules} ('show' or 'ft2')`);
    return rules;
}

function checkIndex(what, index, count) {
    if (!Number.isInteger(index) || index < 0 || index >= count)
        throw new RangeError(`kestrune-xm: ${what} ${index} (0..${count - 1})`);
    return index;
}

function checkRange(what, value, lowest, highest) {
    if (typeof value !== 'number' || !(value >= lowest && value <= highest))
        throw new RangeError(`kestrune-xm: ${what} ${value} (${lowest}..${highest})`);
    return value;
}

const eventTypes = [null, 'row', 'order', 'note', 'pass', 'loop'];

// A library event as the package tells it; pattern from the song's orders.
function eventOf(facts, frame, type, order, row, channel, instrument, note) {
    const event = {type: eventTypes[type], frame, seconds: frame / facts.sampleRate, order,
                   pattern: facts.orders[order], row};
    if (type === 3)
        Object.assign(event, {channel, instrument, note});
    return event;
}

const stateWords = 8;

function channelStateOf(words, at) {
    return {active: words[at] !== 0, note: words[at + 1], instrument: words[at + 2],
            sample: words[at + 3], volume: words[at + 4], panning: words[at + 5],
            frequency: words[at + 6], peak: words[at + 7]};
}

// What the player and a song keep of the mixing controls, to answer for them:
// channel volumes and mutes (a muted channel plays at volume 0), muted
// instruments.
function freshControls(facts) {
    return {volumes: new Array(facts.channels).fill(1), muted: new Array(facts.channels).fill(false),
            instruments: new Set()};
}

// The arguments of a sound effect, checked: instrument from 0, note 0..95
// (48 is C-4), volume and panning 0..1 or -1 for the sample's own.
function soundArguments(facts, instrument, note, {volume = -1, panning = -1} = {}) {
    checkIndex('instrument', instrument, facts.instruments.length);
    checkIndex('note', note, 96);
    if (volume !== -1)
        checkRange('volume', volume, 0, 1);
    if (panning !== -1)
        checkRange('panning', panning, 0, 1);
    return [instrument, note, volume, panning];
}

/** One loaded module, playing from its start: facts, and rendering on the calling thread. */
class Song {
    constructor(core, handle, bytes, rules) {
        // Not among the facts: spreading or printing a song shows only those.
        const hidden = (value) => ({value, writable: true, enumerable: false});
        Object.defineProperties(this, {core: hidden(core), handle: hidden(handle),
                                       bytes: hidden(bytes), controls: hidden(null),
                                       gain: hidden(1), tempo: hidden(1)});
        Object.assign(this, core.facts(handle));
        this.rules = rules;
        this.orderFrames = core.orderFrames(bytes, this.sampleRate, rules);
        this.controls = freshControls(this);
    }
    /**
     * Where rendering ends: after this many passes through the song, or never
     * for 0. The frame at which it stops, or null when it never does.
     */
    setLoops(loops) {
        if (!Number.isInteger(loops) || loops < 0)
            throw new RangeError('kestrune-xm: loops is a whole number, 0 for ever');
        const end = this.core.setPasses(this.live(), loops);
        return end < 0 ? null : end;
    }
    /** Goes to the start of an order as the song first reaches it; false outside the song. */
    goToOrder(order) {
        return this.core.goToOrder(this.live(), order | 0);
    }
    /**
     * Goes on exactly as a render from the start would at song time frame;
     * false past where rendering stops.
     */
    seekFrame(frame) {
        if (!Number.isInteger(frame) || frame < 0)
            return false;
        return this.core.seekFrame(this.live(), frame);
    }
    /** As seekFrame, at seconds of song time (to the nearest frame). */
    seek(seconds) {
        return this.seekFrame(Math.round(seconds * this.sampleRate));
    }
    /** As seekFrame, where the song first reaches the row of the order; false if it never does. */
    seekOrderRow(order, row) {
        return this.core.seekOrderRow(this.live(), order | 0, row | 0);
    }
    /** Order, pattern and row of the last frame rendered, and the song time in frames. */
    get position() {
        return this.core.position(this.live());
    }
    /** A channel's volume 0..1 (from the next frame rendered); its effects still run. */
    setChannelVolume(channel, volume) {
        checkIndex('channel', channel, this.channels);
        this.controls.volumes[channel] = checkRange('volume', volume, 0, 1);
        this.applyChannel(channel);
    }
    channelVolume(channel) {
        return this.controls.volumes[checkIndex('channel', channel, this.channels)];
    }
    /** Silences a channel, or lets it sound again at its volume. */
    setChannelMuted(channel, muted = true) {
        this.controls.muted[checkIndex('channel', channel, this.channels)] = Boolean(muted);
        this.applyChannel(channel);
    }
    channelMuted(channel) {
        return this.controls.muted[checkIndex('channel', channel, this.channels)];
    }
    /** Silences every note of an instrument (from 0), or lets them sound again. */
    setInstrumentMuted(instrument, muted = true) {
        checkIndex('instrument', instrument, this.instruments.length);
        this.controls.instruments[muted ? 'add' : 'delete'](instrument);
        this.core.setInstrumentMute(this.live(), instrument, muted);
    }
    instrumentMuted(instrument) {
        return this.controls.instruments.has(instrument);
    }
    /** Scales the whole output, 0..4; 16-bit output clips as ever. */
    get masterGain() {
        return this.gain;
    }
    set masterGain(gain) {
        this.core.setMasterGain(this.live(), checkRange('master gain', gain, 0, 4));
        this.gain = gain;
    }
    /**
     * Plays faster (2) or slower (0.5) from the next tick, pitch unchanged;
     * passes and order times follow. Times the pass again: not for every frame.
     */
    get tempoFactor() {
        return this.tempo;
    }
    set tempoFactor(factor) {
        this.core.setTempoFactor(this.live(), checkRange('tempo factor', factor, 0.5, 2));
        this.tempo = factor;
    }
    /** Each channel's sound as of the last frame rendered. */
    channelStates() {
        const words = new Float64Array(stateWords * this.channels);
        for (let c = 0; c < this.channels; ++c)
            this.core.channelState(this.live(), c, words, stateWords * c);
        return Array.from({length: this.channels}, (_, c) => channelStateOf(words, stateWords * c));
    }
    /**
     * A pattern's cells as stored, rows of channels: note (0 none, 1..96, 97
     * key off), instrument (0 none, from 1), volume column, effect, parameter.
     */
    pattern(pattern) {
        const rows = this.patternRows[checkIndex('pattern', pattern, this.patternRows.length)];
        return Array.from({length: rows}, (_, row) => Array.from({length: this.channels},
            (_, channel) => this.core.cell(this.live(), pattern, row, channel)));
    }
    /**
     * The events rendering has queued, oldest first (row, order, note, pass,
     * loop), up to 20 ms ahead of the frames rendered; at most 256 are kept.
     */
    readEvents() {
        const events = [];
        this.core.readEvents(this.live(), (...event) => events.push(eventOf(this, ...event)));
        return events;
    }
    /** Events lost because nobody read them in time. */
    get eventsDropped() {
        return this.core.eventsDropped(this.live());
    }
    /**
     * Plays note (0..95, 48 is C-4) of instrument (from 0) over the song from
     * its next tick, on one of 8 voices of its own; volume and panning 0..1,
     * the sample's own unless told. An id, or 0 when refused.
     */
    playSound(instrument, note, options) {
        return this.core.playSound(this.live(), ...soundArguments(this, instrument, note, options));
    }
    /** Releases the sound (its envelope ends it), or cuts it with {release: false}. */
    stopSound(sound, {release = true} = {}) {
        return this.core.stopSound(this.live(), sound | 0, release);
    }
    soundPlaying(sound) {
        return this.core.soundPlaying(this.live(), sound | 0);
    }
    /**
     * Renders into target (interleaved stereo, left first): float samples are the
     * mix scaled by 1/32768, unclipped; 16-bit ones rounded and clipped. Returns
     * the frames written, fewer than fit only at the song's end.
     */
    render(target) {
        const float = target instanceof Float32Array;
        if (!float && !(target instanceof Int16Array))
            throw new TypeError('kestrune-xm: render into a Float32Array or an Int16Array');
        const handle = this.live();
        const wanted = target.length >> 1;
        let done = 0;
        while (done < wanted) {
            const {count, at} = this.core.render(handle, Math.min(wanted - done,
                                                                  this.core.chunkFrames), float);
            const View = float ? Float32Array : Int16Array;
            target.set(new View(this.core.memory(), at, 2 * count), 2 * done);
            done += count;
            if (count === 0)
                break;
        }
        return done;
    }
    /** Releases the replayer's memory for this song; it cannot be used afterwards. */
    free() {
        if (this.handle)
            this.core.free(this.handle);
        this.handle = 0;
    }
    live() {
        if (!this.handle)
            throw new Error('kestrune-xm: the song has been freed');
        return this.handle;
    }
    applyChannel(channel) {
        const controls = this.controls;
        this.core.setChannelVolume(this.live(), channel,
                                   controls.muted[channel] ? 0 : controls.volumes[channel]);
    }
}

/**
 * Loads an XM module at sampleRate (44,100 unless told), to play by rules:
 * 'show', the player's own (the default), or 'ft2', as FastTracker 2 plays it.
 * Rejects with the loader's reason when the file is refused.
 */
export async function load(data, {sampleRate = 44100, rules = 'show'} = {}) {
    const core = await init();
    const bytes = asBytes(data);
    const loaded = core.load(bytes, checkRate(sampleRate), checkRules(rules));
    if (!loaded.handle)
        throw new Error(loaded.reason);
    return new Song(core, loaded.handle, new Uint8Array(bytes), rules);
}

const defaultSeconds = 600;

// The frames an offline render takes: frames or seconds as asked (the song
// plays on past its end to fill them), else loops passes (one by default) from
// start, and 10 minutes of a song whose end cannot be found. Mutes the
// channels asked and moves to start.
function renderLength(song, {frames, seconds, loops, start = 0, mute = []} = {}) {
    for (const channel of mute)
        song.setChannelMuted(channel);
    const from = Math.round(checkRange('start', start, 0, Infinity) * song.sampleRate);
    if (frames === undefined && seconds !== undefined)
        frames = Math.round(seconds * song.sampleRate);
    if (frames !== undefined) {
        if (!Number.isInteger(frames) || frames < 0)
            throw new RangeError('kestrune-xm: frames is a whole number');
        song.setLoops(0);
    } else {
        const end = song.setLoops(loops === undefined ? 1 : loops);
        frames = end === null ? defaultSeconds * song.sampleRate : end - from;
    }
    if (from > 0 && !song.seekFrame(from))
        throw new RangeError(`kestrune-xm: start ${start} is past the song's end`);
    return frames;
}

async function renderWith(data, options, Type) {
    const song = data instanceof Song ? data : await load(data, options);
    try {
        const out = new Type(2 * renderLength(song, options));
        const done = song.render(out);
        return done * 2 === out.length ? out : out.slice(0, done * 2);
    } finally {
        if (song !== data)
            song.free();
    }
}

/**
 * Renders a module (its bytes, or a Song from its current position) as
 * interleaved stereo floats: {frames}, {seconds} or {loops} long (one pass by
 * default), at {sampleRate}.
 */
export function renderFloat32(data, options = {}) {
    return renderWith(data, options, Float32Array);
}

/** As renderFloat32, as 16-bit samples: what the desktop's kestrune-xm render writes. */
export function renderInt16(data, options = {}) {
    return renderWith(data, options, Int16Array);
}

/** As renderInt16, as the bytes of a 16-bit stereo PCM WAV file. */
export async function renderWav(data, options = {}) {
    const rate = data instanceof Song ? data.sampleRate : options.sampleRate || 44100;
    const samples = await renderInt16(data, options);
    const wav = new Uint8Array(44 + samples.length * 2);
    const view = new DataView(wav.buffer);
    const ascii = (at, text) => { for (let i = 0; i < 4; ++i) wav[at + i] = text.charCodeAt(i); };
    ascii(0, 'RIFF');
    view.setUint32(4, 36 + samples.length * 2, true);
    ascii(8, 'WAVE');
    ascii(12, 'fmt ');
    view.setUint32(16, 16, true);
    view.setUint16(20, 1, true);
    view.setUint16(22, 2, true);
    view.setUint32(24, rate, true);
    view.setUint32(28, rate * 4, true);
    view.setUint16(32, 4, true);
    view.setUint16(34, 16, true);
    ascii(36, 'data');
    view.setUint32(40, samples.length * 2, true);
    for (let i = 0; i < samples.length; ++i)
        view.setInt16(44 + 2 * i, samples[i], true);
    return wav;
}

/** Renders a module into an AudioBuffer of context, at the context's rate. */
export async function renderAudioBuffer(data, context, options = {}) {
    const samples = await renderFloat32(asBytes(data instanceof Song ? data.bytes : data),
                                        {...options, sampleRate: context.sampleRate});
    const frames = samples.length >> 1;
    const buffer = context.createBuffer(2, Math.max(1, frames), context.sampleRate);
    const left = buffer.getChannelData(0);
    const right = buffer.getChannelData(1);
    for (let i = 0; i < frames; ++i) {
        left[i] = samples[2 * i];
        right[i] = samples[2 * i + 1];
    }
    return buffer;
}

const workletsAdded = new WeakMap();

/**
 * Plays modules on an AudioWorkletNode of context, connected to destination
 * (the context's own unless told). Events, each dispatched when its frame is
 * heard: 'row' (also as 'position'), 'order', 'note', 'pass', 'loop', 'end',
 * 'channels' (the channels' states, for meters) and 'soundend'.
 */
export class Player extends EventTarget {
    static async create(context, {destination = context.destination} = {}) {
        await init();
        let added = workletsAdded.get(context);
        if (!added) {
            const source = `${kestruneCore}\n(${kestruneWorklet})();\n`;
            const url = URL.createObjectURL(new Blob([source], {type: 'text/javascript'}));
            added = context.audioWorklet.addModule(url).finally(() => URL.revokeObjectURL(url));
            workletsAdded.set(context, added);
        }
        await added;
        return new Player(context, destination);
    }

    constructor(context, destination) {
        super();
        this.context = context;
        this.node = new AudioWorkletNode(context, 'kestrune-xm', {
            numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2],
            processorOptions: {wasm: wasmBytes},
        });
        this.node.connect(destination);
        this.song = null;
        this.local = null;
        this.state = 'empty';
        this.heard = null;
        this.channels = [];
        this.gain = 1;
        this.tempo = 1;
        this.sounds = new Set();
        this.soundsMade = 0;
        this.sent = 0;
        this.waiting = new Map();
        this.node.port.onmessage = (event) => this.report(event.data);
    }

    // Posts a command to the worklet; resolves with its answer once the
    // worklet has taken it.
    send(message) {
        const id = ++this.sent;
        this.node.port.postMessage({...message, id});
        return new Promise((resolve) => this.waiting.set(id, resolve));
    }

    /**
     * Loads a module for playing by rules ('show' unless told); resolves with its
     * facts, rejects with the loader's reason.
     */
    async load(data, {rules = 'show'} = {}) {
        const song = await load(data, {sampleRate: checkRate(this.context.sampleRate), rules});
        const facts = {...song};
        if (this.local)
            this.local.free();
        // Kept on this thread for the pattern cells.
        this.local = song;
        this.song = facts;
        this.controls = freshControls(facts);
        this.state = 'stopped';
        this.heard = null;
        this.channels = [];
        this.sounds.clear();
        await this.send({load: new Uint8Array(asBytes(data)), channels: facts.channels, rules});
        return facts;
    }

    /**
     * Plays from the start (or from where a seek while stopped went): loops
     * passes, 0 for ever (1 unless told). Resolves once the worklet plays
     * (before an OfflineAudioContext starts rendering).
     */
    play({loops = 1} = {}) {
        this.loaded();
        if (!Number.isInteger(loops) || loops < 0)
            throw new RangeError('kestrune-xm: loops is a whole number, 0 for ever');
        this.state = 'playing';
        this.plays = this.sent + 1;
        return this.send({play: true, loops});
    }
    pause() {
        if (this.state === 'playing') {
            this.node.port.postMessage({pause: true});
            this.state = 'paused';
        }
    }
    resume() {
        if (this.state === 'paused') {
            this.node.port.postMessage({pause: false});
            this.state = 'playing';
        }
    }
    /** Stops, cutting the sound effects; the next play starts from the beginning. */
    stop() {
        if (this.song) {
            this.node.port.postMessage({stop: true});
            this.state = 'stopped';
        }
    }
    /**
     * Goes on exactly where a play from the start is at that song time (to the
     * nearest frame). Resolves once the worklet is there: false past the
     * song's end.
     */
    seek(seconds) {
        this.loaded();
        const frame = Math.round(seconds * this.context.sampleRate);
        return Number.isInteger(frame) && frame >= 0 ? this.send({frame}) : Promise.resolve(false);
    }
    /** As seek, to where the song first reaches the row of the order. */
    seekOrderRow(order, row) {
        this.loaded();
        checkIndex('order', order, this.song.orders.length);
        checkIndex('row', row, 256);
        return this.send({order, row});
    }
    /**
     * Goes on at the start of an order, as the song first reaches it. Resolves
     * once the worklet has moved there.
     */
    seekOrder(order) {
        this.loaded();
        checkIndex('order', order, this.song.orders.length);
        return this.send({order});
    }
    /**
     * A channel's volume 0..1, heard from the next frame the worklet renders.
     * These controls resolve once the worklet has taken them.
     */
    setChannelVolume(channel, volume) {
        this.loaded();
        checkIndex('channel', channel, this.song.channels);
        this.controls.volumes[channel] = checkRange('volume', volume, 0, 1);
        return this.sendChannel(channel);
    }
    channelVolume(channel) {
        this.loaded();
        return this.controls.volumes[checkIndex('channel', channel, this.song.channels)];
    }
    /** Silences a channel, or lets it sound again at its volume. */
    setChannelMuted(channel, muted = true) {
        this.loaded();
        this.controls.muted[checkIndex('channel', channel, this.song.channels)] = Boolean(muted);
        return this.sendChannel(channel);
    }
    channelMuted(channel) {
        this.loaded();
        return this.controls.muted[checkIndex('channel', channel, this.song.channels)];
    }
    /** Silences every note of an instrument (from 0), or lets them sound again. */
    setInstrumentMuted(instrument, muted = true) {
        this.loaded();
        checkIndex('instrument', instrument, this.song.instruments.length);
        this.controls.instruments[muted ? 'add' : 'delete'](instrument);
        return this.send({instrument, muted: Boolean(muted)});
    }
    instrumentMuted(instrument) {
        return Boolean(this.controls && this.controls.instruments.has(instrument));
    }
    /**
     * Scales the output inside the worklet, 0..4, as Song's masterGain does:
     * what is played stays what an offline render at that gain gives.
     */
    setMasterGain(gain) {
        this.gain = checkRange('master gain', gain, 0, 4);
        return this.send({gain});
    }
    get masterGain() {
        return this.gain;
    }
    /** The master gain, as a property. */
    get volume() {
        return this.gain;
    }
    set volume(value) {
        this.setMasterGain(value);
    }
    /** Faster (2) or slower (0.5) from the next tick, pitch unchanged; kept across loads. */
    setTempoFactor(factor) {
        this.tempo = checkRange('tempo factor', factor, 0.5, 2);
        return this.send({tempo: factor});
    }
    get tempoFactor() {
        return this.tempo;
    }
    /**
     * Plays note (0..95, 48 is C-4) of instrument (from 0) over the song, on
     * one of 8 voices of its own, while the player plays; volume and panning
     * 0..1, the sample's own unless told. Its id; 'soundend' tells when it ends.
     */
    playSound(instrument, note, options) {
        this.loaded();
        const [, , volume, panning] = soundArguments(this.song, instrument, note, options);
        const sound = ++this.soundsMade;
        this.sounds.add(sound);
        this.node.port.postMessage({sound, instrument, note, volume, panning});
        return sound;
    }
    /** Releases the sound (its envelope ends it), or cuts it with {release: false}. */
    stopSound(sound, {release = true} = {}) {
        this.node.port.postMessage({stopSound: sound, release: Boolean(release)});
    }
    /** True from playSound until its end is heard. */
    soundPlaying(sound) {
        return this.sounds.has(sound);
    }
    /** A pattern's cells as Song's pattern gives them. */
    pattern(pattern) {
        this.loaded();
        return this.local.pattern(pattern);
    }
    /** Order, pattern, row and song time in seconds of what is being heard, or null. */
    get position() {
        return this.heard;
    }
    /** Stops and lets go of the node. */
    close() {
        this.node.port.onmessage = null;
        this.node.disconnect();
        if (this.local)
            this.local.free();
        this.local = null;
        this.state = 'closed';
    }

    loaded() {
        if (!this.song)
            throw new Error('kestrune-xm: no module loaded');
    }
    sendChannel(channel) {
        const controls = this.controls;
        return this.send({channel, volume: controls.muted[channel] ? 0 : controls.volumes[channel]});
    }

    // Runs deliver when context frame at is heard: at once offline, where
    // nothing is heard and nothing waits.
    when(at, deliver) {
        const context = this.context;
        if (typeof context.getOutputTimestamp !== 'function') {
            deliver();
            return;
        }
        const stamp = context.getOutputTimestamp();
        const wait = stamp.performanceTime + (at / context.sampleRate - stamp.contextTime) * 1000 -
            performance.now();
        if (wait > 1)
            setTimeout(deliver, wait);
        else
            deliver();
    }

    dispatch(type, details) {
        const event = new Event(type);
        for (const key of Object.keys(details))
            if (key !== 'type')
                event[key] = details[key];
        this.dispatchEvent(event);
    }

    // Delivers a report of the worklet when the frame it names is heard.
    report(message) {
        if (message.done) {
            const resolve = this.waiting.get(message.done);
            this.waiting.delete(message.done);
            if (resolve)
                resolve(message.answer);
            return;
        }
        const song = this.song;
        const rate = this.context.sampleRate;
        if (message.events) {
            // One wait for the events of a frame (a row's notes come together).
            const events = message.events;
            for (let first = 0, end = 0; first < events.length; first = end) {
                const at = events[first][7];
                while (end < events.length && events[end][7] === at)
                    ++end;
                const group = events.slice(first, end);
                this.when(at, () => group.forEach(([frame, type, order, row, ...note]) => {
                    const event = eventOf(song, frame, type, order, row, ...note);
                    event.contextTime = at / rate;
                    if (event.type === 'row') {
                        this.heard = {order, pattern: event.pattern, row, seconds: event.seconds};
                        this.dispatch('position', this.heard);
                    }
                    this.dispatch(event.type, event);
                }));
            }
        } else if (message.position) {
            const p = message.position;
            this.when(message.at, () => {
                this.heard = {order: p.order, pattern: p.pattern, row: p.row, seconds: p.frame / rate};
                this.dispatch('position', this.heard);
            });
        } else if (message.states) {
            const states = message.states;
            this.when(message.at, () => {
                this.channels = Array.from({length: states.length / stateWords},
                                           (_, c) => channelStateOf(states, stateWords * c));
                this.dispatch('channels', {channels: this.channels});
            });
        } else if (message.soundEnd) {
            this.when(message.at, () => {
                this.sounds.delete(message.soundEnd);
                this.dispatch('soundend', {sound: message.soundEnd});
            });
        } else if (message.end) {
            this.when(message.at, () => {
                // Not the end of a play that has begun since.
                if (message.end === this.plays && this.state === 'playing')
                    this.state = 'stopped';
                this.dispatch('end', {});
            });
        }
    }
}
