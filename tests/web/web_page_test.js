#!/usr/bin/env node
// Runs the show's web page in Debian's chromium, headless, and holds it to the
// desktop tools: its frames equal kestrune-capture's PNGs pixel for pixel, the
// sound its audio worklet puts out equals kestrune-xm render of the built-in
// module, also across a spell behind another tab and a 500 ms stall of the
// page's thread, a click fades the show out and the page offers to start again
// (and starts from the beginning), and the console stays free of errors.
//
// node web_page_test.js --web-dir build/web --capture kestrune-capture
//                       --xm kestrune-xm --module assets/data/builtin_module.xm
//                       [--screenshot docs/web_page.png] [--stall-ms 500]
'use strict';

const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');

const chromiumPath = process.env.KESTRUNE_CHROMIUM || '/usr/bin/chromium';
const width = 800;
const height = 600;
const sampleRate = 44100;
const soundSeconds = 10;
// Frames 1, 110, 219, ... 1091: the fade-in, the first page turning in, holding
// and turning away, the second page coming in, and the border turned far round.
const frameEvery = 109;
const lastFrame = 1091;
// How long the page's thread is blocked while the show plays (--stall-ms for more).
let stallMs = 500;

function parseArguments() {
    const options = {};
    const argv = process.argv.slice(2);
    for (let i = 0; i < argv.length; i += 2) {
        if (!argv[i].startsWith('--') || i + 1 >= argv.length)
            throw new Error(`unexpected argument: ${argv[i]}`);
        options[argv[i].slice(2)] = argv[i + 1];
    }
    if (options['stall-ms'])
        stallMs = Number(options['stall-ms']);
    for (const needed of ['web-dir', 'capture', 'xm', 'module'])
        if (!options[needed])
            throw new Error(`--${needed} is required`);
    return options;
}

