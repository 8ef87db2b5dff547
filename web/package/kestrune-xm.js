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
        load(data, rate) {
            const at = x.malloc(Math.max(1, data.length));
            u8().set(data, at);
            const handle = x.kestrune_xm_load(at, data.length, rate, record, 256);
            x.free(at);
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
        // Order and row of the last frame rendered, as one number.
        orderRow(handle) {
            x.kestrune_xm_get_position(handle, record);
            const words = i32();
            return words[record >> 2] * 65536 + words[(record >> 2) + 2];
        },
        // The song time at which each order is first reached, in frames (null
        // for an order the song never reaches), on a handle of its own.
        orderFrames(data, rate) {
            const loaded = this.load(data, rate);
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
            };
        },
    };
}

// The player's processor inside the AudioWorkletGlobalScope: it renders the
// song itself, one render quantum at a time, and reports what changed with the
// frame at which it goes out.
function kestruneWorklet() {
    class KestruneXmProcessor extends AudioWorkletProcessor {
        constructor(options) {
            super();
            const module = new WebAssembly.Module(options.processorOptions.wasm);
            this.core = kestruneCore(new WebAssembly.Instance(module, {
                env: {emscripten_notify_memory_growth() {}},
                wasi_snapshot_preview1: {proc_exit() {}},
            }).exports);
            this.bytes = null;
            this.handle = 0;
            this.fresh = false;
            this.running = false;
            this.ended = false;
            this.last = -1;
            this.port.onmessage = (event) => this.take(event.data);
        }
        renew() {
            if (this.handle)
                this.core.free(this.handle);
            const loaded = this.core.load(this.bytes, sampleRate);
            this.handle = loaded.handle || 0;
            this.fresh = true;
            this.last = -1;
        }
        take(message) {
            if (message.load) {
                this.bytes = message.load;
                this.running = false;
                this.renew();
            } else if (message.play && this.handle) {
                if (!this.fresh)
                    this.renew();
                this.core.setPasses(this.handle, message.loops);
                this.fresh = false;
                this.ended = false;
                this.running = true;
            } else if (message.pause !== undefined) {
                this.running = !message.pause && this.handle !== 0 && !this.ended;
            } else if (message.stop && this.handle) {
                this.running = false;
                this.renew();
            } else if (message.order !== undefined && this.handle) {
                this.fresh = false;
                this.core.goToOrder(this.handle, message.order);
            }
            if (message.id)
                this.port.postMessage({done: message.id});
        }
        process(inputs, outputs) {
            if (!this.running)
                return true;
            const left = outputs[0][0];
            const frames = left.length;
            const count = this.core.renderPlanar(this.handle, left, outputs[0][1]);
            const orderRow = this.core.orderRow(this.handle);
            if (orderRow !== this.last)
                this.port.postMessage({position: this.core.position(this.handle), at: currentFrame});
            this.last = orderRow;
            if (count < frames) {
                this.running = false;
                this.ended = true;
                this.port.postMessage({end: true, at: currentFrame + count});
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

/** One loaded module, playing from its start: facts, and rendering on the calling thread. */
class Song {
    constructor(core, handle, bytes) {
        // Not among the facts: spreading or printing a song shows only those.
        const hidden = (value) => ({value, writable: true, enumerable: false});
        Object.defineProperties(this, {core: hidden(core), handle: hidden(handle),
                                       bytes: hidden(bytes)});
        Object.assign(this, core.facts(handle));
        this.orderFrames = core.orderFrames(bytes, this.sampleRate);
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
    /** Order, pattern and row of the last frame rendered, and the song time in frames. */
    get position() {
        return this.core.position(this.live());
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
}

/**
 * Loads an XM module at sampleRate (44,100 unless told). Rejects with the
 * loader's reason when the file is refused.
 */
export async function load(data, {sampleRate = 44100} = {}) {
    const core = await init();
    const bytes = asBytes(data);
    const loaded = core.load(bytes, checkRate(sampleRate));
    if (!loaded.handle)
        throw new Error(loaded.reason);
    return new Song(core, loaded.handle, new Uint8Array(bytes));
}

const defaultSeconds = 600;

// The frames an offline render takes: frames or seconds as asked (the song
// plays on past its end to fill them), else loops passes (one by default), and
// 10 minutes of a song whose end cannot be found.
function renderLength(song, {frames, seconds, loops} = {}) {
    if (frames === undefined && seconds !== undefined)
        frames = Math.round(seconds * song.sampleRate);
    if (frames !== undefined) {
        if (!Number.isInteger(frames) || frames < 0)
            throw new RangeError('kestrune-xm: frames is a whole number');
        song.setLoops(0);
        return frames;
    }
    const end = song.setLoops(loops === undefined ? 1 : loops);
    return end === null ? defaultSeconds * song.sampleRate : end;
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
 * (the context's own unless told). Events: 'position' ({order, pattern, row,
 * seconds}) at each new row and 'end', each when it is heard.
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
        this.gainNode = context.createGain();
        this.node.connect(this.gainNode).connect(destination);
        this.song = null;
        this.state = 'empty';
        this.heard = null;
        this.sent = 0;
        this.waiting = new Map();
        this.node.port.onmessage = (event) => this.report(event.data);
    }

    // Posts a command to the worklet; resolves once the worklet has taken it.
    send(message) {
        const id = ++this.sent;
        this.node.port.postMessage({...message, id});
        return new Promise((resolve) => this.waiting.set(id, resolve));
    }

    /** Loads a module for playing; resolves with its facts, rejects with the loader's reason. */
    async load(data) {
        const song = await load(data, {sampleRate: checkRate(this.context.sampleRate)});
        const facts = {...song};
        song.free();
        this.song = facts;
        this.state = 'stopped';
        this.heard = null;
        await this.send({load: new Uint8Array(asBytes(data))});
        return facts;
    }

    /**
     * Plays from the start: loops passes, 0 for ever (1 unless told). Resolves
     * once the worklet plays (before an OfflineAudioContext starts rendering).
     */
    play({loops = 1} = {}) {
        this.loaded();
        if (!Number.isInteger(loops) || loops < 0)
            throw new RangeError('kestrune-xm: loops is a whole number, 0 for ever');
        this.state = 'playing';
        this.heard = null;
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
    /** Stops; the next play starts from the beginning. */
    stop() {
        if (this.song) {
            this.node.port.postMessage({stop: true});
            this.state = 'stopped';
        }
    }
    /**
     * Goes on at the start of an order, as the song first reaches it. Resolves
     * once the worklet has moved there.
     */
    seekOrder(order) {
        this.loaded();
        if (!Number.isInteger(order) || order < 0 || order >= this.song.orders.length)
            throw new RangeError(`kestrune-xm: order ${order} (0..${this.song.orders.length - 1})`);
        return this.send({order});
    }
    /** The player's output gain, 1 as rendered. */
    get volume() {
        return this.gainNode.gain.value;
    }
    set volume(value) {
        this.gainNode.gain.value = value;
    }
    /** Order, pattern, row and song time in seconds of what is being heard, or null. */
    get position() {
        return this.heard;
    }
    /** Stops and lets go of the node. */
    close() {
        this.node.port.onmessage = null;
        this.node.disconnect();
        this.gainNode.disconnect();
        this.state = 'closed';
    }

    loaded() {
        if (!this.song)
            throw new Error('kestrune-xm: no module loaded');
    }

    // Delivers a report of the worklet when the frame it names is heard.
    report(message) {
        if (message.done) {
            const resolve = this.waiting.get(message.done);
            this.waiting.delete(message.done);
            if (resolve)
                resolve();
            return;
        }
        const context = this.context;
        const deliver = () => {
            if (message.end) {
                this.state = 'stopped';
                this.dispatchEvent(new Event('end'));
                return;
            }
            const p = message.position;
            this.heard = {order: p.order, pattern: p.pattern, row: p.row,
                          seconds: p.frame / context.sampleRate};
            this.dispatchEvent(Object.assign(new Event('position'), this.heard));
        };
        if (typeof context.getOutputTimestamp !== 'function') {
            deliver();  // offline: nothing is heard, so nothing waits
            return;
        }
        const stamp = context.getOutputTimestamp();
        const wait = stamp.performanceTime + (message.at / context.sampleRate - stamp.contextTime) *
            1000 - performance.now();
        if (wait > 1)
            setTimeout(deliver, wait);
        else
            deliver();
    }
}
