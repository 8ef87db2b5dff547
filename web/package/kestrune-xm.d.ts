// Types of kestrune-xm: an XM module replayer in WebAssembly.

export type ModuleData = ArrayBuffer | Uint8Array;

export interface SampleFacts {
    name: string;
    /** Frames. */
    length: number;
    loopStart: number;
    loopLength: number;
    loop: 'none' | 'forward' | 'pingpong';
    /** 0..64 */
    volume: number;
    /** -128..127 */
    finetune: number;
    /** 0..255, 128 the centre */
    panning: number;
    /** Semitones. */
    relativeNote: number;
}

export interface InstrumentFacts {
    name: string;
    samples: SampleFacts[];
}

/** What the loader makes of a module. Names are read as Latin-1. */
export interface SongFacts {
    title: string;
    tracker: string;
    /** 1..32 */
    channels: number;
    /** The pattern of each order. */
    orders: number[];
    restartPosition: number;
    linearFrequencies: boolean;
    /** Ticks per row at the start. */
    speed: number;
    bpm: number;
    /** One more than the highest pattern the orders name. */
    patternCount: number;
    /** Rows of each pattern the module has, stored or named. */
    patternRows: number[];
    instruments: InstrumentFacts[];
    sampleRate: number;
    /** Frames of one pass through the song, or null when no end was found within six hours. */
    passFrames: number | null;
    /** Seconds of one pass, or null. */
    duration: number | null;
    /** What the load cut or clamped in a damaged file, a sentence each; none for a whole file. */
    warnings: string[];
    /** Song time in frames at which each order is first reached; null for one never reached. */
    orderFrames: (number | null)[];
    /** The rules the song plays by; its pass and times follow them. */
    rules: Rules;
}

export interface Position {
    order: number;
    pattern: number;
    row: number;
    /** Song time in frames from the start of the song. */
    frame: number;
}

export interface HeardPosition {
    order: number;
    pattern: number;
    row: number;
    /** Song time in seconds. */
    seconds: number;
}

/** One channel's sound as of the last frame rendered (or heard, from a Player). */
export interface ChannelState {
    /** True while a note sounds on the channel. */
    active: boolean;
    /** 0..95 (C-0 is 0) of the last note, -1 none. */
    note: number;
    /** Of the last note, from 0; -1 none. */
    instrument: number;
    /** Within the instrument; -1 none. */
    sample: number;
    /** 0..1 with envelopes, fadeout and global volume. */
    volume: number;
    /** 0 left, 0.5 centre, 1 right. */
    panning: number;
    /** Hz the sample plays at, 0 when idle. */
    frequency: number;
    /** Highest level of its louder side over the last 20 ms mixed, on the float output's scale. */
    peak: number;
}

/** One cell of a pattern, as stored. */
export interface Cell {
    /** 0 none, 1..96 C-0..B-7, 97 key off. */
    note: number;
    /** 0 none, 1..128. */
    instrument: number;
    /** The volume column byte. */
    volume: number;
    /** 0..35: 0..9, then A = 10 up to Z = 35. */
    effect: number;
    parameter: number;
}

export type SongEventType = 'row' | 'order' | 'note' | 'pass' | 'loop';

/**
 * What the song does at a frame: a row starts, an order other than the last
 * row's starts, a note starts, a pass ends, the song goes back to an earlier row.
 */
export interface SongEvent {
    type: SongEventType;
    /** Song time of the event's first frame, in frames. */
    frame: number;
    /** Song time in seconds. */
    seconds: number;
    order: number;
    pattern: number;
    row: number;
    /** 'note' only: channel and instrument from 0, note 0..95. */
    channel?: number;
    instrument?: number;
    note?: number;
}

export interface SoundOptions {
    /** 0..1; the sample's own unless told. */
    volume?: number;
    /** 0 left .. 1 right; the sample's own unless told. */
    panning?: number;
}

/** A loaded module, rendered on the calling thread from its start. */
export interface Song extends SongFacts {
    /** Stop after this many passes, or never for 0; the frame it stops at, or null. */
    setLoops(loops: number): number | null;
    /** Goes to the start of an order as the song first reaches it; false outside the song. */
    goToOrder(order: number): boolean;
    /** Goes on exactly as a render from the start does at that song time; false past the end. */
    seekFrame(frame: number): boolean;
    /** As seekFrame, in seconds (to the nearest frame). */
    seek(seconds: number): boolean;
    /** As seekFrame, to where the song first reaches the row of the order; false if it never does. */
    seekOrderRow(order: number, row: number): boolean;
    readonly position: Position;
    /** 0..1 from the next frame rendered; the channel's effects still run. */
    setChannelVolume(channel: number, volume: number): void;
    channelVolume(channel: number): number;
    /** A muted channel plays at volume 0 and keeps its volume for unmuting. */
    setChannelMuted(channel: number, muted?: boolean): void;
    channelMuted(channel: number): boolean;
    /** Silences every note of an instrument (from 0), wherever it plays. */
    setInstrumentMuted(instrument: number, muted?: boolean): void;
    instrumentMuted(instrument: number): boolean;
    /** 0..4; 16-bit output clips as ever. */
    masterGain: number;
    /** 0.5..2 from the next tick, pitch unchanged; times the pass again, so not for every frame. */
    tempoFactor: number;
    channelStates(): ChannelState[];
    /** Rows of channels. */
    pattern(pattern: number): Cell[][];
    /** The queued events, oldest first: rendering queues them up to 20 ms ahead; 256 are kept. */
    readEvents(): SongEvent[];
    readonly eventsDropped: number;
    /** Note 0..95 (48 is C-4) of instrument (from 0) over the song, on one of 8 voices; an id, 0 if refused. */
    playSound(instrument: number, note: number, options?: SoundOptions): number;
    /** Releases it (envelope and fadeout end it), or cuts it with {release: false}. */
    stopSound(sound: number, options?: {release?: boolean}): boolean;
    soundPlaying(sound: number): boolean;
    /**
     * Renders interleaved stereo (left first) into target; float samples are the
     * mix scaled by 1/32768 and unclipped. Returns the frames written.
     */
    render(target: Float32Array | Int16Array): number;
    free(): void;
}

