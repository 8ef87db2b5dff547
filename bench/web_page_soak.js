#!/usr/bin/env node
// Plays the show's web page in headless chromium as a viewer would (frames by
// the clock, sound through the audio worklet) and reports how it keeps up: the longest
// gap between two refills of the sound ring, the frames shown per second, and
// the CPU its renderer process takes. Part way through, another tab hides the
// show for a while, as a viewer switching tabs would.
//
// node bench/web_page_soak.js [--web-dir build/web] [--seconds 300] [--hidden-seconds 20]
// (needs `npm ci` in tests/web)
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');

const puppeteer = require(path.join(__dirname, '..', 'tests', 'web', 'node_modules', 'puppeteer-core'));

function option(name, fallback) {
    const at = process.argv.indexOf(`--${name}`);
    return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

function serve(directory) {
    const types = {'.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm'};
    const server = http.createServer((request, response) => {
        const name = path.normalize(new URL(request.url, 'http://localhost').pathname);
        fs.readFile(path.join(directory, name), (error, data) => {
            response.writeHead(error ? 404 : 200,
                               {'Content-Type': types[path.extname(name)] || 'text/plain'});
            response.end(error ? undefined : data);
        });
    });
    return new Promise(resolve => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// utime + stime of a process, in seconds.
function cpuSeconds(pid) {
    const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
    return (Number(fields[11]) + Number(fields[12])) / 100;  // clock ticks of 1/100 s
}

// The renderer processes the browser started, with their CPU seconds so far.
function rendererTimes(browserPid) {
    const times = new Map();
    for (const entry of fs.readdirSync('/proc')) {
        if (!/^\d+$/.test(entry))
            continue;
        try {
            const command = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8');
            if (command.includes('--type=renderer') && isDescendant(Number(entry), browserPid))
                times.set(Number(entry), cpuSeconds(Number(entry)));
        } catch (error) {
            // the process ended while we looked
        }
    }
    return times;
}

function isDescendant(pid, ancestor) {
    for (let i = 0; i < 8 && pid > 1; ++i) {
        if (pid === ancestor)
            return true;
        const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
        pid = Number(/PPid:\s+(\d+)/.exec(status)[1]);
    }
    return false;
}

const sleep = ms => new Promise(resolve => setTimeout(resolve, ms));

async function main() {
    const webDir = option('web-dir', path.join(__dirname, '..', 'build', 'web'));
    const seconds = Number(option('seconds', '300'));
    const hiddenSeconds = Number(option('hidden-seconds', '20'));
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrune-soak-'));
    const server = await serve(webDir);
    const browser = await puppeteer.launch({
        executablePath: process.env.KESTRUNE_CHROMIUM || '/usr/bin/chromium',
        headless: true, userDataDir: profile,
        // A viewer's browser throttles hidden tabs; so must this one.
        ignoreDefaultArgs: ['--disable-background-timer-throttling', '--disable-renderer-backgrounding',
                            '--disable-backgrounding-occluded-windows'],
        args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
               '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
    let closing = false;
    try {
        const page = await browser.newPage();
        await page.goto(`http://127.0.0.1:${server.address().port}/kestrune.html`);
        await page.waitForFunction(() => document.getElementById('prompt').textContent === 'Click to start');
        await page.evaluate(() => {
            const watch = {refills: 0, last: 0, worstGap: 0, worstGapAt: 0, worstHiddenGap: 0,
                           framesShown: 0, started: 0};
            window.soak = watch;
            // Each report of the audio worklet's is a refill of the ring on the page's thread.
            // The first call binds the export for good (a negative count does nothing).
            Module._wave_web_played(-1);
            const refill = Module._wave_web_played;
            Module._wave_web_played = (frames) => {
                refill(frames);
                const now = performance.now();
                if (watch.last) {
                    const gap = now - watch.last;
                    if (document.hidden)
                        watch.worstHiddenGap = Math.max(watch.worstHiddenGap, gap);
                    else if (gap > watch.worstGap) {
                        watch.worstGap = gap;
                        watch.worstGapAt = (now - watch.started) / 1000;
                    }
                }
                if (!watch.started)
                    watch.started = now;
                watch.last = now;
                ++watch.refills;
            };
            const context = Module.canvas.getContext('2d');
            const put = context.putImageData.bind(context);
            context.putImageData = (...args) => { ++watch.framesShown; put(...args); };
        });
        await page.click('#prompt');
        browser.on('disconnected', () => {
            if (!closing)
                console.error('the browser went away');
        });
        const cpuStart = rendererTimes(browser.process().pid);
        const started = Date.now();

        await sleep((seconds - hiddenSeconds) / 2 * 1000);
        const other = await browser.newPage();
        await other.bringToFront();
        const hidden = await page.evaluate(() => document.hidden);
        await sleep(hiddenSeconds * 1000);
        await page.bringToFront();
        await other.close();
        await sleep((seconds - hiddenSeconds) / 2 * 1000);

        const framesRun = await page.evaluate(() => Module._web_frames_presented());
        const wall = (Date.now() - started) / 1000;
        // The page's renderer is the one that worked: the others host blank pages.
        let cpu = 0;
        for (const [pid, seconds] of rendererTimes(browser.process().pid))
            cpu = Math.max(cpu, seconds - (cpuStart.get(pid) || 0));
        const watch = await page.evaluate(() => window.soak);
        const shownSeconds = wall - (hidden ? hiddenSeconds : 0);
        console.log(`ran ${wall.toFixed(1)} s (hidden ${hidden ? hiddenSeconds : 0} s)`);
        console.log(`ring refills: ${watch.refills}, worst gap ${watch.worstGap.toFixed(1)} ms ` +
                    `(tab shown, ${watch.worstGapAt.toFixed(1)} s in), ` +
                    `${watch.worstHiddenGap.toFixed(1)} ms (tab hidden)`);
        console.log(`frames run: ${framesRun} (${(framesRun / shownSeconds).toFixed(1)} per second ` +
                    `while shown), put on the canvas: ${watch.framesShown} ` +
                    `(${(watch.framesShown / shownSeconds).toFixed(1)} per second)`);
        console.log(`renderer CPU: ${cpu.toFixed(1)} s over ${wall.toFixed(1)} s = ` +
                    `${(100 * cpu / wall).toFixed(0)} % of one core`);
    } finally {
        closing = true;
        await browser.close();
        server.close();
        fs.rmSync(profile, {recursive: true, force: true});
    }
}

main().catch(error => {
    console.error(`web page soak: ${error.message}`);
    process.exit(1);
});
