#!/usr/bin/env node
// The web package (kestrune-xm on npm) as an outside developer gets it: npm pack
// makes the tarball, a scratch project installs that tarball alone, and its
// renders, in Node and in Debian's chromium (headless), equal the desktop's:
// kestrune-xm render byte for byte (16-bit, as WAV) and the library's float
// output (float). The player's worklet, rendered through an OfflineAudioContext,
// gives the library's float samples too, also when webpack has bundled it; a bad
// file is refused with the loader's reason; the demo page loads a file, plays
// it, seeks and saves it as WAV without errors.
//
// node package_test.js --package-dir build/web/web/package --demo-dir build/web/web/demo
//                      --xm kestrune-xm --float-render float_render
//                      --module assets/data/builtin_module.xm [--shared-dir ../shared/xm]
'use strict';

const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');

const chromiumPath = process.env.KESTRUNE_CHROMIUM || '/usr/bin/chromium';
const seconds = 15;
const rate = 44100;
// Four of the shared modules: 32, 16, 12 and 10 channels, both frequency tables.
const sharedModules = ['lovetrp.xm', 'BEYONDRE.xm', 'among_the_stars.xm', 'milky.xm'];
const sizeLimit = 40 * 1024;
const skipped = 77;

function parseArguments() {
    const options = {};
    const argv = process.argv.slice(2);
    for (let i = 0; i < argv.length; i += 2) {
        if (!argv[i].startsWith('--') || i + 1 >= argv.length)
            throw new Error(`unexpected argument: ${argv[i]}`);
        options[argv[i].slice(2)] = argv[i + 1];
    }
    for (const needed of ['package-dir', 'demo-dir', 'xm', 'float-render', 'module'])
        if (!options[needed])
            throw new Error(`--${needed} is required`);
    return options;
}

function run(program, args, options = {}) {
    const result = childProcess.spawnSync(program, args, {encoding: 'utf8', ...options});
    if (result.status !== 0)
        throw new Error(`${program} ${args.join(' ')} failed: ${result.stderr || result.stdout || result.error}`);
    return result.stdout;
}

const sha256 = bytes => crypto.createHash('sha256').update(bytes).digest('hex');

const eventNames = [null, 'row', 'order', 'note', 'pass', 'loop'];
let options = null;
let scratch = null;

// The desktop's render of seconds of file from song time start with the
// channels mute names (from 0) silenced: the library's floats and their
// events, and the samples of kestrune-xm render's WAV.
function libraryRun(file, length, {start = 0, mute = []}) {
    const f32 = path.join(scratch, 'controlled.f32');
    const wav = path.join(scratch, 'controlled.wav');
    const eventsFile = path.join(scratch, 'events.txt');
    const muted = mute.map(channel => String(channel + 1));
    run(options['float-render'], [file, f32, String(length), '--start', String(start),
                                  ...muted.flatMap(channel => ['--mute', channel]),
                                  '--events', eventsFile]);
    run(options.xm, ['render', file, '-o', wav, '--seconds', String(length), '--start',
                     String(start)].concat(mute.length ? ['--mute', muted.join(',')] : []));
    const events = fs.readFileSync(eventsFile, 'utf8').trim().split('\n').map(line => {
        const words = line.split(' ').map(Number);
        words[1] = eventNames[words[1]];
        return words;
    });
    return {float: sha256(fs.readFileSync(f32)), wav: sha256(fs.readFileSync(wav).subarray(44)),
            events};
}

