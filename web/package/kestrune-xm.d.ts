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
    /** Song time in frames at which each order is first reached; null for one never reached. */
    orderFrames: (number | null)[];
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

/** A loaded module, rendered on the calling thread from its start. */
export interface Song extends SongFacts {
    /** Stop after this many passes, or never for 0; the frame it stops at, or null. */
    setLoops(loops: number): number | null;
    /** Goes to the start of an order as the song first reaches it; false outside the song. */
    goToOrder(order: number): boolean;
    readonly position: Position;
    /**
     * Renders interleaved stereo (left first) into target; float samples are the
     * mix scaled by 1/32768 and unclipped. Returns the frames written.
     */
    render(target: Float32Array | Int16Array): number;
    free(): void;
}

export interface LoadOptions {
    /** 8,000..192,000; 44,100 unless told. */
    sampleRate?: number;
}

/** Length of an offline render: frames or seconds (the song plays on past its end), else loops passes (1). */
export interface RenderOptions extends LoadOptions {
    frames?: number;
    seconds?: number;
    loops?: number;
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

export interface PlayerOptions {
    /** Where the player's output goes; the context's destination unless told. */
    destination?: AudioNode;
}

/** Plays modules on an AudioWorkletNode; the replayer runs in the worklet. */
export class Player extends EventTarget {
    static create(context: BaseAudioContext, options?: PlayerOptions): Promise<Player>;
    readonly context: BaseAudioContext;
    readonly node: AudioWorkletNode;
    readonly state: 'empty' | 'stopped' | 'playing' | 'paused' | 'closed';
    readonly song: SongFacts | null;
    /** What is being heard, or null before the first row. */
    readonly position: HeardPosition | null;
    /** Output gain, 1 as rendered. */
    volume: number;
    load(data: ModuleData): Promise<SongFacts>;
    /** From the start, loops passes (1), or for ever with 0. */
    /** Resolves once the worklet plays. */
    play(options?: {loops?: number}): Promise<void>;
    pause(): void;
    resume(): void;
    stop(): void;
    /** Resolves once the worklet has moved there. */
    seekOrder(order: number): Promise<void>;
    close(): void;
    addEventListener(type: 'position', listener: (event: PositionEvent) => void): void;
    addEventListener(type: 'end', listener: (event: Event) => void): void;
    addEventListener(type: string, listener: EventListenerOrEventListenerObject | null): void;
}