function serve(directory) {
    const types = {'.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm'};
    const server = http.createServer((request, response) => {
        const name = path.normalize(new URL(request.url, 'http://localhost').pathname);
        fs.readFile(path.join(directory, name), (error, data) => {
            if (error) {
                response.writeHead(404);
                response.end();
                return;
            }
            response.writeHead(200, {'Content-Type': types[path.extname(name)] || 'text/plain'});
            response.end(data);
        });
    });
    return new Promise(resolve => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// 8-bit RGB or RGBA, not interlaced: what kestrune-capture writes.
function decodePng(file) {
    const bytes = fs.readFileSync(file);
    let at = 8;
    let header = null;
    const data = [];
    while (at < bytes.length) {
        const length = bytes.readUInt32BE(at);
        const type = bytes.toString('latin1', at + 4, at + 8);
        const body = bytes.subarray(at + 8, at + 8 + length);
        if (type === 'IHDR')
            header = {width: body.readUInt32BE(0), height: body.readUInt32BE(4), depth: body[8],
                      colour: body[9], interlace: body[12]};
        else if (type === 'IDAT')
            data.push(body);
        at += 12 + length;
    }
    assert.ok(header && header.depth === 8 && header.interlace === 0 &&
              (header.colour === 2 || header.colour === 6), `${file}: unexpected PNG format`);
    const channels = header.colour === 6 ? 4 : 3;
    const stride = header.width * channels;
    const raw = zlib.inflateSync(Buffer.concat(data));
    const rows = Buffer.alloc(stride * header.height);
    for (let y = 0; y < header.height; ++y) {
        const filter = raw[y * (stride + 1)];
        const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
        const out = rows.subarray(y * stride, (y + 1) * stride);
        const up = y > 0 ? rows.subarray((y - 1) * stride, y * stride) : Buffer.alloc(stride);
        for (let x = 0; x < stride; ++x) {
            const a = x >= channels ? out[x - channels] : 0;
            const b = up[x];
            const c = x >= channels ? up[x - channels] : 0;
            let predicted = 0;
            if (filter === 1) predicted = a;
            else if (filter === 2) predicted = b;
            else if (filter === 3) predicted = (a + b) >> 1;
            else if (filter === 4) {
                const p = a + b - c;
                const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
                predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            }
            out[x] = (line[x] + predicted) & 0xFF;
        }
    }
    const rgb = Buffer.alloc(header.width * header.height * 3);
    for (let i = 0; i < header.width * header.height; ++i)
        rows.copy(rgb, i * 3, i * channels, i * channels + 3);
    return {width: header.width, height: header.height, rgb};
}

// The 16-bit samples of a PCM WAV's data chunk.
function readWavSamples(file) {
    const bytes = fs.readFileSync(file);
    let at = 12;
    while (at + 8 <= bytes.length) {
        const id = bytes.toString('latin1', at, at + 4);
        const length = bytes.readUInt32LE(at + 4);
        if (id === 'data') {
            const data = bytes.subarray(at + 8, at + 8 + length);
            return new Int16Array(data.buffer.slice(data.byteOffset, data.byteOffset + data.length));
        }
        at += 8 + length + (length & 1);
    }
    throw new Error(`${file}: no data chunk`);
}

function run(program, args) {
    const result = childProcess.spawnSync(program, args, {encoding: 'utf8'});
    if (result.status !== 0)
        throw new Error(`${program} ${args.join(' ')} failed: ${result.stderr || result.error}`);
}

async function framePixels(page) {
    const base64 = await page.evaluate(() => {
        const pixels = window.kestrune.framePixels();
        if (!pixels)
            return null;
        let text = '';
        for (let i = 0; i < pixels.length; i += 0x8000)
            text += String.fromCharCode.apply(null, pixels.subarray(i, i + 0x8000));
        return btoa(text);
    });
    assert.ok(base64, 'the page has no frame to read');
    return Buffer.from(base64, 'base64');
}

function assertSameFrame(rgba, expected, what) {
    assert.equal(expected.width, width);
    assert.equal(expected.height, height);
    for (let i = 0; i < width * height; ++i) {
        const r = rgba[4 * i], g = rgba[4 * i + 1], b = rgba[4 * i + 2];
        const er = expected.rgb[3 * i], eg = expected.rgb[3 * i + 1], eb = expected.rgb[3 * i + 2];
        if (r !== er || g !== eg || b !== eb)
            assert.fail(`${what}: pixel (${i % width}, ${Math.floor(i / width)}) is ` +
                        `${r},${g},${b} in the page, ${er},${eg},${eb} in the capture`);
    }
}

async function recordedSamples(page, frames) {
    await page.waitForFunction(n => window.kestrune.recordedFrames() >= n,
                               {timeout: 120000, polling: 200}, frames);
    const base64 = await page.evaluate(() => {
        const bytes = new Uint8Array(window.kestrune.recorded.buffer);
        let text = '';
        for (let i = 0; i < bytes.length; i += 0x8000)
            text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
        return btoa(text);
    });
    const bytes = Buffer.from(base64, 'base64');
    return new Int16Array(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length));
}

function assertSameSamples(actual, expected, frames, what) {
    assert.ok(expected.length >= 2 * frames, `${what}: the render is too short`);
    for (let i = 0; i < 2 * frames; ++i)
        if (actual[i] !== expected[i])
            assert.fail(`${what}: sample ${i >> 1} (${i & 1 ? 'right' : 'left'}) is ${actual[i]} ` +
                        `in the page, ${expected[i]} in the render`);
}

async function promptText(page) {
    return page.$eval('#prompt', prompt => (prompt.hidden ? '' : prompt.textContent));
}

// What ctest counts as skipped: the page needs chromium and the npm packages.
const skipped = 77;

async function main() {
    const options = parseArguments();
    let puppeteer;
    try {
        puppeteer = require('puppeteer-core');
    } catch (error) {
        console.log('web page test skipped: run npm ci in tests/web first');
        process.exit(skipped);
    }
    if (!fs.existsSync(chromiumPath)) {
        console.log(`web page test skipped: no chromium at ${chromiumPath}`);
        process.exit(skipped);
    }
    const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrune-web-'));
    const server = await serve(options['web-dir']);
    let browser = null;
    try {
        run(options.capture, ['--frames', String(lastFrame), '--every', String(frameEvery),
                              '--png-dir', path.join(scratch, 'frames')]);
        const wav = path.join(scratch, 'render.wav');
        run(options.xm, ['render', options.module, '-o', wav, '--seconds', String(soundSeconds)]);
        const rendered = readWavSamples(wav);

        browser = await puppeteer.launch({
            executablePath: chromiumPath,
            headless: true,
            userDataDir: path.join(scratch, 'profile'),
            // Hidden tabs are throttled as in a viewer's browser.
            ignoreDefaultArgs: ['--disable-background-timer-throttling',
                                '--disable-renderer-backgrounding',
                                '--disable-backgrounding-occluded-windows'],
            args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
                   '--disable-background-networking', '--disable-component-update',
                   '--disable-sync'],
        });
        const page = await browser.newPage();
        await page.setViewport({width: 960, height: 600});
        const problems = [];
        page.on('console', message => {
            if (message.type() === 'error')
                problems.push(`console: ${message.text()}`);
        });
        page.on('pageerror', error => problems.push(`page: ${error.message}`));
        page.on('requestfailed', request => problems.push(`request: ${request.url()}`));
        page.on('response', response => {
            if (!response.ok())
                problems.push(`response ${response.status()}: ${response.url()}`);
        });

        const address = `http://127.0.0.1:${server.address().port}/kestrune.html?step`;
        await page.goto(address, {waitUntil: 'load'});
        await page.waitForFunction(
            () => document.getElementById('prompt').textContent === 'Click to start');
        if (options.screenshot)
            await page.screenshot({path: options.screenshot});

        // The first click starts the show and its sound; frames then run on request.
        await page.evaluate(n => window.kestrune.recordSamples(n), soundSeconds * sampleRate);
        await page.click('#prompt');
        assert.equal(await promptText(page), '', 'the prompt stays after the click');
        // Another tab hides the show for a while; its sound must go on unbroken.
        const other = await browser.newPage();
        await other.bringToFront();
        assert.ok(await page.evaluate(() => document.hidden), 'the show\'s tab is not hidden');
        await new Promise(resolve => setTimeout(resolve, 3000));
        await page.bringToFront();
        await other.close();
        // The page's thread blocked, as by a long script: the worklet plays on from
        // what it holds, and the page catches up afterwards.
        await page.evaluate(ms => {
            const until = performance.now() + ms;
            while (performance.now() < until) {
            }
        }, stallMs);
        let frame = 0;
        for (let wanted = 1; wanted <= lastFrame; wanted += frameEvery) {
            assert.equal(await page.evaluate(n => window.kestrune.step(n), wanted - frame), 1,
                         `the show ended before frame ${wanted}`);
            frame = wanted;
            const name = path.join(scratch, 'frames', `${String(frame).padStart(6, '0')}.png`);
            assertSameFrame(await framePixels(page), decodePng(name), `frame ${frame}`);
        }
        assertSameSamples(await recordedSamples(page, soundSeconds * sampleRate), rendered,
                          soundSeconds * sampleRate, 'the first 10 s of sound');

        // A left click on the picture fades it out; the page then offers a new start.
        const canvas = await page.$('#canvas');
        const box = await canvas.boundingBox();
        await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
        let stepsToEnd = 0;
        while (await page.evaluate(() => window.kestrune.step(1)) === 1) {
            assert.ok(++stepsToEnd <= 300, 'the show does not end after the click');
        }
        const last = await framePixels(page);
        assert.ok(last.every((value, i) => i % 4 === 3 || value === 0),
                  'the show ends on a frame that is not black');
        assert.equal(await promptText(page), 'Click to start again');

        // Starting again starts from the first frame and the first sample.
        await page.evaluate(n => window.kestrune.recordSamples(n), sampleRate);
        await page.click('#prompt');
        assert.equal(await page.evaluate(() => window.kestrune.step(1)), 1);
        assertSameFrame(await framePixels(page), decodePng(path.join(scratch, 'frames', '000001.png')),
                        'frame 1 after starting again');
        assertSameSamples(await recordedSamples(page, sampleRate), rendered, sampleRate,
                          'the first second of sound after starting again');

        assert.deepEqual(problems, [], 'the page reported errors');
        console.log(`web page: ${Math.floor(lastFrame / frameEvery) + 1} frames and ` +
                    `${soundSeconds} s of sound (across a ${stallMs} ms stall) equal the ` +
                    `desktop's; the click ended the show ` +
                    `after ${stepsToEnd} frames; it starts again from the beginning`);
    } finally {
        if (browser)
            await browser.close();
        server.close();
        fs.rmSync(scratch, {recursive: true, force: true});
    }
}

main().catch(error => {
    console.error(`web page test: ${error.message}`);
    process.exit(1);
});