function serve(directory, modules) {
    const types = {'.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript',
                   '.wasm': 'application/wasm', '.css': 'text/css'};
    const server = http.createServer((request, response) => {
        const name = path.normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname));
        const file = name.startsWith('/modules/') ? modules[name.slice(9)]
                                                  : path.join(directory, name);
        fs.readFile(file || '', (error, data) => {
            if (error) {
                response.writeHead(404);
                response.end();
                return;
            }
            response.writeHead(200, {'Content-Type': types[path.extname(name)] || 'application/octet-stream'});
            response.end(data);
        });
    });
    return new Promise(resolve => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// What an outside project's Node script does with the installed package: the
// renders as files, and the reason a bad file is refused.
const nodeScript = `
import {load, renderWav, renderFloat32} from 'kestrune-xm';
import * as everything from 'kestrune-xm';
import fs from 'node:fs';
fs.writeFileSync(process.argv[3] + '/exports.json', JSON.stringify(Object.keys(everything).sort()));
const [list, out, seconds] = process.argv.slice(2);
for (const [name, file] of Object.entries(JSON.parse(fs.readFileSync(list, 'utf8')))) {
    const data = fs.readFileSync(file);
    fs.writeFileSync(\`\${out}/\${name}.wav\`, await renderWav(data, {seconds: Number(seconds)}));
    const float = await renderFloat32(new Uint8Array(data).buffer, {seconds: Number(seconds)});
    fs.writeFileSync(\`\${out}/\${name}.f32\`, new Uint8Array(float.buffer));
    const song = await load(data);
    fs.writeFileSync(\`\${out}/\${name}.json\`, JSON.stringify(song));
    song.free();
}
// From 20 s with the second channel muted, as kestrune-xm render --start 20 --mute 2.
const builtin = fs.readFileSync(JSON.parse(fs.readFileSync(list, 'utf8')).builtin);
fs.writeFileSync(out + '/controlled.wav',
                 await renderWav(builtin, {seconds: Number(seconds), start: 20, mute: [1]}));
// By FastTracker 2's rules, as kestrune-xm render --rules ft2, and the pass
// they give; an unknown rules value is refused.
for (const [name, file] of Object.entries(JSON.parse(fs.readFileSync(list, 'utf8')))) {
    if (name === 'cut')
        continue;
    const data = fs.readFileSync(file);
    fs.writeFileSync(\`\${out}/\${name}.ft2.wav\`,
                     await renderWav(data, {seconds: Number(seconds), rules: 'ft2'}));
    const ruled = await load(data, {rules: 'ft2'});
    fs.writeFileSync(\`\${out}/\${name}.ft2.json\`, JSON.stringify(ruled));
    ruled.free();
}
try {
    await load(builtin, {rules: 'it2'});
    console.log('rules taken');
} catch (error) {
    console.log(error.message);
}
// The same song's events, read after each second rendered.
const song = await load(builtin);
song.setLoops(0);
song.setChannelMuted(1);
song.seek(20);
const events = [];
const second = new Float32Array(2 * 44100);
for (let s = 0; s < Number(seconds); ++s) {
    song.render(second);
    events.push(...song.readEvents());
}
fs.writeFileSync(out + '/events.json', JSON.stringify({events, dropped: song.eventsDropped,
                                                        muted: song.channelStates()[1].peak}));
try {
    await load(new TextEncoder().encode('not a module at all'));
    console.log('loaded');
} catch (error) {
    console.log(error.message);
}
`;

// The calls a TypeScript project makes, to type-check against the declarations.
const typedUse = `
import {Player, load, renderWav, SongEvent, ChannelState, Cell, Rules} from 'kestrune-xm';
export async function use(context: AudioContext, bytes: Uint8Array): Promise<unknown[]> {
    const player = await Player.create(context);
    const facts = await player.load(bytes, {rules: 'ft2'});
    const rules: Rules = facts.rules;
    await player.play({loops: 0});
    const sought: boolean = await player.seek(30);
    await player.seekOrderRow(1, 16);
    await player.setChannelMuted(2);
    await player.setTempoFactor(1.5);
    const sound: number = player.playSound(0, 48, {volume: 0.5});
    player.stopSound(sound, {release: false});
    player.addEventListener('note', event => console.log(event.channel, event.frame, event.contextTime));
    player.addEventListener('channels', event => console.log(event.channels[0].peak));
    const rows: Cell[][] = player.pattern(0);
    const song = await load(bytes);
    song.seek(10);
    song.masterGain = 2;
    const events: SongEvent[] = song.readEvents();
    const states: ChannelState[] = song.channelStates();
    const wav: Uint8Array = await renderWav(bytes, {start: 20, mute: [1], seconds: 5, rules: 'show'});
    return [facts.title, rules, sought, rows, events, states, wav];
}
`;

// The same in a page, by a plain <script type="module"> with the same import
// (an import map says where the package is, as a bundler would).
const pageHtml = `<!doctype html><meta charset="utf-8"><title>outside</title><link rel="icon" href="data:,">
<script type="importmap">{"imports": {"kestrune-xm": "./node_modules/kestrune-xm/kestrune-xm.js"}}</script>
<script type="module">
import {load, renderWav, renderFloat32, renderAudioBuffer, Player} from 'kestrune-xm';
const hex = async bytes => Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', bytes)),
                                      b => b.toString(16).padStart(2, '0')).join('');
const fetched = async name => (await fetch('modules/' + name)).arrayBuffer();
const interleave = buffer => {
    const left = buffer.getChannelData(0), right = buffer.getChannelData(1);
    const out = new Float32Array(2 * buffer.length);
    for (let i = 0; i < buffer.length; ++i) { out[2 * i] = left[i]; out[2 * i + 1] = right[i]; }
    return out;
};
window.outside = {
    async renders(name, seconds) {
        const data = await fetched(name);
        const context = new OfflineAudioContext(2, 1, 44100);
        return {wav: await hex(await renderWav(data, {seconds})),
                float: await hex(await renderFloat32(new Uint8Array(data), {seconds})),
                audioBuffer: await hex(interleave(await renderAudioBuffer(data, context, {seconds})))};
    },
    async ruled(name, seconds) {
        return hex(await renderWav(await fetched(name), {seconds, rules: 'ft2'}));
    },
    // The worklet player through an OfflineAudioContext, and the library on the
    // page's thread rendering the same way: with the same controls, after the
    // same seek, for loops passes. The player's events as
    // [frame, type, order, row, channel, instrument, note, context frame].
    async worklet(name, seconds, how = {}) {
        const frames = Math.round(seconds * 44100);
        const context = new OfflineAudioContext(2, frames, 44100);
        const player = await Player.create(context);
        // A tempo set before the load holds for the song loaded.
        if (how.tempoFirst !== undefined)
            await player.setTempoFactor(how.tempoFirst);
        const data = await fetched(name);
        const rules = how.rules || 'show';
        const facts = await player.load(data, {rules});
        const song = await load(data, {rules});
        if (how.tempoFirst !== undefined)
            song.tempoFactor = how.tempoFirst;
        let rows = 0;
        let ended = false;
        const events = [];
        const meters = new Array(facts.channels).fill(0);
        for (const type of ['row', 'order', 'note', 'pass', 'loop'])
            player.addEventListener(type, e => events.push(
                [e.frame, type, e.order, e.row, e.channel ?? -1, e.instrument ?? -1, e.note ?? -1,
                 Math.round(e.contextTime * 44100)]));
        player.addEventListener('position', () => ++rows);
        player.addEventListener('end', () => { ended = true; });
        player.addEventListener('channels', e => e.channels.forEach((c, i) => {
            meters[i] = Math.max(meters[i], c.peak);
        }));
        await player.play(how.loops === undefined ? {} : {loops: how.loops});
        if (how.loops !== undefined)
            song.setLoops(how.loops);
        for (const channel of how.mute || []) {
            await player.setChannelMuted(channel);
            song.setChannelMuted(channel);
        }
        for (const instrument of how.mutedInstruments || []) {
            await player.setInstrumentMuted(instrument);
            song.setInstrumentMuted(instrument);
        }
        if (how.gain !== undefined) {
            await player.setMasterGain(how.gain);
            song.masterGain = how.gain;
        }
        if (how.tempo !== undefined) {
            await player.setTempoFactor(how.tempo);
            song.tempoFactor = how.tempo;
        }
        if (how.order !== undefined) {
            await player.seekOrder(how.order);
            song.goToOrder(how.order);
        }
        if (how.start !== undefined &&
            !(await player.seek(how.start)) | !song.seek(how.start))
            throw new Error('the seek was refused');
        if (how.orderRow !== undefined &&
            !(await player.seekOrderRow(...how.orderRow)) | !song.seekOrderRow(...how.orderRow))
            throw new Error('the seek was refused');
        if (how.sound !== undefined) {
            player.playSound(...how.sound);
            await player.setMasterGain(player.masterGain);
            song.playSound(...how.sound);
        }
        const played = interleave(await context.startRendering());
        const float = await hex(played);
        // As 16-bit: clipped, then rounded half to even, as the library does.
        const int16 = new Int16Array(played.length);
        for (let i = 0; i < played.length; ++i) {
            const value = Math.min(Math.max(played[i] * 32768, -32768), 32767);
            let whole = Math.floor(value);
            if (value - whole > 0.5 || (value - whole === 0.5 && whole % 2 !== 0))
                ++whole;
            int16[i] = whole;
        }
        const expected = new Float32Array(2 * frames);
        const rendered = song.render(expected);
        song.free();
        // What the worklet sent during its last quanta.
        await new Promise(resolve => setTimeout(resolve, 100));
        return {float, int16: await hex(int16), expected: await hex(expected), rendered, frames,
                rows, ended, title: facts.title, meters,
                events: events.filter(event => event[7] < frames)};
    },
    async refused() {
        try {
            await load(new TextEncoder().encode('not a module at all'));
            return 'loaded';
        } catch (error) {
            return error.message;
        }
    },
};
window.outsideReady = true;
</script>`;

async function main() {
    options = parseArguments();
    let puppeteer;
    try {
        puppeteer = require('puppeteer-core');
    } catch (error) {
        console.log('package test skipped: run npm ci in tests/web first');
        process.exit(skipped);
    }
    if (!fs.existsSync(chromiumPath)) {
        console.log(`package test skipped: no chromium at ${chromiumPath}`);
        process.exit(skipped);
    }
    scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrune-package-'));
    let browser = null;
    let server = null;
    try {
        // npm pack, and what the tarball holds.
        const packed = JSON.parse(run('npm', ['pack', '--json', '--pack-destination', scratch,
                                              options['package-dir']]))[0];
        const files = packed.files.map(file => file.path).sort();
        assert.deepEqual(files, ['README.md', 'kestrune-xm.d.ts', 'kestrune-xm.js',
                                 'kestrune-xm.wasm', 'package.json']);
        const gzipped = name => zlib.gzipSync(fs.readFileSync(path.join(options['package-dir'], name)),
                                              {level: 9}).length;
        const jsSize = gzipped('kestrune-xm.js');
        const wasmSize = gzipped('kestrune-xm.wasm');
        assert.ok(jsSize + wasmSize <= sizeLimit,
                  `JavaScript and WebAssembly take ${jsSize + wasmSize} bytes gzipped (${sizeLimit} allowed)`);

        // A scratch project that installs the tarball alone: no registry.
        const app = path.join(scratch, 'app');
        fs.mkdirSync(app);
        fs.writeFileSync(path.join(app, 'package.json'),
                         JSON.stringify({name: 'outside', private: true, type: 'module'}));
        run('npm', ['install', '--offline', '--no-audit', '--no-fund', '--ignore-scripts',
                    path.join(scratch, packed.filename)], {cwd: app});

        // The built-in module cut short, so that the facts carry what the load cut.
        const cutModule = path.join(scratch, 'cut.xm');
        fs.writeFileSync(cutModule, fs.readFileSync(options.module).subarray(0, -1000));
        const modules = {builtin: path.resolve(options.module), cut: cutModule};
        const sharedDir = options['shared-dir'];
        const sharedFound = sharedDir && fs.existsSync(sharedDir);
        if (sharedFound)
            for (const name of sharedModules)
                modules[name] = path.resolve(sharedDir, name);
        else
            console.log('shared modules skipped: no folder ' + (sharedDir || '(none given)'));

        // The desktop's renders.
        const expected = {};
        for (const [name, file] of Object.entries(modules)) {
            const wav = path.join(scratch, `${name}.wav`);
            const f32 = path.join(scratch, `${name}.f32`);
            run(options.xm, ['render', file, '-o', wav, '--seconds', String(seconds)]);
            run(options['float-render'], [file, f32, String(seconds)]);
            expected[name] = {wav: sha256(fs.readFileSync(wav)), float: sha256(fs.readFileSync(f32))};
            assert.equal(fs.statSync(f32).size, seconds * rate * 8, `${name}: float render length`);
        }
        const refusal = 'not an XM module (no "Extended Module: " at the start)';

        // Node.
        const out = path.join(scratch, 'node-out');
        fs.mkdirSync(out);
        fs.writeFileSync(path.join(app, 'check.mjs'), nodeScript);
        fs.writeFileSync(path.join(scratch, 'modules.json'), JSON.stringify(modules));
        const nodeSaid = run(process.execPath, ['check.mjs', path.join(scratch, 'modules.json'),
                                                out, String(seconds)], {cwd: app});
        assert.equal(nodeSaid.trim(), `kestrune-xm: rules it2 ('show' or 'ft2')\n${refusal}`,
                     'Node: an unknown rules value, a bad file');
        // The declarations name what the module exports, no more and no less.
        const declarations = fs.readFileSync(path.join(app, 'node_modules', 'kestrune-xm',
                                                       'kestrune-xm.d.ts'), 'utf8');
        const declared = [...declarations.matchAll(/^export (?:function|class) (\w+)/gm)]
            .map(match => match[1]).sort();
        assert.deepEqual(JSON.parse(fs.readFileSync(path.join(out, 'exports.json'), 'utf8')),
                         declared, 'the declarations and the exports differ');
        // An outside project's TypeScript type-checks against them, where
        // Debian's TypeScript is installed.
        if (fs.existsSync('/usr/bin/tsc')) {
            fs.writeFileSync(path.join(app, 'use.ts'), typedUse);
            run('/usr/bin/tsc', ['--noEmit', '--strict', '--lib', 'es2020,dom', '--target', 'es2020',
                                 '--moduleResolution', 'node', 'use.ts'], {cwd: app});
        }
        for (const [name, file] of Object.entries(modules)) {
            // The facts, beside what kestrune-xm info says of the same file.
            const facts = JSON.parse(fs.readFileSync(path.join(out, `${name}.json`), 'utf8'));
            const info = JSON.parse(run(options.xm, ['info', '--json', file]));
            assert.deepEqual(
                [facts.title, facts.tracker, facts.channels, facts.orders, facts.restartPosition,
                 facts.linearFrequencies, facts.speed, facts.bpm, facts.passFrames, facts.warnings,
                 facts.instruments.map(i => [i.name, i.samples.map(s => [s.name, s.length,
                     s.loopStart, s.loopLength, s.volume, s.finetune, s.panning, s.relativeNote])])],
                [info.song_name, info.tracker_name, info.channel_count, info.orders,
                 info.restart_position, info.frequency_table === 'linear', info.default_speed,
                 info.default_bpm, info.duration_samples, info.warnings,
                 info.instruments.map(i => [i.name, i.samples.map(s => [s.name, s.length,
                     s.loop_start, s.loop_length, s.volume, s.finetune, s.panning, s.relative_note])])],
                `Node: ${name}: the facts differ from kestrune-xm info's`);
            assert.equal(facts.warnings.length > 0, name === 'cut', `Node: ${name}: warnings`);
            assert.deepEqual(facts.patternRows.slice(0, info.pattern_rows.length), info.pattern_rows,
                             `Node: ${name}: pattern rows`);
            assert.equal(sha256(fs.readFileSync(path.join(out, `${name}.wav`))), expected[name].wav,
                         `Node: ${name}: the WAV differs from kestrune-xm render's`);
            assert.equal(sha256(fs.readFileSync(path.join(out, `${name}.f32`))), expected[name].float,
                         `Node: ${name}: the floats differ from the library's`);
        }

        // By FastTracker 2's rules: kestrune-xm render --rules ft2's bytes, and
        // info --rules ft2's pass; not the show's.
        const ft2Wavs = {};
        for (const [name, file] of Object.entries(modules)) {
            if (name === 'cut')
                continue;
            const wav = path.join(scratch, `${name}.ft2.wav`);
            run(options.xm, ['render', file, '-o', wav, '--seconds', String(seconds), '--rules', 'ft2']);
            ft2Wavs[name] = fs.readFileSync(wav);
            const info = JSON.parse(run(options.xm, ['info', '--json', '--rules', 'ft2', file]));
            const facts = JSON.parse(fs.readFileSync(path.join(out, `${name}.ft2.json`), 'utf8'));
            assert.deepEqual([facts.rules, facts.passFrames], ['ft2', info.duration_samples],
                             `Node: ${name}: the pass by FastTracker 2's rules`);
            assert.equal(sha256(fs.readFileSync(path.join(out, `${name}.ft2.wav`))), sha256(ft2Wavs[name]),
                         `Node: ${name}: by FastTracker 2's rules, the WAV differs from kestrune-xm render's`);
            assert.notEqual(sha256(ft2Wavs[name]), expected[name].wav,
                            `${name}: FastTracker 2's rules were not taken`);
        }

        const fromLibrary = libraryRun(modules.builtin, seconds, {start: 20, mute: [1]});
        const songEvents = JSON.parse(fs.readFileSync(path.join(out, 'events.json'), 'utf8'));
        const last = Math.round(20 * rate) + seconds * rate;
        assert.deepEqual(songEvents.events.filter(e => e.frame < last).map(e => [e.frame, e.type,
            e.order, e.row, e.channel ?? -1, e.instrument ?? -1, e.note ?? -1]), fromLibrary.events,
                         'Node: Song.readEvents differs from the library\'s events');
        assert.deepEqual([songEvents.dropped, songEvents.muted], [0, 0],
                         'Node: events dropped, or a muted channel\'s peak');
        assert.equal(sha256(fs.readFileSync(path.join(out, 'controlled.wav'))),
                     sha256(fs.readFileSync(path.join(scratch, 'controlled.wav'))),
                     'Node: from 20 s with channel 2 muted, the WAV differs from kestrune-xm render\'s');

        // The same import through a bundler: webpack finds the .wasm by itself.
        const webpack = require('webpack');
        fs.writeFileSync(path.join(app, 'bundle.js'),
                         "import {renderFloat32, Player} from 'kestrune-xm';\n" +
                         'window.bundled = {renderFloat32, Player};\n');
        await new Promise((resolve, reject) => webpack({
            mode: 'production', context: app, entry: './bundle.js',
            output: {path: path.join(app, 'bundled'), filename: 'main.js'},
        }, (error, stats) => (error || stats.hasErrors()
            ? reject(error || new Error(`webpack: ${stats.toString('errors-only')}`)) : resolve())));
        fs.writeFileSync(path.join(app, 'bundled', 'index.html'),
                         '<!doctype html><meta charset="utf-8"><link rel="icon" href="data:,">' +
                         '<script src="main.js"></script>');

        // The browser.
        fs.writeFileSync(path.join(app, 'index.html'), pageHtml);
        // The demo page, on the package as installed from the tarball.
        fs.cpSync(options['demo-dir'], path.join(app, 'demo'), {recursive: true});
        for (const name of ['kestrune-xm.js', 'kestrune-xm.wasm'])
            fs.copyFileSync(path.join(app, 'node_modules', 'kestrune-xm', name),
                            path.join(app, 'demo', name));
        server = await serve(app, modules);
        const origin = `http://127.0.0.1:${server.address().port}`;
        browser = await puppeteer.launch({
            executablePath: chromiumPath,
            headless: true,
            userDataDir: path.join(scratch, 'profile'),
            args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-sync',
                   '--disable-background-networking', '--disable-component-update',
                   '--autoplay-policy=no-user-gesture-required'],
        });
        const page = await browser.newPage();
        const problems = [];
        const watch = (watched, where) => {
            watched.on('console', message => {
                if (message.type() === 'error')
                    problems.push(`${where} console: ${message.text()}`);
            });
            watched.on('pageerror', error => problems.push(`${where} page: ${error.message}`));
            watched.on('response', response => {
                if (!response.ok())
                    problems.push(`${where} response ${response.status()}: ${response.url()}`);
            });
        };
        watch(page, 'outside');
        await page.goto(`${origin}/index.html`, {waitUntil: 'load'});
        await page.waitForFunction(() => window.outsideReady === true);
        for (const name of Object.keys(ft2Wavs)) {
            const got = await page.evaluate((n, s) => window.outside.ruled(n, s), name, seconds);
            assert.equal(got, sha256(ft2Wavs[name]), `browser: ${name}: by FastTracker 2's rules, the WAV differs`);
        }
        for (const name of Object.keys(modules)) {
            const got = await page.evaluate((n, s) => window.outside.renders(n, s), name, seconds);
            assert.equal(got.wav, expected[name].wav, `browser: ${name}: the WAV differs`);
            assert.equal(got.float, expected[name].float, `browser: ${name}: the floats differ`);
            assert.equal(got.audioBuffer, expected[name].float, `browser: ${name}: the AudioBuffer differs`);
        }
        const worklet = (name, length, how) =>
            page.evaluate((n, l, h) => window.outside.worklet(n, l, h), name, length, how);
        for (const name of ['builtin'].concat(sharedFound ? [sharedModules[0]] : [])) {
            const got = await worklet(name, seconds, {});
            assert.equal(got.float, expected[name].float,
                         `worklet: ${name}: the OfflineAudioContext's samples differ from the library's`);
            assert.equal(got.expected, expected[name].float, `page: ${name}: Song.render`);
            assert.ok(got.rows > 0 && !got.ended, `worklet: ${name}: ${got.rows} position events`);
        }
        const sought = await worklet('builtin', seconds, {order: 3});
        assert.equal(sought.float, sought.expected, 'worklet: after a seek to order 3');
        assert.notEqual(sought.float, expected.builtin.float, 'worklet: the seek was not taken');

        // After a seek by seconds and with channels muted, the worklet plays what
        // the desktop renders from there (kestrune-xm render --start --mute, and
        // the library's floats), and its events come at the library's frames,
        // each heard where its frame went out of the context.
        const controlled = [['builtin', 20, [1]]].concat(
            sharedFound ? [[sharedModules[0], 61.5, [0, 5, 31]]] : []);
        for (const [name, start, mute] of controlled) {
            const desktop = libraryRun(modules[name], seconds, {start, mute});
            const got = await worklet(name, seconds, {start, mute});
            const where = `worklet: ${name} from ${start} s, channels ${mute} muted`;
            assert.equal(got.float, desktop.float, `${where}: the floats differ from the library's`);
            assert.equal(got.int16, desktop.wav, `${where}: differs from kestrune-xm render's`);
            assert.equal(got.expected, desktop.float, `${where}: Song.render differs`);
            assert.deepEqual(got.events.map(event => event.slice(0, 7)), desktop.events,
                             `${where}: the events differ from the library's`);
            const from = Math.round(start * rate);
            assert.deepEqual(got.events.filter(event => event[7] !== event[0] - from), [],
                             `${where}: events heard at other frames than their own`);
            assert.ok(mute.every(channel => got.meters[channel] === 0) &&
                      got.meters.some(peak => peak > 0.01),
                      `${where}: the channels' meters read ${got.meters}`);
        }
        // From the start, the events are the library's too.
        const plain = await worklet('builtin', seconds, {});
        assert.deepEqual(plain.events.map(event => event.slice(0, 7)),
                         libraryRun(modules.builtin, seconds, {}).events,
                         'worklet: the events from the start differ from the library\'s');
        assert.ok(plain.events.some(event => event[1] === 'note') &&
                  plain.events.some(event => event[1] === 'order') &&
                  plain.events.every(event => event[7] === event[0]), 'worklet: events from the start');
        // The other controls and a sound effect: the worklet and the library on
        // the page's thread alike, and not the song as written.
        // Rows of 8 ticks of 1,102 frames (44,100 x 2.5 / 100 BPM, whole frames),
        // 64 rows an order.
        const rowSought = await worklet('builtin', 5, {orderRow: [2, 16]});
        assert.equal(rowSought.float, rowSought.expected, 'worklet: after a seek to order 2, row 16');
        assert.equal(rowSought.events[0].slice(0, 4).join(), `${(2 * 64 + 16) * 8 * 1102},row,2,16`,
                     'worklet: the first row heard after a seek to order 2, row 16');
        const mixed = await worklet('builtin', 10, {gain: 0.5, tempo: 1.5, mutedInstruments: [2],
                                                    sound: [3, 48, {volume: 0.75, panning: 0.25}]});
        assert.equal(mixed.float, mixed.expected,
                     'worklet: with master gain, tempo factor, a muted instrument and a sound effect');
        const written = await worklet('builtin', 10, {});
        assert.notEqual(mixed.float, written.float, 'worklet: the controls were not taken');
        const early = await worklet('builtin', 10, {tempoFirst: 1.25});
        assert.ok(early.float === early.expected && early.float !== written.float,
                  'worklet: a tempo factor set before the load');
        // By FastTracker 2's rules: the page's Song.render and kestrune-xm
        // render --rules ft2's samples.
        for (const name of ['builtin'].concat(sharedFound ? [sharedModules[0]] : [])) {
            const ruled = await worklet(name, seconds, {rules: 'ft2'});
            assert.equal(ruled.float, ruled.expected, `worklet: ${name}: by FastTracker 2's rules`);
            assert.equal(ruled.int16, sha256(ft2Wavs[name].subarray(44)),
                         `worklet: ${name}: by FastTracker 2's rules, differs from kestrune-xm render's`);
        }
        if (sharedFound) {
            // One pass of a one-minute song, then silence and the end event.
            const once = await worklet('BEYONDRE.xm', 63, {loops: 1});
            assert.ok(once.rendered < once.frames && once.ended, 'worklet: the song does not end');
            assert.equal(once.float, once.expected, 'worklet: one pass and then silence');
        }
        assert.equal(await page.evaluate(() => window.outside.refused()), refusal, 'browser: a bad file');

        // The bundle: its offline render and its worklet player.
        const bundled = await browser.newPage();
        watch(bundled, 'bundled');
        await bundled.goto(`${origin}/bundled/index.html`, {waitUntil: 'load'});
        const fromBundle = await bundled.evaluate(async s => {
            const hex = async bytes => Array.from(
                new Uint8Array(await crypto.subtle.digest('SHA-256', bytes)),
                b => b.toString(16).padStart(2, '0')).join('');
            const data = await (await fetch('../modules/builtin')).arrayBuffer();
            const context = new OfflineAudioContext(2, s * 44100, 44100);
            const player = await window.bundled.Player.create(context);
            await player.load(data);
            await player.play();
            const buffer = await context.startRendering();
            const played = new Float32Array(2 * buffer.length);
            buffer.getChannelData(0).forEach((value, i) => { played[2 * i] = value; });
            buffer.getChannelData(1).forEach((value, i) => { played[2 * i + 1] = value; });
            return [await hex(await window.bundled.renderFloat32(data, {seconds: s})),
                    await hex(played)];
        }, seconds);
        assert.deepEqual(fromBundle, [expected.builtin.float, expected.builtin.float],
                         'webpack\'s bundle renders or plays other samples');
        await bundled.close();

        // The demo page: a file dropped in through its picker plays.
        const demo = await browser.newPage();
        watch(demo, 'demo');
        await demo.goto(`${origin}/demo/index.html`, {waitUntil: 'load'});
        await demo.waitForSelector('#file');
        const picker = await demo.$('#file');
        await picker.uploadFile(options.module);
        await demo.waitForFunction(() => document.getElementById('title').textContent !== '');
        await demo.waitForFunction(() => window.demo && window.demo.player.position &&
                                         window.demo.player.position.seconds > 0.5,
                                   {timeout: 20000})
            .catch(error => assert.fail(`the demo does not play: ${error.message}`));
        await demo.waitForFunction(() => document.getElementById('play').textContent === 'Pause',
                                   {timeout: 5000})
            .catch(() => assert.fail('the demo plays but offers to play'));
        // The seek bar at 30 s goes on at 30 s: in order 2 of the built-in module
        // (64 rows of 8 ticks of 1,102 frames an order: 12.79 s).
        await demo.$eval('#seek', bar => {
            bar.value = 30;
            bar.dispatchEvent(new Event('change'));
        });
        await demo.waitForFunction(() => window.demo.player.position.order === 2 &&
                                         window.demo.player.position.seconds >= 30 &&
                                         window.demo.player.position.seconds < 31,
                                   {timeout: 10000})
            .catch(() => assert.fail('the demo\'s seek bar does not go to 30 s'));
        // The pattern shows the row heard; the meters move; a channel's toggle mutes it.
        await demo.waitForFunction(() => {
            const now = document.querySelector('#pattern .now');
            return now && Number(now.dataset.row) === window.demo.player.position.row &&
                now.textContent.startsWith(window.demo.player.position.row.toString(16)
                                               .toUpperCase().padStart(2, '0'));
        }, {timeout: 5000}).catch(() => assert.fail('the demo\'s pattern is not the row heard'));
        await demo.waitForFunction(() => [...document.querySelectorAll('.meter > span')]
            .some(meter => parseFloat(meter.style.height) > 0), {timeout: 5000})
            .catch(() => assert.fail('the demo\'s meters do not move'));
        // Rows are told when they are heard, not when they are mixed (a whole
        // output latency earlier): none comes early. A late timer is no fault.
        const leading = await demo.evaluate(async () => {
            const player = window.demo.player;
            const context = player.context;
            const leads = [];
            const heard = event => {
                const stamp = context.getOutputTimestamp();
                const now = stamp.contextTime + (performance.now() - stamp.performanceTime) / 1000;
                leads.push(event.contextTime - now);
            };
            player.addEventListener('row', heard);
            await new Promise(resolve => setTimeout(resolve, 1500));
            player.removeEventListener('row', heard);
            return [leads.length, Math.max(...leads)];
        });
        assert.ok(leading[0] > 0 && leading[1] < 0.005,
                  `the demo's rows come ${leading[1]} s before they are heard (${leading[0]} rows)`);
        // An instrument clicked plays over the song until released.
        await demo.click('#instruments li');
        await demo.waitForFunction(() => window.demo.soundLasted > 0, {timeout: 10000})
            .catch(() => assert.fail('the demo\'s sound effect does not end'));
        assert.ok(await demo.evaluate(() => window.demo.soundLasted) >= 1000,
                  'the demo\'s sound effect ends before its release');
        await demo.click('#meters .channel');
        assert.deepEqual(await demo.evaluate(() => [window.demo.player.channelMuted(0),
                                                    window.demo.player.channelMuted(1)]),
                         [true, false], 'the demo\'s first toggle does not mute channel 1 alone');
        await demo.click('#play');
        assert.equal(await demo.evaluate(() => window.demo.player.state), 'paused',
                     'the demo\'s button does not pause');
        // "Save as WAV" saves one pass: the bytes of kestrune-xm render.
        const downloads = path.join(scratch, 'downloads');
        const session = await demo.target().createCDPSession();
        await session.send('Browser.setDownloadBehavior',
                           {behavior: 'allow', downloadPath: downloads, eventsEnabled: true});
        const saved = new Promise(resolve => session.on('Browser.downloadProgress', event => {
            if (event.state === 'completed' || event.state === 'canceled')
                resolve(event.state);
        }));
        await demo.click('#wav');
        assert.equal(await saved, 'completed', 'the demo saves no WAV');
        const onePass = path.join(scratch, 'one-pass.wav');
        run(options.xm, ['render', options.module, '-o', onePass]);
        assert.equal(sha256(fs.readFileSync(path.join(downloads, 'builtin_module.wav'))),
                     sha256(fs.readFileSync(onePass)), 'the demo\'s WAV differs from kestrune-xm render\'s');
        assert.deepEqual(problems, [], 'the pages reported errors');
        console.log(`package: ${jsSize} + ${wasmSize} = ${jsSize + wasmSize} bytes gzipped ` +
                    `(JavaScript + WebAssembly); installed from its tarball alone; ` +
                    `${Object.keys(modules).length} modules x ${seconds} s equal the desktop's in ` +
                    `Node and chromium, the worklet's too, after seeks and with controls, its events at ` +
                    `the library's frames; the demo plays, seeks, meters, mutes and saves the WAV`);
    } finally {
        if (browser)
            await browser.close();
        if (server)
            server.close();
        fs.rmSync(scratch, {recursive: true, force: true});
    }
}

main().catch(error => {
    console.error(`package test: ${error.message}`);
    process.exit(1);
});