/** 'show': the player's own rules; 'ft2': FastTracker 2's. */
export type Rules = 'show' | 'ft2';

export interface LoadOptions {
    /** 8,000..192,000; 44,100 unless told. */
    sampleRate?: number;
    /** 'show' unless told; for a Song given to a render, the rules it was loaded with hold. */
    rules?: Rules;
}

/**
 * Length of an offline render: frames or seconds (the song plays on past its
 * end), else loops passes (1) from start.
 */
export interface RenderOptions extends LoadOptions {
    frames?: number;
    seconds?: number;
    loops?: number;
    /** Song time in seconds to begin at (an exact seek). */
    start?: number;
    /** Channels (from 0) to silence. */
    mute?: number[];
}

/** Where the .wasm file is, when a bundler has moved it: a URL or its bytes. */
export function init(wasm?: string | URL | ArrayBuffer | Uint8Array): Promise<unknown>;
/** Rejects with the loader's reason ("channel count 0 (1..32 supported)") for a refused file. */
export function load(data: ModuleData, options?: LoadOptions): Promise<Song>;
export function renderFloat32(data: ModuleData | Song, options?: RenderOptions): Promise<Float32Array>;
export function renderInt16(data: ModuleData | Song, options?: RenderOptions): Promise<Int16Array>;
/** A 16-bit stereo PCM WAV file. */
export function renderWav(data: ModuleData | Song, options?: RenderOptions): Promise<Uint8Array>;
export function renderAudioBuffer(data: ModuleData | Song, context: BaseAudioContext,
                                  options?: Omit<RenderOptions, 'sampleRate'>): Promise<AudioBuffer>;

export interface PositionEvent extends Event, HeardPosition {}

/** A SongEvent dispatched when heard; its type is the event's name. */
export interface PlayerSongEvent extends Event, Omit<SongEvent, 'type'> {
    /** The context's time at which its first frame is heard. */
    contextTime: number;
}

export interface ChannelsEvent extends Event {
    channels: ChannelState[];
}

export interface SoundEndEvent extends Event {
    sound: number;
}

export interface PlayerOptions {
    /** Where the player's output goes; the context's destination unless told. */
    destination?: AudioNode;
}

/**
 * Plays modules on an AudioWorkletNode; the replayer runs in the worklet. Its
 * events are dispatched when their frames are heard (the context's output
 * latency taken into account); offline, as soon as they are rendered.
 */
export class Player extends EventTarget {
    static create(context: BaseAudioContext, options?: PlayerOptions): Promise<Player>;
    readonly context: BaseAudioContext;
    readonly node: AudioWorkletNode;
    readonly state: 'empty' | 'stopped' | 'playing' | 'paused' | 'closed';
    readonly song: SongFacts | null;
    /** What is being heard, or null before the first row. */
    readonly position: HeardPosition | null;
    /** The channels' states as heard, about 43 times a second while playing. */
    readonly channels: ChannelState[];
    load(data: ModuleData, options?: {rules?: Rules}): Promise<SongFacts>;
    /**
     * From the start (or where a seek while stopped went), loops passes (1), or
     * for ever with 0. Resolves once the worklet plays.
     */
    play(options?: {loops?: number}): Promise<void>;
    pause(): void;
    resume(): void;
    /** The next play starts from the beginning; sound effects are cut. */
    stop(): void;
    /** Exact, to the nearest frame; resolves once the worklet is there, false past the end. */
    seek(seconds: number): Promise<boolean>;
    seekOrderRow(order: number, row: number): Promise<boolean>;
    /** To the start of an order as the song first reaches it. */
    seekOrder(order: number): Promise<boolean>;
    /** The controls are heard from the next frame; each resolves once the worklet has it. */
    setChannelVolume(channel: number, volume: number): Promise<void>;
    channelVolume(channel: number): number;
    setChannelMuted(channel: number, muted?: boolean): Promise<void>;
    channelMuted(channel: number): boolean;
    setInstrumentMuted(instrument: number, muted?: boolean): Promise<void>;
    instrumentMuted(instrument: number): boolean;
    /** 0..4, applied by the replayer in the worklet (as Song's masterGain); kept across loads. */
    setMasterGain(gain: number): Promise<void>;
    readonly masterGain: number;
    /** The master gain as a property. */
    volume: number;
    /** 0.5..2, kept across loads. */
    setTempoFactor(factor: number): Promise<void>;
    readonly tempoFactor: number;
    /** Over the song while it plays; an id, which 'soundend' names when it ends. */
    playSound(instrument: number, note: number, options?: SoundOptions): number;
    stopSound(sound: number, options?: {release?: boolean}): void;
    /** True from playSound until its end is heard. */
    soundPlaying(sound: number): boolean;
    pattern(pattern: number): Cell[][];
    close(): void;
    addEventListener(type: 'position', listener: (event: PositionEvent) => void): void;
    addEventListener(type: SongEventType, listener: (event: PlayerSongEvent) => void): void;
    addEventListener(type: 'channels', listener: (event: ChannelsEvent) => void): void;
    addEventListener(type: 'soundend', listener: (event: SoundEndEvent) => void): void;
    addEventListener(type: 'end', listener: (event: Event) => void): void;
    addEventListener(type: string, listener: EventListenerOrEventListenerObject | null): void;
}
