#!/usr/bin/env node
// The CPU the web package's worklet player takes, beside another worklet
// player's, in the same Debian chromium (headless): each renders the same
// module through an OfflineAudioContext, which runs the worklet as fast as it
// goes, so the time taken over the length rendered is the share of one core
// the worklet would take while playing.
//
// node bench/web_player_cpu.js --package-dir build/web/web/package --module song.xm
//      [--chiptune3-dir DIR (an unpacked `npm pack chiptune3`)] [--seconds 60]
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const options = {seconds: '60'};
const argv = process.argv.slice(2);
for (let i = 0; i + 1 < argv.length; i += 2)
    options[argv[i].replace(/^--/, '')] = argv[i + 1];
if (!options['package-dir'] || !options.module) {
    console.error('usage: web_player_cpu.js --package-dir DIR --module FILE [--chiptune3-dir DIR]');
    process.exit(2);
}
const puppeteer = require(path.join(__dirname, '..', 'tests', 'web', 'node_modules', 'puppeteer-core'));

const page = `<!doctype html><meta charset="utf-8"><link rel="icon" href="data:,">
<script type="module">
window.run = async (which, seconds) => {
    const data = await (await fetch('/module.xm')).arrayBuffer();
    const context = new OfflineAudioContext(2, Math.round(seconds * 44100), 44100);
    if (which === 'kestrune-xm') {
        const {Player} = await import('/kestrune/kestrune-xm.js');
        const player = await Player.create(context);
        await player.load(data);
        await player.play();
    } else {
        const {ChiptuneJsPlayer} = await import('/chiptune3/chiptune3.js');
        const player = new ChiptuneJsPlayer({context, repeatCount: 0});
        await new Promise(resolve => player.onInitialized(resolve));
        player.gain.connect(context.destination);
        const started = new Promise(resolve => player.onMetadata(resolve));
        player.play(data);
        await started;
    }
    const begun = performance.now();
    const buffer = await context.startRendering();
    const taken = performance.now() - begun;
    let peak = 0;
    for (const value of buffer.getChannelData(0))
        peak = Math.max(peak, Math.abs(value));
    return {taken, peak};
};
window.ready = true;
</script>`;

const roots = {'/kestrune/': options['package-dir'], '/chiptune3/': options['chiptune3-dir']};
const server = http.createServer((request, response) => {
    const name = new URL(request.url, 'http://x').pathname;
    let file = null;
    if (name === '/module.xm')
        file = options.module;
    for (const [prefix, root] of Object.entries(roots))
        if (root && name.startsWith(prefix))
            file = path.join(root, path.normalize(name.slice(prefix.length)));
    if (name === '/') {
        response.writeHead(200, {'Content-Type': 'text/html'});
        response.end(page);
        return;
    }
    fs.readFile(file || '', (error, data) => {
        response.writeHead(error ? 404 : 200, {'Content-Type': name.endsWith('.js') ? 'text/javascript'
            : name.endsWith('.wasm') ? 'application/wasm' : 'application/octet-stream'});
        response.end(error ? undefined : data);
    });
});

server.listen(0, '127.0.0.1', async () => {
    const browser = await puppeteer.launch({executablePath: process.env.KESTRUNE_CHROMIUM || '/usr/bin/chromium',
                                            headless: true, args: ['--no-sandbox', '--disable-gpu']});
    try {
        const tab = await browser.newPage();
        await tab.goto(`http://127.0.0.1:${server.address().port}/`);
        await tab.waitForFunction(() => window.ready === true);
        const seconds = Number(options.seconds);
        for (const which of ['kestrune-xm'].concat(options['chiptune3-dir'] ? ['chiptune3'] : [])) {
            const {taken, peak} = await tab.evaluate((w, s) => window.run(w, s), which, seconds);
            console.log(`${which}: ${seconds} s of ${path.basename(options.module)} in ` +
                        `${taken.toFixed(0)} ms: ${(100 * taken / 1000 / seconds).toFixed(2)} % of one core` +
                        ` (peak ${peak.toFixed(3)})`);
        }
    } finally {
        await browser.close();
        server.close();
    }
});
